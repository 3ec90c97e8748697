// The pin prompt (new pin or rename) and the pin menu of the 2D canvas. Each is a
// layer that covers nothing: Escape and a press outside close it, the prompt only
// while it holds no text. The prompt's text lives in a draft of the page, so that
// it outlives a switch of view or world. Its 落钉 / 保存 takes the text out of it;
// a pin that was not stored waits listed, whole, with why beside it (useSendError),
// until the user puts it back into the prompt.
import { useState, type CSSProperties, type ReactNode, type RefObject } from "react";
import { chrome, glassPanel } from "../../../shared/chromeTokens";
import { giveBackDraft } from "../../layers/drafts";
import { Layer, useHoldsText } from "../../layers/Layer";
import { enterConfirms } from "../../keys";
import { ReadFailed } from "../../ui/ReadGate";
import { SendError, WaitingGivenBack, type WaitingItems } from "../../ui/SendError";
import { useInside } from "../../ui/useInside";
import type { Pin, PinSend } from "./model";
import { LAST_PIN_OWNER_KEY, readLocal, writeLocal } from "./storage";
import { M } from "./tables";
import { fill, T } from "../../texts";

export interface OwnerOption {
  oc_id: string;
  display_name: string;
}

export const FAILED_COLOR = "#f87171";
const panel = (x: number, y: number) => ({ ...glassPanel, position: "absolute" as const, left: x, top: y, width: 180, padding: 10, zIndex: 20, fontSize: 12 });
const input = { width: "100%", boxSizing: "border-box" as const, background: chrome.surface, color: chrome.textStrong, border: `1px solid ${chrome.line}`, borderRadius: 6, padding: "4px 6px", marginBottom: 6, fontSize: 12 };
const btn = (active = false) => ({
  background: active ? chrome.accentSoft : "transparent",
  border: `1px solid ${active ? chrome.accentLine : chrome.line}`,
  color: chrome.textStrong,
  borderRadius: 6,
  padding: "3px 8px",
  fontSize: 12,
  cursor: "pointer",
});

/** The panel's box at (x, y) in the map, kept inside the map. */
function PanelBox({ x, y, testId, children }: { x: number; y: number; testId: string; children: ReactNode }) {
  const { ref, place } = useInside(x, y);
  return (
    <div ref={ref} style={panel(place.left, place.top)} data-testid={testId}>
      {children}
    </div>
  );
}

/** Why the OCs a pin may belong to could not be read, and the way to read them again. */
export interface OwnersUnread {
  error: unknown;
  retry: () => void;
}

/** The owner choice; with the OCs not read, it says so in their place: no OC is left out unseen. */
export function OwnerChips({ owners, unread = null, value, onPick }: { owners: OwnerOption[]; unread?: OwnersUnread | null; value: string | null; onPick: (id: string | null) => void }) {
  if (unread) return <ReadFailed error={unread.error} onRetry={unread.retry} />;
  return (
    <div style={{ display: "flex", flexWrap: "wrap", gap: 4, marginBottom: 6 }}>
      {[{ oc_id: null as string | null, display_name: M.ownerPublic }, ...owners].map((o) => (
        <button key={o.oc_id ?? ""} type="button" style={btn(value === o.oc_id)} onClick={() => onPick(o.oc_id)}>
          {o.display_name}
        </button>
      ))}
    </div>
  );
}

/** A pin prompt as the user left it: where it opened, for which map and cell, and what it holds. */
export interface PinDraft {
  x: number;
  y: number;
  cell: [number, number];
  /** The map the pin goes on: the one the prompt was opened on. */
  mapId: string;
  /** The pin renamed; none for a new pin. */
  pin?: Pin;
  name: string;
  note: string;
  owner: string | null;
  /**
   * It came back from a send that failed (put back, or come in as the map was
   * put up): it is not what the user is writing, so it stands aside, whole, for
   * a new pin rather than block the click that places one.
   */
  givenBack?: true;
}

/** The draft key of the pin prompt of a world: one prompt per world. */
export const pinDraftKey = (worldId: string) => `map.pin-prompt.${worldId}`;

/**
 * Pins that were not stored go back to their world's prompt, with why, each as
 * it was placed (its cell, map, name, note and owner): they wait listed, in the
 * order placed, for the user to put one back into the prompt.
 */
export function giveBackPins(sends: PinSend[], error: unknown) {
  for (const world of new Set(sends.map((s) => s.worldId))) {
    const mine = sends.filter((s) => s.worldId === world).map(({ x, y, cell, mapId, pin, name, note, owner }): PinDraft => ({ x, y, cell, mapId, pin, name, note, owner, givenBack: true }));
    giveBackDraft<PinDraft | null>(pinDraftKey(world), mine, error);
  }
}

/** A prompt just opened: a new pin's (owned as the last one placed) or a pin's rename. */
export function newPinDraft(x: number, y: number, cell: [number, number], mapId: string, pin?: Pin): PinDraft {
  if (pin) return { x, y, cell, mapId, pin, name: pin.name, note: pin.note, owner: pin.oc_id };
  return { x, y, cell, mapId, name: "", note: "", owner: readLocal(LAST_PIN_OWNER_KEY) || null };
}

/** A pin given back as its list names it, whole: its name (a rename: from what), its cell, its note and its owner. */
export function pinWaitingLabel(d: PinDraft, owners: readonly OwnerOption[]): string {
  const name = d.pin ? fill(T.map.pinBackRename, { from: d.pin.name, name: d.name }) : d.name;
  const owner = owners.find((o) => o.oc_id === d.owner)?.display_name;
  return [fill(T.map.pinBackAt, { name, x: d.cell[0], y: d.cell[1] }), d.note, owner].filter(Boolean).join(T.map.listSep);
}

/** The prompt holds text the user wrote: its fields differ from what it opened with. */
export function pinDraftHoldsText(d: PinDraft): boolean {
  return d.name !== (d.pin?.name ?? "") || d.note !== (d.pin?.note ?? "");
}

interface PromptProps {
  draft: PinDraft;
  /** The name's field, which a pin put back fills. */
  nameRef?: RefObject<HTMLInputElement | null>;
  /** Why the pins given back to it were not stored, or null. */
  failed?: string | null;
  onDismissFailed?: () => void;
  /** The pins given back that wait for it. */
  waiting?: WaitingItems;
  owners: OwnerOption[] | null;
  ownersUnread?: OwnersUnread | null;
  onChange: (next: PinDraft) => void;
  onCancel: () => void;
  onConfirm: (name: string, note: string, owner: string | null) => void;
}

export function PinPrompt(props: PromptProps) {
  // Holding a pin given back, a press beside it goes on to the map, which sets the pin aside for what the press does.
  return (
    <Layer covers="none" onEscape={props.onCancel} onOutsidePress={props.draft.givenBack ? undefined : props.onCancel}>
      <PromptBox {...props} />
    </Layer>
  );
}

/** The prompt's box, inside its layer. */
function PromptBox({ draft, nameRef, failed = null, onDismissFailed = () => {}, waiting, owners, ownersUnread = null, onChange, onCancel, onConfirm }: PromptProps) {
  // Brought back from a draft, the fields no longer show their text as typed.
  useHoldsText(pinDraftHoldsText(draft));
  const ok = draft.name.trim() !== "";
  const confirm = () => {
    if (!ok) return;
    if (!draft.pin) writeLocal(LAST_PIN_OWNER_KEY, draft.owner ?? "");
    onConfirm(draft.name.trim(), draft.note, draft.owner);
  };
  const keys = enterConfirms(confirm);
  return (
    <PanelBox x={draft.x} y={draft.y} testId="map-pin-prompt">
      <input ref={nameRef} placeholder={M.pinName} aria-label={M.pinName} value={draft.name} onChange={(e) => onChange({ ...draft, name: e.target.value })} onKeyDown={keys} style={input} />
      <input placeholder={M.pinNote} aria-label={M.pinNote} value={draft.note} onChange={(e) => onChange({ ...draft, note: e.target.value })} onKeyDown={keys} style={input} />
      {owners && <OwnerChips owners={owners} unread={ownersUnread} value={draft.owner} onPick={(owner) => onChange({ ...draft, owner })} />}
      <GivenBackLines failed={failed} onDismissFailed={onDismissFailed} waiting={waiting} style={{ marginBottom: 6 }} />
      <div style={{ display: "flex", gap: 6, justifyContent: "flex-end" }}>
        <button type="button" onClick={onCancel} style={btn()}>
          {M.pinCancel}
        </button>
        <button type="button" disabled={!ok} onClick={confirm} style={{ ...btn(true), opacity: ok ? 1 : 0.5 }}>
          {draft.pin ? M.pinSave : M.pinPlace}
        </button>
      </div>
    </PanelBox>
  );
}

/**
 * Why what a map's form sent came back (the map's own words, no lead), and what
 * waits listed to be put back into it, in the map's dark panels.
 */
export function GivenBackLines({ failed, onDismissFailed, waiting, style }: { failed: string | null; onDismissFailed: () => void; waiting?: WaitingItems; style?: CSSProperties }) {
  if (failed === null && (waiting?.labels.length ?? 0) === 0) return null;
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 4, ...style }}>
      <SendError lead="" error={failed} onDismiss={onDismissFailed} color={FAILED_COLOR} home={waiting?.home} />
      {waiting && <WaitingGivenBack waiting={waiting} style={{ fontSize: "inherit", color: chrome.text }} />}
    </div>
  );
}

export function PinMenu(props: { x: number; y: number; pin: Pin; owners: OwnerOption[]; ownersUnread?: OwnersUnread | null; onClose: () => void; onRename: () => void; onOwner: (id: string | null) => void; onDelete: () => void }) {
  const [picking, setPicking] = useState(false);
  const row = { ...btn(), display: "block", width: "100%", textAlign: "left" as const, border: "none", marginBottom: 2 };
  return (
    <Layer covers="none" onEscape={props.onClose} onOutsidePress={props.onClose}>
      {picking ? (
        <PanelBox x={props.x} y={props.y} testId="map-pin-owner">
          <OwnerChips owners={props.owners} unread={props.ownersUnread} value={props.pin.oc_id} onPick={props.onOwner} />
        </PanelBox>
      ) : (
        <PanelBox x={props.x} y={props.y} testId="map-pin-menu">
          <button type="button" style={row} onClick={props.onRename}>{M.pinRename}</button>
          <button type="button" style={row} onClick={() => setPicking(true)}>{M.pinOwner}</button>
          <button type="button" style={{ ...row, color: "#f87171" }} onClick={props.onDelete}>{M.pinDelete}</button>
          <button type="button" style={row} onClick={props.onClose}>{M.pinCancel}</button>
        </PanelBox>
      )}
    </Layer>
  );
}
