// "导入地图资产": a package path dropped on the window or pasted, then imported over the
// current world's map (the back-end backs the old map up first). The path is a draft
// of that world, kept by the caller: it outlives a switch of app.
import { useState } from "react";
import { chrome, glassPanel, serifStack } from "../../../shared/chromeTokens";
import { useDragDrop } from "../../hooks/useDragDrop";
import { useHoldsText, useLayerEscape } from "../../layers/Layer";
import { packagePath } from "./importPath";
import { M } from "./tables";

/** The draft key of the import dialog of a world: null while it is closed, else its path. */
export const importDraftKey = (worldId: string) => `map.import.${worldId}`;

interface Props {
  path: string;
  onPath: (path: string) => void;
  /** Ends the dialog and its path. */
  onClose: () => void;
  onImport: (path: string) => Promise<boolean>;
}

export function ImportDialog({ path, onPath: setPath, onClose, onImport }: Props) {
  const [over, setOver] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  useDragDrop((e) => {
    if (e.type === "over" || e.type === "enter") setOver(true);
    else setOver(false);
    if (e.type === "drop" && e.paths.length && !busy) {
      const p = packagePath(e.paths);
      if (p) {
        setPath(p);
        setError("");
      } else setError(M.dropWrong);
    }
  });
  const confirm = async () => {
    setBusy(true);
    setError("");
    const ok = await onImport(path.trim());
    setBusy(false);
    if (ok) onClose();
    else setError(M.importFail);
  };
  const canConfirm = path.trim() !== "" && !busy;
  // Brought back from its draft, the field no longer shows its path as typed.
  useHoldsText(path.trim() !== "");
  // The backdrop closes as Escape does: not over a typed path.
  const dismiss = useLayerEscape(busy ? null : onClose);
  return (
    <div style={{ position: "absolute", inset: 0, background: "rgba(0,0,0,0.45)", display: "flex", alignItems: "center", justifyContent: "center", zIndex: 40 }} onClick={dismiss}>
      <div role="dialog" aria-label={M.importTitle} style={{ ...glassPanel, width: 380, padding: 18 }} onClick={(e) => e.stopPropagation()}>
        <div style={{ fontFamily: serifStack, fontSize: 16, color: chrome.textStrong, marginBottom: 8 }}>{M.importTitle}</div>
        <div style={{ fontSize: 12, marginBottom: 10 }}>{M.importWarn}</div>
        <div style={{ border: `1px dashed ${over ? chrome.accent : chrome.line}`, background: over ? chrome.accentSoft : "transparent", borderRadius: 8, padding: 18, textAlign: "center", fontSize: 12, marginBottom: 8 }}>
          {over ? M.dropOver : M.dropZone}
        </div>
        {/* Read at 确认导入: it takes no input until the import answered, which would close with the dialog. */}
        <input
          disabled={busy}
          value={path}
          placeholder={M.pathInput}
          aria-label={M.pathInput}
          onChange={(e) => setPath(e.target.value)}
          style={{ width: "100%", boxSizing: "border-box", background: chrome.surface, color: chrome.textStrong, border: `1px solid ${chrome.line}`, borderRadius: 6, padding: "6px 8px", fontSize: 12 }}
        />
        <div style={{ color: "#f87171", fontSize: 12, minHeight: 18, marginTop: 4 }}>{error}</div>
        <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
          <button type="button" disabled={busy} onClick={onClose} style={dialogButton(false)}>{M.importCancel}</button>
          <button type="button" disabled={!canConfirm} onClick={() => void confirm()} style={{ ...dialogButton(true), opacity: canConfirm ? 1 : 0.5 }}>
            {busy ? M.importBusy : M.importConfirm}
          </button>
        </div>
      </div>
    </div>
  );
}

export const dialogButton = (primary: boolean) => ({
  background: primary ? chrome.accentSoft : "transparent",
  border: `1px solid ${primary ? chrome.accentLine : chrome.line}`,
  color: chrome.textStrong,
  borderRadius: 8,
  padding: "5px 14px",
  fontSize: 13,
  cursor: "pointer",
});
