// "真实化 · 烘回 2D": picks a tier, runs the realization and shows its progress; after a
// tiled run (or an import that backed the map up) it offers "撤销真实化".
import { useEffect, useRef, useState } from "react";
import { chrome, glassPanel, serifStack } from "../../../shared/chromeTokens";
import { useLayerEscape } from "../../layers/Layer";
import { dialogButton } from "./ImportDialog";
import type { MapModel } from "./model";
import { realizeMap } from "./realizeRun";
import { M, TIERS } from "./tables";
import { makeRealizeWorker } from "./workers";

type State = "idle" | "running" | "done" | "empty" | "error";

interface Props {
  model: MapModel;
  undoOffered: boolean;
  setUndoOffered: (on: boolean) => void;
  onClose: () => void;
  onReloaded: () => void;
}

export function RealizeDialog({ model, undoOffered, setUndoOffered, onClose, onReloaded }: Props) {
  const [state, setState] = useState<State>(undoOffered ? "done" : "idle");
  const [label, setLabel] = useState("");
  const [progress, setProgress] = useState(undoOffered ? 1 : 0);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(closeTimer.current), []);

  const run = async (tier: string) => {
    setState("running");
    setLabel(M.rPreparing);
    setProgress(0);
    try {
      const out = await realizeMap({ model, makeWorker: makeRealizeWorker, report: (l, p) => { setLabel(l); setProgress(p); } }, tier);
      if (out.state === "empty") return setState("empty");
      setProgress(1);
      setState("done");
      if (out.tiled) setUndoOffered(true);
      else closeTimer.current = setTimeout(onClose, 650);
    } catch (e) {
      console.warn("[realize] failed:", e);
      setState("error");
    }
  };

  const undo = async () => {
    setState("running");
    setLabel(M.rRestoring);
    setProgress(0.5);
    await model.flushSave();
    await model.api.realizeBackupRestore(model.mapId);
    await model.reload(model.worldId || null, { dropDirty: true });
    onReloaded();
    setUndoOffered(false);
    setState("idle");
  };

  // Escape closes while the close button is shown.
  useLayerEscape(state === "running" ? null : onClose);

  const bar = (p: number) => (
    <div style={{ height: 6, borderRadius: 3, background: chrome.line, overflow: "hidden", margin: "8px 0" }}>
      <div style={{ width: `${Math.round(p * 100)}%`, height: "100%", background: chrome.accent }} />
    </div>
  );
  return (
    <div style={{ position: "absolute", inset: 0, background: "rgba(0,0,0,0.45)", display: "flex", alignItems: "center", justifyContent: "center", zIndex: 40 }}>
      <div role="dialog" aria-label={M.rTitle} style={{ ...glassPanel, width: 360, padding: 18 }}>
        <div style={{ display: "flex", alignItems: "center", marginBottom: 10 }}>
          <span style={{ fontFamily: serifStack, fontSize: 16, color: chrome.textStrong, flex: 1 }}>{M.rTitle}</span>
          {state !== "running" && (
            <button type="button" onClick={onClose} style={dialogButton(false)}>{M.rClose}</button>
          )}
        </div>
        {state === "idle" && (
          <>
            <div style={{ fontSize: 12, lineHeight: 1.6 }}>{M.rIdle}</div>
            {model.large && <div style={{ fontSize: 12, lineHeight: 1.6, marginTop: 6 }}>{M.rIdleLarge}</div>}
            <div style={{ display: "flex", flexDirection: "column", gap: 6, marginTop: 12 }}>
              {TIERS.map((t) => (
                <button key={t.key} type="button" onClick={() => void run(t.key)} style={{ ...dialogButton(false), textAlign: "left", padding: "8px 10px" }}>
                  <div style={{ fontSize: 13, color: chrome.textStrong }}>
                    {t.name}
                    {(t.set as { dropletDensity?: number }).dropletDensity === 0 ? M.rNoDroplets : ""}
                  </div>
                  <div style={{ fontSize: 11, color: chrome.text, marginTop: 2 }}>{t.desc}</div>
                </button>
              ))}
            </div>
          </>
        )}
        {state === "running" && (
          <div data-testid="realize-running">
            <div style={{ display: "flex", fontSize: 12 }}>
              <span style={{ flex: 1 }}>{label || M.rRunning}</span>
              <span>{Math.round(progress * 100)}%</span>
            </div>
            {bar(progress)}
          </div>
        )}
        {state === "done" && (
          <div>
            {bar(1)}
            <div style={{ fontSize: 13 }}>{M.rDone}</div>
            {undoOffered && (
              <div style={{ display: "flex", gap: 8, justifyContent: "flex-end", marginTop: 10 }}>
                <button type="button" onClick={() => void undo()} style={dialogButton(true)}>{M.rUndo}</button>
                <button type="button" onClick={onClose} style={dialogButton(false)}>{M.rDoneClose}</button>
              </div>
            )}
          </div>
        )}
        {state === "empty" && (
          <div>
            <div style={{ fontSize: 12 }}>{M.rEmpty}</div>
            <div style={{ display: "flex", justifyContent: "flex-end", marginTop: 10 }}>
              <button type="button" onClick={onClose} style={dialogButton(true)}>{M.rEmptyOk}</button>
            </div>
          </div>
        )}
        {state === "error" && (
          <div>
            <div style={{ fontSize: 12, color: "#f87171" }}>{M.rError}</div>
            <div style={{ display: "flex", justifyContent: "flex-end", marginTop: 10 }}>
              <button type="button" onClick={() => setState("idle")} style={dialogButton(true)}>{M.rRetry}</button>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
