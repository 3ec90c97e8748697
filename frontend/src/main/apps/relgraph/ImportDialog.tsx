// "导入 JSON": a relation-graph file chosen by dropping it on the window or by
// pasting its path, read into the world by import_relgraph. The path is a draft
// of that world, kept by the caller: it outlives a switch of app.
import { useState } from "react";
import { chrome } from "../../../shared/chromeTokens";
import { errorText, invoke, type DragDropEvent } from "../../../shell";
import { useDragDrop } from "../../hooks/useDragDrop";
import { useHoldsText, useLayerEscape } from "../../layers/Layer";
import { showToast } from "../../services";
import { fill } from "../../texts";
import { heldOff } from "../../ui/bits";
import { button, field, panel, primary, Z_MODAL } from "./dialogs";
import texts from "./texts.gen.json";

export interface RelGraphImportResult {
  new_nodes: number;
  new_edges: number;
  skipped: number;
}

/** The first dropped path that names a relation-graph file (any letter case), or null. */
export function pickRelGraphFile(paths: string[]): string | null {
  return paths.find((p) => p.toLowerCase().endsWith(".mirelorel.json")) ?? null;
}

interface Props {
  /** The world the file goes into: the one the dialog was opened on. */
  worldId: string;
  path: string;
  onPath: (path: string) => void;
  onImported: () => void;
  /** Ends the dialog and its path. */
  onClose: () => void;
}

export function ImportDialog({ worldId, path, onPath: setPath, onImported, onClose }: Props) {
  const [over, setOver] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  useDragDrop((e: DragDropEvent) => {
    if (e.type === "enter" || e.type === "over") setOver(true);
    else if (e.type === "leave") setOver(false);
    else {
      setOver(false);
      const file = pickRelGraphFile(e.paths);
      if (busy) return;
      if (file) {
        setPath(file);
        setError("");
      } else {
        setError(texts.notRelFile);
      }
    }
  });

  useLayerEscape(onClose);
  // Brought back from its draft, the field no longer shows its path as typed.
  useHoldsText(path.trim() !== "");

  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      const r = await invoke<RelGraphImportResult>("import_relgraph", { path, worldId });
      showToast(fill(texts.imported, { new_nodes: r.new_nodes, new_edges: r.new_edges, skipped: r.skipped }));
      onImported();
      onClose();
    } catch (e) {
      showToast(errorText(e), "error");
      setError(texts.importFailed);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div style={{ position: "absolute", inset: 0, background: "rgba(0,0,0,0.45)", zIndex: Z_MODAL }}>
      <div role="dialog" aria-label={texts.importTitle} style={{ ...panel, width: 320, left: "50%", top: 80, transform: "translateX(-50%)" }}>
        <div style={{ fontSize: 15, fontWeight: 600 }}>{texts.importTitle}</div>
        <div style={{ color: chrome.text, fontSize: 12, marginTop: 6 }}>{texts.importNote}</div>
        <div
          data-testid="relgraph-drop-zone"
          data-over={over ? "yes" : "no"}
          style={{ marginTop: 10, padding: "22px 8px", textAlign: "center", borderRadius: 8, border: `1px dashed ${over ? chrome.accent : chrome.line}`, background: over ? chrome.accentSoft : "transparent", color: chrome.text }}
        >
          {over ? texts.dropRelease : texts.dropZone}
        </div>
        {/* Read at 确认导入: it takes no input until the import answered, which would close with the dialog. */}
        <input style={{ ...field, marginTop: 10 }} disabled={busy} value={path} placeholder={texts.pathPlaceholder} aria-label={texts.pathPlaceholder} onChange={(e) => setPath(e.target.value)} />
        {error && (
          <div role="alert" style={{ color: "#e06c75", fontSize: 12, marginTop: 6 }}>
            {error}
          </div>
        )}
        <div style={{ display: "flex", gap: 6, justifyContent: "flex-end", marginTop: 12 }}>
          <button type="button" style={button} onClick={onClose}>
            {texts.cancel}
          </button>
          <button type="button" style={primary} disabled={path.trim() === ""} {...heldOff(busy, () => void confirm())}>
            {busy ? texts.importing : texts.confirmImport}
          </button>
        </div>
      </div>
    </div>
  );
}
