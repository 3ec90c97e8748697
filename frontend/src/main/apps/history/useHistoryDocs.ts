// The active OC's history documents and the one being edited. The working copy is
// mirrored in a ref, so that every save sends the newest text.
import { useCallback, useRef, useState } from "react";
import { invoke } from "../../../shell";
import { T } from "../../texts";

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
  const [doc, setDoc] = useState<HistoryDoc | null>(null);
  const current = useRef<HistoryDoc | null>(null);
  const setCurrent = (d: HistoryDoc | null) => {
    current.current = d;
    setDoc(d);
  };

  const load = useCallback(async () => {
    const l = (await invoke<HistorySummary[]>("list_histories")) ?? [];
    setList(l);
    return l;
  }, []);

  const open = useCallback(async (id: number) => {
    setCurrent(await invoke<HistoryDoc | null>("get_history", { id }));
  }, []);

  const updateLocal = useCallback((changes: Partial<HistoryDoc>) => {
    if (current.current) setCurrent({ ...current.current, ...changes });
  }, []);

  const saveText = useCallback(
    async (d: HistoryDoc | null = current.current) => {
      if (!d) return;
      await invoke("update_history_text", { id: d.id, title: d.title, body: d.body });
      await load();
    },
    [load],
  );

  const create = useCallback(async () => {
    const id = await invoke<number>("create_history", { title: T.history.untitled });
    await load();
    await open(id);
  }, [load, open]);

  const saveSummary = useCallback(async () => {
    const d = current.current;
    if (!d) return;
    await invoke("update_history_summary", { id: d.id, summary: d.summary });
    updateLocal({ summary_source: "manual" });
    await load();
  }, [load, updateLocal]);

  const remove = useCallback(async () => {
    const d = current.current;
    if (!d) return;
    await invoke("delete_history", { id: d.id });
    setCurrent(null);
    await load();
  }, [load]);

  const summarize = useCallback(async () => {
    const d = current.current;
    if (!d) throw T.history.noDocument;
    await saveText(d);
    const text = await invoke<string>("summarize_history", { id: d.id });
    updateLocal({ summary: text, summary_source: "ai" });
    await load();
    return text;
  }, [load, saveText, updateLocal]);

  return { list, doc, current, load, open, create, updateLocal, saveText, saveSummary, remove, summarize };
}
