// "调色盘": the built-in and custom brushes, the active one highlighted, and the form
// that adds a custom brush. The form is a draft of the world whose palette it adds
// to: a switch of world or app takes it down, and coming back brings it back. Its
// 确定 takes the brush out of it; a brush that was not stored waits listed under
// it, whole, with why beside it (useSendError), until the user puts it back.
import { Trash2 } from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";
import { chrome, glassPanel, serifStack } from "../../../shared/chromeTokens";
import { closeDraft, giveBackDraft, useDraft, useGivenBack, useSendError } from "../../layers/drafts";
import { Layer, useHoldsText } from "../../layers/Layer";
import { listHome } from "../../layers/places";
import { enterConfirms } from "../../keys";
import { showToast } from "../../services";
import { waitingItems, type WaitingItems } from "../../ui/SendError";
import type { BrushEdit, MapModel } from "./model";
import { GivenBackLines } from "./PinPanels";
import { BUILTIN_BRUSHES, M, type Brush } from "./tables";
import { T } from "../../texts";

/** The 自定义 form as the user left it. */
export interface BrushDraft {
  color: string;
  label: string;
}

/** The draft key of the 自定义 form of a world's palette. */
export const brushDraftKey = (worldId: string) => `map.brush-form.${worldId}`;

/**
 * Brushes that were not stored go back to their world's 自定义 form, with why,
 * each with its own colour and name: they wait listed, in the order added, for
 * the user to put one back into the form. A delete that was not stored shows
 * its brush again and says so.
 */
export function giveBackBrushes(edits: BrushEdit[], error: unknown) {
  for (const world of new Set(edits.map((e) => e.worldId))) {
    const added = edits.filter((e) => e.worldId === world && e.added).map(({ added }): BrushDraft => ({ color: added!.color, label: added!.label }));
    if (added.length === 0) continue;
    giveBackDraft<BrushDraft | null>(brushDraftKey(world), added, error);
  }
  if (edits.some((e) => !e.added)) showToast(T.map.brushDeleteFailed, "error");
}

/** A 自定义 form not open, or open with no name typed: a brush given back can come into it. */
const noBrushTyped = (now: BrushDraft | null) => now === null || now.label === "";

export function PalettePanel({ model, slot, onSlot }: { model: MapModel; slot: number; onSlot: (slot: number) => void }) {
  const [form, setForm] = useDraft<BrushDraft | null>(brushDraftKey(model.worldId), null);
  // Why the brushes given back to it were not stored: until it adds again or is cancelled with none of them left, or the user dismisses it.
  const [failed, dropFailed] = useSendError(brushDraftKey(model.worldId));
  // The form's name: what a brush put back fills, where the user goes on.
  const brushName = useRef<HTMLInputElement>(null);
  // The form closed, the last brush dropped (or the line saying why) leaves the user on 自定义.
  const customOpen = useRef<HTMLButtonElement>(null);
  const brushesBack = useGivenBack<BrushDraft | null>(brushDraftKey(model.worldId), { isEmpty: noBrushTyped, field: brushName, closedHome: () => customOpen.current });
  // Each listed with its colour: two brushes of one name are told apart.
  const brushesListed: WaitingItems = {
    ...waitingItems(brushesBack, (b) => b?.label ?? ""),
    marks: brushesBack.waiting.map((b) => <span style={{ ...swatch(b?.color ?? "transparent"), marginTop: 2 }} />),
  };
  const closeForm = (sent: boolean) => closeDraft(brushDraftKey(model.worldId), sent);
  const cancelForm = () => closeForm(false);
  const [hover, setHover] = useState<number | null>(null);
  // The form opens at the list's end, maybe out of the panel's view: shown, so the focus can go in.
  const formRef = useRef<HTMLDivElement>(null);
  const adding = form !== null;
  useLayoutEffect(() => {
    if (adding) formRef.current?.scrollIntoView({ block: "nearest" });
  }, [adding]);
  // A row is the brush's own button, and for a custom brush its delete beside it,
  // shown while the row is hovered or holds the focus (main.css).
  const row = (b: Brush, custom: boolean) => (
    <div
      key={b.slot}
      className="j-brush-row"
      data-list-item={custom ? b.slot : undefined}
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
        <span style={swatch(b.color)} />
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
  // A brush added and not stored yet: shown greyed, it paints once stored.
  const pendingRow = (b: Brush) => (
    <div key={b.slot} data-testid="map-brush-pending" style={{ display: "flex", alignItems: "center", gap: 8, padding: "3px 6px", opacity: 0.5 }}>
      <span style={swatch(b.color)} />
      <span style={{ flex: 1, fontSize: 12 }}>{b.label}</span>
    </div>
  );
  const section = { fontSize: 11, color: chrome.text, margin: "6px 0 2px" };
  const custom = model.customShown();
  return (
    <div style={{ ...glassPanel, position: "absolute", right: 12, top: 12, width: 150, padding: 8, maxHeight: "calc(100% - 24px)", overflowY: "auto", zIndex: 10 }}>
      <div style={{ fontFamily: serifStack, fontSize: 14, color: chrome.textStrong }}>{M.palette}</div>
      <div style={section}>{M.paletteDefault}</div>
      {BUILTIN_BRUSHES.map((b) => row(b, false))}
      <div style={section}>{M.paletteCustom}</div>
      {/* A brush deleted leaves the user on the next one's delete, else the previous one's, else on 自定义. */}
      <div data-list="map-brushes" ref={listHome(() => customOpen.current)}>
        {custom.length === 0 ? <div style={{ fontSize: 11, color: chrome.text, padding: "2px 6px" }}>{M.noCustom}</div> : custom.map((b) => (model.brushPending(b) ? pendingRow(b) : row(b, true)))}
      </div>
      {/* One box for the form and the button it replaces: closing, the focus comes back to the button. */}
      <div>
        {form ? (
          <Layer covers="none" onEscape={cancelForm}>
            <BrushForm
              boxRef={formRef}
              nameRef={brushName}
              form={form}
              failed={failed}
              onDismissFailed={dropFailed}
              waiting={brushesListed}
              onChange={setForm}
              onCancel={cancelForm}
              onAdd={() => {
                closeForm(true);
                void model.addCustomBrush(form.color, form.label);
              }}
            />
          </Layer>
        ) : (
          <>
            <button ref={customOpen} type="button" onClick={() => setForm({ color: M.defaultBrushColor, label: "" })} style={{ ...small(false), marginTop: 6, width: "100%" }}>{M.customOpen}</button>
            {/* With the form closed, the brushes given back wait listed under its button. */}
            <GivenBackLines failed={failed} onDismissFailed={dropFailed} waiting={brushesListed} style={{ fontSize: 11, marginTop: 4 }} />
          </>
        )}
      </div>
    </div>
  );
}

interface BrushFormProps {
  boxRef: React.RefObject<HTMLDivElement | null>;
  nameRef: React.RefObject<HTMLInputElement | null>;
  form: BrushDraft;
  /** Why the brushes given back to it were not stored, or null. */
  failed: string | null;
  onDismissFailed: () => void;
  /** The brushes given back that wait for it. */
  waiting: WaitingItems;
  onChange: (form: BrushDraft) => void;
  onCancel: () => void;
  onAdd: () => void;
}

/** The form's box, inside its layer. */
function BrushForm({ boxRef, nameRef, form, failed, onDismissFailed, waiting, onChange, onCancel, onAdd }: BrushFormProps) {
  // Brought back from its draft, the name no longer shows as typed.
  useHoldsText(form.label !== "");
  const ok = form.label.trim() !== "";
  const add = () => ok && onAdd();
  return (
    <div ref={boxRef} style={{ marginTop: 6 }}>
      <input type="color" aria-label={M.brushColor} value={form.color} onChange={(e) => onChange({ ...form, color: e.target.value })} style={{ width: "100%", height: 24, border: "none", background: "none" }} />
      <input
        ref={nameRef}
        data-layer-start
        maxLength={20}
        placeholder={M.brushName}
        aria-label={M.brushName}
        value={form.label}
        onChange={(e) => onChange({ ...form, label: e.target.value })}
        onKeyDown={enterConfirms(add)}
        style={{ width: "100%", boxSizing: "border-box", background: chrome.surface, color: chrome.textStrong, border: `1px solid ${chrome.line}`, borderRadius: 6, padding: "3px 6px", fontSize: 12, margin: "4px 0" }}
      />
      <GivenBackLines failed={failed} onDismissFailed={onDismissFailed} waiting={waiting} style={{ fontSize: 11, marginBottom: 4 }} />
      <div style={{ display: "flex", gap: 6, justifyContent: "flex-end" }}>
        <button type="button" onClick={onCancel} style={small(false)}>{M.cancel}</button>
        <button type="button" disabled={!ok} onClick={add} style={{ ...small(true), opacity: ok ? 1 : 0.5 }}>{M.confirm}</button>
      </div>
    </div>
  );
}

/** A brush's colour, as its row shows it. */
const swatch = (color: string) => ({ width: 14, height: 14, flexShrink: 0, borderRadius: 3, background: color, border: `1px solid ${chrome.line}` });

const small = (primary: boolean) => ({
  background: primary ? chrome.accentSoft : "transparent",
  border: `1px solid ${primary ? chrome.accentLine : chrome.line}`,
  color: chrome.textStrong,
  borderRadius: 6,
  padding: "3px 8px",
  fontSize: 12,
  cursor: "pointer",
});
