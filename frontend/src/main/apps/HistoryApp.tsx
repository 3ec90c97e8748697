import { ChevronDown, ChevronLeft, Download } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { toast, Toaster } from "sonner";
import { errorText, invoke } from "../../shell";
import { chrome, sansStack, serifStack } from "../../shared/chromeTokens";
import { useWorlds } from "../hooks/useWorlds";
import { endDraft, useDraft } from "../layers/drafts";
import { Layer } from "../layers/Layer";
import { listHome } from "../layers/places";
import { runIfAiEnabled } from "../services";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { ReadFailed, ReadGate } from "../ui/ReadGate";
import { fill, T } from "../texts";
import { useHistoryDocs, type HistoryDoc } from "./history/useHistoryDocs";
import ImportPanel from "./relgraph/ImportPanel";

/** Edits are saved this long after the last change. */
export const HISTORY_SAVE_MS = 800;
/** How much of a document the relation import starts with, in characters. */
export const RELATION_IMPORT_CHARS = 6000;
const ERROR = "#e06c75";

const plainButton = { border: "none", background: "transparent", color: chrome.text, cursor: "pointer", fontFamily: sansStack } as const;

export default function HistoryApp({ onClose }: { onClose: () => void }) {
  const h = useHistoryDocs();
  // 抽关系 adds to the active OC's world: offered once it is read, and a world not
  // read is said, never taken for none.
  const { activeWorld, activeWorldReady, activeWorldFailed, loadActiveWorld } = useWorlds();
  const worldId = activeWorld?.world_id ?? null;
  /** The document whose summary is being generated: its summary takes no typing until the generated one shows. */
  const [summarizing, setSummarizing] = useState<number | null>(null);
  const [errorLine, setErrorLine] = useState("");
  const [askDelete, setAskDelete] = useState(false);
  const [expanded, setExpanded] = useState(true);
  // The 抽关系 panel and its edited rows are drafts of the document they were drawn
  // from: the app closed, another document chosen or a switch the desktop program
  // asks for takes them down, and coming back brings them back.
  const [importFor, setImportFor, endImportFor] = useDraft<number | null>("history:import", null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const pending = useRef<HistoryDoc | null>(null);
  /** The summary was typed into and has not been sent since: it is sent when it lets go of the focus. */
  const summaryTyped = useRef(false);
  /** A 新建 is on its way: a second press makes no second document. */
  const creating = useRef(false);
  const createButton = useRef<HTMLButtonElement>(null);

  /** Runs a step; a failure shows the back-end's text and stops the step. */
  const attempt = async (step: () => Promise<unknown>): Promise<boolean> => {
    try {
      await step();
      return true;
    } catch (e) {
      toast.error(errorText(e));
      return false;
    }
  };

  useEffect(() => {
    void attempt(() => h.openFirst());
    void loadActiveWorld();
    // A change still waiting for its save is sent when the app goes away.
    return () => {
      clearTimeout(timer.current);
      const d = pending.current;
      pending.current = null;
      if (d) invoke("update_history_text", { id: d.id, title: d.title, body: d.body }).catch((e) => console.error("[HistoryApp] save on close failed:", e));
      // So is a summary whose field the app took away with the focus still in it.
      const open = h.current.current;
      if (summaryTyped.current && open) invoke("update_history_summary", { id: open.id, summary: open.summary }).catch((e) => console.error("[HistoryApp] summary save on close failed:", e));
    };
  }, []);

  const cancelPending = () => {
    clearTimeout(timer.current);
    pending.current = null;
  };

  const edit = (changes: Partial<HistoryDoc>) => {
    h.updateLocal(changes);
    const snapshot = h.current.current;
    cancelPending();
    if (!snapshot) return;
    pending.current = snapshot;
    timer.current = setTimeout(() => {
      pending.current = null;
      void attempt(() => h.saveText(snapshot));
    }, HISTORY_SAVE_MS);
  };

  /** Saves the open document first; the action runs only when that worked. */
  const afterSave = async (action: () => Promise<unknown> | void) => {
    cancelPending();
    if (!(await attempt(() => h.saveText()))) return;
    await attempt(async () => action());
  };

  // The choice counts from the click: the open of an earlier one, even one whose
  // save answers later, does not replace it.
  const openDoc = (id: number) => {
    const asked = h.choose();
    void afterSave(() => h.open(id, asked));
  };
  const create = () => {
    if (creating.current) return;
    creating.current = true;
    const asked = h.choose();
    void afterSave(() => h.create(asked)).finally(() => (creating.current = false));
  };
  const close = () => void afterSave(onClose);
  const exportAll = () =>
    void afterSave(async () => {
      const path = await invoke<string>("export_histories_markdown", { targetDir: null });
      toast.success(fill(T.history.exported, { path }));
    });

  const summarize = () =>
    runIfAiEnabled(async () => {
      cancelPending();
      setSummarizing(h.current.current?.id ?? null);
      setErrorLine("");
      try {
        await h.summarize();
      } catch (e) {
        setErrorLine(errorText(e));
      } finally {
        setSummarizing(null);
      }
    });

  const remove = async () => {
    cancelPending();
    await attempt(() => h.remove());
    setAskDelete(false);
  };

  const doc = h.doc;
  const importOpen = doc !== null && importFor === doc.id;
  const importFields = `history:import:${doc?.id}:fields`;
  const closeImport = () => {
    endDraft(importFields);
    endImportFor();
  };
  return (
    <div data-testid="app-history" style={{ position: "relative", height: "100%", display: "flex", flexDirection: "column", background: chrome.bg, color: chrome.text, fontFamily: sansStack }}>
      <div style={{ height: 48, flexShrink: 0, display: "flex", alignItems: "center", gap: 6, padding: "0 12px", background: chrome.surface, borderBottom: `1px solid ${chrome.line}` }}>
        <button type="button" aria-label={T.history.home} onClick={close} style={{ ...plainButton, display: "flex", padding: 6 }}>
          <ChevronLeft size={20} />
        </button>
        <span style={{ fontSize: 15, fontWeight: 600, color: chrome.textStrong }}>{T.history.title}</span>
        <button type="button" aria-label={T.history.exportAria} onClick={exportAll} style={{ ...plainButton, marginLeft: "auto", display: "flex", alignItems: "center", gap: 6, fontSize: 13, padding: "6px 10px", borderRadius: 8, border: `1px solid ${chrome.line}` }}>
          <Download size={15} />
          {T.history.export}
        </button>
      </div>
      <div style={{ flex: 1, minHeight: 0, display: "flex" }}>
        <div style={{ width: 272, flexShrink: 0, borderRight: `1px solid ${chrome.line}`, display: "flex", flexDirection: "column" }}>
          <div style={{ height: 52, flexShrink: 0, display: "flex", alignItems: "center", padding: "0 14px", borderBottom: `1px solid ${chrome.line}` }}>
            <span style={{ fontSize: 13, fontWeight: 600, color: chrome.textStrong }}>{T.history.listTitle}</span>
            <button ref={createButton} type="button" onClick={create} style={{ ...plainButton, marginLeft: "auto", fontSize: 13, color: chrome.accent }}>
              {T.history.create}
            </button>
          </div>
          {/* A document deleted leaves the user on the next one's row, else the previous one's, else on 新建. */}
          <div data-list="history" ref={listHome(() => createButton.current)} style={{ flex: 1, overflowY: "auto" }}>
            {h.listFailed !== null && (
              <div style={{ padding: "0 10px" }}>
                <ReadFailed error={h.listFailed} onRetry={() => void h.readListAgain()} />
              </div>
            )}
            {/* A list that could not be read is not an empty one. */}
            {h.list.length === 0 && h.listFailed === null && <div style={{ padding: 16, fontSize: 13, color: chrome.text }}>{T.history.empty}</div>}
            {h.list.map((item) => {
              const active = doc?.id === item.id;
              return (
                <button
                  key={item.id}
                  type="button"
                  data-testid="history-list-item"
                  data-list-item={`history:${item.id}`}
                  onClick={() => !active && openDoc(item.id)}
                  style={{ ...plainButton, display: "block", width: "100%", textAlign: "left", padding: "10px 14px", borderLeft: `2px solid ${active ? chrome.accent : "transparent"}`, background: active ? chrome.hover : "transparent" }}
                >
                  <div style={{ fontSize: 13.5, fontWeight: 700, color: chrome.textStrong, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{item.title || T.history.untitled}</div>
                  <div style={{ fontSize: 12, marginTop: 3, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{item.summary || `${item.body_len} ${T.common.chars}`}</div>
                </button>
              );
            })}
          </div>
        </div>
        <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
          {!doc && h.docFailed !== null ? (
            // A document that could not be read is not one to make anew.
            <div style={{ margin: "auto", padding: "0 28px" }}>
              <ReadFailed error={h.docFailed.error} onRetry={() => h.docFailed && openDoc(h.docFailed.id)} />
            </div>
          ) : !doc ? (
            <div style={{ margin: "auto", fontSize: 14 }}>{T.history.noDoc}</div>
          ) : (
            <div style={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "column", padding: "18px 28px 14px", gap: 10 }}>
              {/* The summary is drawn from the text saved as 总结 was pressed: it takes no input until the summary shows. */}
              <ReadGate ready={summarizing !== doc.id} style={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "column", gap: 10 }}>
                <input
                  aria-label={T.history.untitled}
                  value={doc.title}
                  maxLength={60}
                  placeholder={T.history.untitled}
                  onChange={(e) => edit({ title: e.target.value })}
                  style={{ boxSizing: "border-box", width: "100%", border: "none", outline: "none", background: "transparent", color: chrome.textStrong, fontFamily: serifStack, fontSize: 22, fontWeight: 700 }}
                />
                <textarea
                  aria-label={T.history.bodyPlaceholder}
                  value={doc.body}
                  maxLength={50000}
                  placeholder={T.history.bodyPlaceholder}
                  onChange={(e) => edit({ body: e.target.value })}
                  style={{ boxSizing: "border-box", flex: 1, minHeight: 120, width: "100%", resize: "none", border: "none", outline: "none", background: "transparent", color: chrome.text, fontFamily: serifStack, fontSize: 16, lineHeight: 1.9 }}
                />
              </ReadGate>
              <div data-testid="history-summary-card" style={{ border: `1px solid ${chrome.line}`, borderRadius: 10, background: chrome.surface }}>
                <button type="button" onClick={() => setExpanded((v) => !v)} style={{ ...plainButton, display: "flex", alignItems: "center", gap: 8, width: "100%", padding: "8px 12px" }}>
                  <span style={{ fontSize: 13, fontWeight: 600, color: chrome.textStrong }}>{T.history.summary}</span>
                  <span style={{ fontSize: 11.5 }}>{doc.summary_source === "ai" ? T.history.sourceAi : T.history.sourceManual}</span>
                  <ChevronDown size={15} style={{ marginLeft: "auto", transform: expanded ? "rotate(180deg)" : "none", transition: "transform .2s" }} />
                </button>
                {expanded && (
                  <div style={{ padding: "0 12px 10px" }}>
                    <ReadGate ready={summarizing !== doc.id}>
                      <textarea
                        aria-label={T.history.summary}
                        rows={3}
                        maxLength={300}
                        value={doc.summary}
                        placeholder={T.history.summaryPlaceholder}
                        onChange={(e) => {
                          summaryTyped.current = true;
                          h.updateLocal({ summary: e.target.value });
                        }}
                        onBlur={() => {
                          summaryTyped.current = false;
                          void attempt(() => h.saveSummary());
                        }}
                        style={{ boxSizing: "border-box", width: "100%", resize: "none", border: `1px solid ${chrome.line}`, borderRadius: 8, padding: 8, background: chrome.bg, color: chrome.text, fontFamily: sansStack, fontSize: 13, outline: "none" }}
                      />
                    </ReadGate>
                    <div style={{ display: "flex", alignItems: "center", gap: 10, marginTop: 6, fontSize: 13 }}>
                      <button type="button" disabled={summarizing !== null} onClick={() => void summarize()} style={{ ...plainButton, color: chrome.accent }}>
                        {summarizing === doc.id ? T.history.generating : T.history.summarize}
                      </button>
                      <button
                        type="button"
                        disabled={!worldId}
                        title={worldId || !activeWorldReady ? undefined : T.history.needWorld}
                        onClick={() => doc && setImportFor(doc.id)}
                        style={{ ...plainButton, opacity: worldId ? 1 : 0.45, cursor: worldId ? "pointer" : "default" }}
                      >
                        {T.history.relations}
                      </button>
                      {errorLine && <span role="alert" style={{ color: ERROR, fontSize: 12, flex: 1 }}>{errorLine}</span>}
                      {/* It deletes the open document: the user goes on from that document's row. */}
                      <button type="button" data-list-for={`history:${doc.id}`} onClick={() => setAskDelete(true)} style={{ ...plainButton, marginLeft: "auto", color: ERROR }}>
                        {T.common.delete}
                      </button>
                    </div>
                    {activeWorldFailed !== null && <ReadFailed error={activeWorldFailed} onRetry={() => void loadActiveWorld()} />}
                  </div>
                )}
              </div>
            </div>
          )}
        </div>
      </div>
      {importOpen && doc && worldId && (
        <Layer covers="area">
          <ImportPanel
            worldId={worldId}
            // Characters, not UTF-16 units: a cut never splits a surrogate pair.
            initialText={[...doc.body].slice(0, RELATION_IMPORT_CHARS).join("")}
            draftKey={importFields}
            onClose={closeImport}
            onImported={closeImport}
          />
        </Layer>
      )}
      <ConfirmDialog open={askDelete} title={T.history.deleteTitle} message={T.history.deleteMessage} onConfirm={() => void remove()} onCancel={() => setAskDelete(false)} />
      <Toaster theme="dark" position="bottom-center" />
    </div>
  );
}
