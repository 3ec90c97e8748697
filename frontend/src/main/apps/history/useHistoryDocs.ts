// The active OC's history documents and the one being edited. The working copy is
// mirrored in a ref, so that every save sends the newest text. The list is read
// again after each write; a read of it that fails is said beside the list
// (`listFailed`), and never makes the write before it count as failed. A document
// that could not be read while none is shown is said in its place (`docFailed`);
// over one shown, the open rejects and the document shown stays.
import { useCallback, useRef, useState } from "react";
import { invoke } from "../../../shell";
import { T } from "../../texts";
import { useLastAsked } from "../../useLastAsked";

export interface HistorySummary {
  id: number;
  title: string;
  summary: string;
  body_len: number;
}

export interface HistoryDoc {
  id: number;
  title: string;
  body: string;
  summary: string;
  summary_source: string;
}

export function useHistoryDocs() {
  const [list, setList] = useState<HistorySummary[]>([]);
  /** Why the list asked for last could not be read; null once it was. */
  const [listFailed, setListFailed] = useState<unknown>(null);
  const [doc, setDoc] = useState<HistoryDoc | null>(null);
  /** The document the open asked last could not read, with why, while none is shown; else null. */
  const [docFailed, setDocFailed] = useState<{ id: number; error: unknown } | null>(null);
  const current = useRef<HistoryDoc | null>(null);
  const setCurrent = (d: HistoryDoc | null) => {
    current.current = d;
    setDoc(d);
  };
  const listing = useLastAsked();
  // The document shown is the one chosen last: an open answered late never
  // replaces a later choice.
  const opening = useLastAsked();
  // The document the last open asked for, until it answers.
  const openingId = useRef<number | null>(null);

  const load = useCallback(async () => {
    const n = listing.ask();
    try {
      const l = (await invoke<HistorySummary[]>("list_histories")) ?? [];
      if (listing.isLast(n)) {
        setList(l);
        setListFailed(null);
      }
      return l;
    } catch (e) {
      if (listing.isLast(n)) setListFailed(e ?? "");
      throw e;
    }
  }, []);
  /** Reads the list again after a write: a failure shows beside the list, and the write stays done. */
  const refresh = useCallback(() => load().then(() => undefined, () => undefined), [load]);

  /** Opens `id`; `asked` is the number of the user's choice when it was taken before the open (see `choose`). */
  const open = useCallback(async (id: number, asked = opening.ask()) => {
    if (!opening.isLast(asked)) return;
    openingId.current = id;
    setDocFailed(null);
    try {
      const d = await invoke<HistoryDoc | null>("get_history", { id });
      if (opening.isLast(asked)) setCurrent(d);
    } catch (e) {
      if (opening.isLast(asked) && current.current === null) return setDocFailed({ id, error: e ?? "" });
      throw e;
    } finally {
      if (opening.isLast(asked)) openingId.current = null;
    }
  }, []);

  /** Opens the first document, unless the user chose one first. A list that could not be read shows as `listFailed`. */
  const openFirst = useCallback(async () => {
    const asked = opening.ask();
    let l: HistorySummary[];
    try {
      l = await load();
    } catch {
      return;
    }
    if (l.length > 0) await open(l[0].id, asked);
  }, [load, open]);

  /** Reads the list again (its 重试); with no document open, opens the first as the app's opening does. */
  const readListAgain = useCallback(() => (current.current ? refresh() : openFirst()), [refresh, openFirst]);

  /** The user chose a document to open or create: opens asked before it no longer show. */
  const choose = opening.ask;

  const updateLocal = useCallback((changes: Partial<HistoryDoc>) => {
    if (current.current) setCurrent({ ...current.current, ...changes });
  }, []);

  /** Changes the working copy only while `id` is the document open. */
  const updateOpen = useCallback((id: number, changes: Partial<HistoryDoc>) => {
    if (current.current?.id === id) setCurrent({ ...current.current, ...changes });
  }, []);

  const saveText = useCallback(
    async (d: HistoryDoc | null = current.current) => {
      if (!d) return;
      await invoke("update_history_text", { id: d.id, title: d.title, body: d.body });
      await refresh();
    },
    [refresh],
  );

  const create = useCallback(
    async (asked = opening.ask()) => {
      const id = await invoke<number>("create_history", { title: T.history.untitled });
      await refresh();
      await open(id, asked);
    },
    [refresh, open],
  );

  const saveSummary = useCallback(async () => {
    const d = current.current;
    if (!d) return;
    await invoke("update_history_summary", { id: d.id, summary: d.summary });
    updateOpen(d.id, { summary_source: "manual" });
    await refresh();
  }, [refresh, updateOpen]);

  const remove = useCallback(async () => {
    const d = current.current;
    if (!d) return;
    await invoke("delete_history", { id: d.id });
    setCurrent(null);
    await refresh();
  }, [refresh]);

  /** Summarizes the open document; the back-end stores the summary with it, whichever document is open when it answers. */
  const summarize = useCallback(async () => {
    const d = current.current;
    if (!d) throw T.history.noDocument;
    await saveText(d);
    const text = await invoke<string>("summarize_history", { id: d.id });
    updateOpen(d.id, { summary: text, summary_source: "ai" });
    // An open of it still on its way was read before the summary was stored.
    if (openingId.current === d.id) await open(d.id);
    await refresh();
    return text;
  }, [refresh, open, saveText, updateOpen]);

  return { list, listFailed, doc, docFailed, current, load, readListAgain, open, openFirst, choose, create, updateLocal, saveText, saveSummary, remove, summarize };
}
