// "调色盘": the built-in and custom brushes, the active one highlighted, and the form
// that adds a custom brush.
import { Trash2 } from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";
import { chrome, glassPanel, serifStack } from "../../../shared/chromeTokens";
import { Layer } from "../../layers/Layer";
import type { MapModel } from "./model";
import { BUILTIN_BRUSHES, M, type Brush } from "./tables";

export function PalettePanel({ model, slot, onSlot }: { model: MapModel; slot: number; onSlot: (slot: number) => void }) {
  const [adding, setAdding] = useState(false);
  const [color, setColor] = useState(M.defaultBrushColor);
  const [label, setLabel] = useState("");
  const [hover, setHover] = useState<number | null>(null);
  const ok = label.trim() !== "";
  // The form opens at the list's end, maybe out of the panel's view: shown, so the focus can go in.
  const formRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (adding) formRef.current?.scrollIntoView({ block: "nearest" });
  }, [adding]);
  const add = () => {
    if (!ok) return;
    void model.addCustomBrush(color, label);
    setAdding(false);
    setLabel("");
  };
  // A row is the brush's own button, and for a custom brush its delete beside it,
  // shown while the row is hovered or holds the focus (main.css).
  const row = (b: Brush, custom: boolean) => (
    <div
      key={b.slot}
      className="j-brush-row"
      onMouseEnter={() => setHover(b.slot)}
      onMouseLeave={() => setHover(null)}
      style={{ display: "flex", alignItems: "center", borderRadius: 6, background: slot === b.slot ? chrome.accentSoft : hover === b.slot ? chrome.hover : "transparent" }}
    >
      <button
        type="button"
        aria-pressed={slot === b.slot}
        onClick={() => onSlot(b.slot)}
        style={{ flex: 1, minWidth: 0, display: "flex", alignItems: "center", gap: 8, padding: "3px 6px", borderRadius: 6, cursor: "pointer", background: "none", border: "none", color: "inherit", font: "inherit", textAlign: "left" }}
      >
        <span style={{ width: 14, height: 14, flexShrink: 0, borderRadius: 3, background: b.color, border: `1px solid ${chrome.line}` }} />
        <span style={{ flex: 1, fontSize: 12 }}>{b.label}</span>
      </button>
      {custom && (
        <button
          type="button"
          className="j-brush-delete"
          title={M.deleteBrush}
          aria-label={`${M.deleteBrush} ${b.label}`}
          onClick={() => void model.deleteCustomBrush(b.slot)}
          style={{ background: "none", border: "none", color: chrome.text, cursor: "pointer", padding: "0 6px 0 0", display: "flex" }}
        >
          <Trash2 size={13} />
        </button>
      )}
    </div>
  );
  const section = { fontSize: 11, color: chrome.text, margin: "6px 0 2px" };
  return (
    <div style={{ ...glassPanel, position: "absolute", right: 12, top: 12, width: 150, padding: 8, maxHeight: "calc(100% - 24px)", overflowY: "auto", zIndex: 10 }}>
      <div style={{ fontFamily: serifStack, fontSize: 14, color: chrome.textStrong }}>{M.palette}</div>
      <div style={section}>{M.paletteDefault}</div>
      {BUILTIN_BRUSHES.map((b) => row(b, false))}
      <div style={section}>{M.paletteCustom}</div>
      {model.customPalette.length === 0 ? <div style={{ fontSize: 11, color: chrome.text, padding: "2px 6px" }}>{M.noCustom}</div> : model.customPalette.map((b) => row(b, true))}
      {/* One box for the form and the button it replaces: closing, the focus comes back to the button. */}
      <div>
        {adding ? (
          <Layer covers="none" onEscape={() => setAdding(false)}>
            <div ref={formRef} style={{ marginTop: 6 }}>
              <input type="color" aria-label={M.brushColor} value={color} onChange={(e) => setColor(e.target.value)} style={{ width: "100%", height: 24, border: "none", background: "none" }} />
              <input
                data-layer-start
                maxLength={20}
                placeholder={M.brushName}
                aria-label={M.brushName}
                value={label}
                onChange={(e) => setLabel(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key !== "Enter") return;
                  // The key's press would reach the button the focus returns to.
                  e.preventDefault();
                  add();
                }}
                style={{ width: "100%", boxSizing: "border-box", background: chrome.surface, color: chrome.textStrong, border: `1px solid ${chrome.line}`, borderRadius: 6, padding: "3px 6px", fontSize: 12, margin: "4px 0" }}
              />
              <div style={{ display: "flex", gap: 6, justifyContent: "flex-end" }}>
                <button type="button" onClick={() => setAdding(false)} style={small(false)}>{M.cancel}</button>
                <button type="button" disabled={!ok} onClick={add} style={{ ...small(true), opacity: ok ? 1 : 0.5 }}>{M.confirm}</button>
              </div>
            </div>
          </Layer>
        ) : (
          <button type="button" onClick={() => setAdding(true)} style={{ ...small(false), marginTop: 6, width: "100%" }}>{M.customOpen}</button>
        )}
      </div>
    </div>
  );
}

const small = (primary: boolean) => ({
  background: primary ? chrome.accentSoft : "transparent",
  border: `1px solid ${primary ? chrome.accentLine : chrome.line}`,
  color: chrome.textStrong,
  borderRadius: 6,
  padding: "3px 8px",
  fontSize: 12,
  cursor: "pointer",
});
