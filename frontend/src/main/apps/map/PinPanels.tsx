// The pin prompt (new pin or rename) and the pin menu of the 2D canvas. Each is a
// layer that covers nothing: Escape and a press outside close it.
import { useState, type ReactNode } from "react";
import { chrome, glassPanel } from "../../../shared/chromeTokens";
import { Layer } from "../../layers/Layer";
import { useInside } from "../../ui/useInside";
import type { Pin } from "./model";
import { LAST_PIN_OWNER_KEY, readLocal, writeLocal } from "./storage";
import { M } from "./tables";

export interface OwnerOption {
  oc_id: string;
  display_name: string;
}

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

export function OwnerChips({ owners, value, onPick }: { owners: OwnerOption[]; value: string | null; onPick: (id: string | null) => void }) {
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

export function PinPrompt(props: { x: number; y: number; pin?: Pin; owners: OwnerOption[] | null; onCancel: () => void; onConfirm: (name: string, note: string, owner: string | null) => void }) {
  const [name, setName] = useState(props.pin?.name ?? "");
  const [note, setNote] = useState(props.pin?.note ?? "");
  const [owner, setOwner] = useState<string | null>(() => readLocal(LAST_PIN_OWNER_KEY) || null);
  const ok = name.trim() !== "";
  const confirm = () => {
    if (!ok) return;
    if (!props.pin) writeLocal(LAST_PIN_OWNER_KEY, owner ?? "");
    props.onConfirm(name.trim(), note, owner);
  };
  const keys = (e: React.KeyboardEvent) => {
    if (e.key !== "Enter") return;
    // The key's press would reach the control the focus returns to.
    e.preventDefault();
    confirm();
  };
  return (
    <Layer covers="none" onEscape={props.onCancel} onOutsidePress={props.onCancel}>
      <PanelBox x={props.x} y={props.y} testId="map-pin-prompt">
        <input placeholder={M.pinName} aria-label={M.pinName} value={name} onChange={(e) => setName(e.target.value)} onKeyDown={keys} style={input} />
        <input placeholder={M.pinNote} aria-label={M.pinNote} value={note} onChange={(e) => setNote(e.target.value)} onKeyDown={keys} style={input} />
        {props.owners && <OwnerChips owners={props.owners} value={owner} onPick={setOwner} />}
        <button type="button" disabled={!ok} onClick={confirm} style={{ ...btn(true), opacity: ok ? 1 : 0.5 }}>
          {props.pin ? M.pinSave : M.pinPlace}
        </button>
      </PanelBox>
    </Layer>
  );
}

export function PinMenu(props: { x: number; y: number; pin: Pin; owners: OwnerOption[]; onClose: () => void; onRename: () => void; onOwner: (id: string | null) => void; onDelete: () => void }) {
  const [picking, setPicking] = useState(false);
  const row = { ...btn(), display: "block", width: "100%", textAlign: "left" as const, border: "none", marginBottom: 2 };
  return (
    <Layer covers="none" onEscape={props.onClose} onOutsidePress={props.onClose}>
      {picking ? (
        <PanelBox x={props.x} y={props.y} testId="map-pin-owner">
          <OwnerChips owners={props.owners} value={props.pin.oc_id} onPick={props.onOwner} />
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
