import { useRef, useState } from "react";
import { errorText, invoke, relaunch } from "../../shell";
import { palette } from "../../shared/palette";
import { useDragDrop } from "../hooks/useDragDrop";
import { useDraft } from "../layers/drafts";
import { useHoldsText } from "../layers/Layer";
import { fieldStyle } from "../styles";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { T } from "../texts";
import { OverlayHeader } from "./overlay";
import { fileName, pickZip } from "./zipPick";

export function ImportBackupScreen({ onBack }: { onBack: () => void }) {
  // The chosen path stays until the import is done, through the back arrow and every switch away.
  const [path, setPath, endPath] = useDraft("import-backup-path", "");
  useHoldsText(path !== "");
  const [over, setOver] = useState(false);
  const [error, setError] = useState("");
  const [ask, setAsk] = useState(false);
  const [running, setRunning] = useState(false);
  const [done, setDone] = useState(false);
  // Set before the first await: a second confirm in the same moment imports nothing more.
  const runningNow = useRef(false);

  useDragDrop((e) => {
    // While the import runs the path stays the one being imported.
    if (runningNow.current && e.type !== "leave") return;
    if (e.type === "enter" || e.type === "over") setOver(true);
    else if (e.type === "leave") setOver(false);
    else {
      setOver(false);
      const picked = pickZip(e.paths);
      if (picked === "none") setError(T.importBackup.notZip);
      else if (picked) {
        setPath(picked);
        setError("");
      }
    }
  });

  const run = async () => {
    setAsk(false);
    if (runningNow.current) return;
    runningNow.current = true;
    setRunning(true);
    setError("");
    try {
      await invoke("import_backup", { zipPath: path.trim() });
      endPath();
      setDone(true);
    } catch (e) {
      setError(errorText(e));
    } finally {
      runningNow.current = false;
      setRunning(false);
    }
  };

  const chosen = path.trim();
  return (
    <div data-testid="import-backup" style={{ height: "100%", display: "flex", flexDirection: "column", background: palette.background }}>
      <OverlayHeader title={T.importBackup.title} onBack={onBack} disabled={running} />
      <div style={{ flex: 1, overflowY: "auto", padding: "14px 16px" }}>
        <p style={{ fontSize: 13, color: palette.onSurfaceVariant, lineHeight: 1.6, margin: "0 0 12px" }}>{T.importBackup.intro}</p>
        <div
          data-testid="drop-zone"
          data-over={over ? "yes" : "no"}
          style={{ height: 120, borderRadius: 12, border: `2px dashed ${over ? palette.tertiary : palette.outline}`, background: over ? palette.tertiaryContainer : palette.surfaceBright, display: "flex", alignItems: "center", justifyContent: "center", fontSize: 13.5, color: over ? palette.tertiary : palette.onSurfaceVariant, transition: "background .15s" }}
        >
          {over ? T.importBackup.release : T.importBackup.drop}
        </div>
        <div className="j-label" style={{ margin: "16px 0 6px" }}>{T.importBackup.orPaste}</div>
        {/* No typing while the import runs: its success ends the path's draft. */}
        <input
          value={path}
          disabled={running}
          placeholder={T.importBackup.placeholder}
          onChange={(e) => {
            setPath(e.target.value);
            setError("");
          }}
          style={fieldStyle}
        />
        {chosen && <div data-testid="chosen-file" style={{ fontSize: 12.5, color: palette.onSurfaceVariant, marginTop: 6 }}>{T.importBackup.chosen + fileName(chosen)}</div>}
        {error && <div role="alert" style={{ color: "#b42318", fontSize: 12.5, marginTop: 8 }}>{error}</div>}
        {done ? (
          <>
            <p style={{ fontSize: 13, color: palette.secondary, lineHeight: 1.6, margin: "14px 0 4px" }}>{T.importBackup.done}</p>
            <p style={{ fontSize: 12, color: palette.outline, lineHeight: 1.6, margin: 0 }}>{T.importBackup.doneNote}</p>
            <button type="button" onClick={() => void relaunch().catch((e) => setError(errorText(e)))} style={primary(false)}>
              {T.importBackup.restart}
            </button>
          </>
        ) : (
          <button type="button" disabled={!chosen || running} onClick={() => setAsk(true)} style={primary(!chosen || running)}>
            {running ? T.importBackup.running : T.importBackup.confirm}
          </button>
        )}
      </div>
      <ConfirmDialog open={ask} title={T.importBackup.title} message={T.importBackup.message} confirmLabel={T.importBackup.confirm} danger onConfirm={() => void run()} onCancel={() => setAsk(false)} />
    </div>
  );
}

function primary(disabled: boolean) {
  return { width: "100%", marginTop: 16, padding: "11px 0", border: "none", borderRadius: 10, fontSize: 15, fontWeight: 600, color: "#fff", background: palette.tertiary, opacity: disabled ? 0.45 : 1, cursor: disabled ? "default" : "pointer" } as const;
}
