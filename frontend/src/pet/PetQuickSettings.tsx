import { useEffect, useRef, useState } from "react";
import { Eye, EyeOff, Pin, Settings2 } from "lucide-react";
import { clampOffsetX, clampOffsetY, clampScale, maxScale, offsetText, scaleText, type PetWindowState } from "./limits";
import { ReadGate } from "../main/ui/ReadGate";
import { PT } from "./texts";

export interface QuickSettingsSnapshot {
  ocId: string;
  style: string;
  scale: number;
  offsetX: number;
  offsetY: number;
}

interface Props {
  open: boolean;
  snapshot: QuickSettingsSnapshot;
  windowState: PetWindowState;
  /** The configuration shown is the one read: until then the size, the position and 保持顶层 take no input. */
  ready: boolean;
  /** Why the configuration could not be read, or null. */
  readFailed?: unknown;
  /** Reads the configuration again. */
  onRetry?: () => void;
  busy: boolean;
  error: string;
  peekActive: boolean;
  onOpenChange: (open: boolean) => void;
  onPreviewScale: (v: number) => void;
  onCommitScale: (v: number, reason: string) => void;
  onPreviewOffset: (x: number, y: number) => void;
  onCommitOffset: (x: number, y: number, reason: string) => void;
  onKeepOnTop: (on: boolean) => void;
  onHide: () => void;
  onStopPeek: () => void;
}

const panelStyle: React.CSSProperties = {
  position: "absolute",
  top: 62,
  right: 12,
  width: 150,
  padding: 12,
  borderRadius: 16,
  border: "1px solid rgba(120,100,80,.18)",
  background: "#fffaf0",
  boxShadow: "0 12px 34px #3b302333",
  fontSize: 12,
  color: "#4a3f35",
  pointerEvents: "auto",
};

/** The small panel of the pet window: keep on top, size, position, hide. */
export function PetQuickSettings(p: Props) {
  const { snapshot: s } = p;
  const [scale, setScale] = useState(s.scale);
  const [x, setX] = useState(s.offsetX);
  const [y, setY] = useState(s.offsetY);
  const switchRef = useRef<HTMLInputElement>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  // Beside the shimeji pet's 192-pixel canvas the control follows the pet's
  // offsets; for the other pets it stays in the window's top-right corner.
  const beside = s.style === "shimeji" ? { left: 196 + s.offsetX, top: 8 + s.offsetY } : null;
  useEffect(() => setScale(s.scale), [s.scale]);
  useEffect(() => setX(s.offsetX), [s.offsetX]);
  useEffect(() => setY(s.offsetY), [s.offsetY]);
  useEffect(() => {
    if (!p.open) return;
    const id = requestAnimationFrame(() => switchRef.current?.focus());
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      p.onOpenChange(false);
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      cancelAnimationFrame(id);
      document.removeEventListener("keydown", onKey, true);
      // The panel went with the focus in it: the focus goes back to the control that opened it.
      const active = document.activeElement;
      if (active === null || active === document.body) triggerRef.current?.focus();
    };
  }, [p.open]);

  return (
    <div style={{ position: "absolute", inset: 0, zIndex: 50, pointerEvents: "none" }} onPointerDown={(e) => e.stopPropagation()}>
      <button
        ref={triggerRef}
        type="button"
        aria-label={PT.openSettings}
        onClick={() => p.onOpenChange(!p.open)}
        style={{
          position: "absolute",
          ...(beside ?? { top: 12, right: 12 }),
          width: 42,
          height: 42,
          borderRadius: 14,
          border: "1px solid rgba(120,100,80,.18)",
          background: "#fffaf0",
          display: "grid",
          placeItems: "center",
          pointerEvents: "auto",
        }}
      >
        <Settings2 size={20} />
      </button>
      {p.open && (
        <div role="dialog" aria-label={PT.settings} style={beside ? { ...panelStyle, right: undefined, left: beside.left, top: beside.top + 50 } : panelStyle}>
          <div style={{ fontWeight: 700, fontSize: 13, marginBottom: 8 }}>{PT.settings}</div>
          {p.peekActive && (
            <button type="button" onClick={p.onStopPeek} style={{ width: "100%", minHeight: 36, borderRadius: 12, marginBottom: 8 }}>
              <Eye size={14} /> {PT.peeking}
            </button>
          )}
          <ReadGate ready={p.ready} failed={p.readFailed ?? null} onRetry={p.onRetry}>
            <label style={{ display: "flex", alignItems: "center", gap: 6 }}>
              <Pin size={14} />
              <span style={{ flex: 1 }}>{PT.keepOnTop}</span>
              <input
                ref={switchRef}
                type="checkbox"
                role="switch"
                checked={p.windowState.persistedAlwaysOnTop}
                disabled={p.busy}
                onChange={(e) => p.onKeepOnTop(e.target.checked)}
              />
            </label>
            <hr />
            <div>
              {PT.modelSize} <span>{scaleText(scale)}</span>
            </div>
            <input
              type="range"
              aria-label={PT.modelSize}
              min={0.5}
              max={maxScale(s.style)}
              step={0.1}
              value={scale}
              disabled={p.busy}
              onChange={(e) => {
                const v = clampScale(Number(e.target.value), s.style);
                setScale(v);
                p.onPreviewScale(v);
              }}
              onPointerUp={() => p.onCommitScale(scale, "pointerup")}
              onKeyUp={() => p.onCommitScale(scale, "keyboard")}
            />
            <hr />
            <div>
              {PT.horizontal} <span>{offsetText(x)}</span>
            </div>
            <input
              type="range"
              aria-label={PT.horizontal}
              min={-120}
              max={120}
              step={2}
              value={x}
              disabled={p.busy}
              onChange={(e) => {
                const v = clampOffsetX(Number(e.target.value));
                setX(v);
                p.onPreviewOffset(v, y);
              }}
              onPointerUp={() => p.onCommitOffset(x, y, "pointerup")}
              onKeyUp={() => p.onCommitOffset(x, y, "keyboard")}
            />
            <div>
              {PT.vertical} <span>{offsetText(y)}</span>
            </div>
            <input
              type="range"
              aria-label={PT.vertical}
              min={-500}
              max={500}
              step={2}
              value={y}
              disabled={p.busy}
              onChange={(e) => {
                const v = clampOffsetY(Number(e.target.value));
                setY(v);
                p.onPreviewOffset(x, v);
              }}
              onPointerUp={() => p.onCommitOffset(x, y, "pointerup")}
              onKeyUp={() => p.onCommitOffset(x, y, "keyboard")}
            />
          </ReadGate>
          <button
            type="button"
            onClick={p.onHide}
            disabled={p.busy}
            style={{
              width: "100%",
              minHeight: 42,
              borderRadius: 12,
              marginTop: 8,
              border: "1px solid rgba(173,101,91,.2)",
              background: "#fff5ef",
              color: "#a45e53",
              fontSize: 13,
              fontWeight: 700,
            }}
          >
            <EyeOff size={14} /> {PT.hide}
          </button>
          {p.error && (
            <div aria-live="polite" style={{ marginTop: 6, color: "#a45e53" }}>
              {p.error}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
