import { useRef, useState } from "react";
import { palette } from "../../../shared/palette";
import { useHoldsText, useLayerEscape } from "../../layers/Layer";
import { enterConfirms } from "../../keys";
import { T } from "../../texts";
import { heldOff } from "../../ui/bits";
import { relationText } from "./npcLogic";

const G = T.npcGraph;

export interface RelationTexts {
  type: string;
  description: string;
}

export const NEW_RELATION: RelationTexts = { type: G.otherType, description: "" };

interface Props {
  from: string;
  to: string;
  /** The chosen type and the description, when the owner keeps them (in a draft); else the dialog does. */
  texts?: RelationTexts;
  onTextsChange?: (texts: RelationTexts) => void;
  /** The relation is being stored: the dialog takes no input meanwhile. */
  busy?: boolean;
  /** Why the relation was not stored, if it was not. */
  error?: string;
  onClose: () => void;
  onConfirm: (relation: string) => void;
}

/** The relation dialog for a connection dragged between two NPCs. */
export function RelationDialog({ from, to, texts, onTextsChange, busy = false, error, onClose, onConfirm }: Props) {
  const [own, setOwn] = useState(NEW_RELATION);
  const { type, description } = texts ?? own;
  const set = (change: Partial<RelationTexts>) => (onTextsChange ?? setOwn)({ type, description, ...change });
  const ready = description.trim().length > 0;
  const dismiss = useLayerEscape(onClose);
  // Brought back by its owner, the description holds the dialog open as typed text does.
  useHoldsText(description !== "");
  // The backdrop closes on a click begun and ended on it, not on one that began
  // in the dialog (a selection dragged out of the description).
  const pressedBackdrop = useRef(false);
  const confirm = () => ready && !busy && onConfirm(relationText(type, description, G.otherType, G.colon));
  return (
    <div
      onMouseDown={(e) => (pressedBackdrop.current = e.target === e.currentTarget)}
      onClick={(e) => e.target === e.currentTarget && pressedBackdrop.current && dismiss()}
      style={{ position: "fixed", inset: 0, background: "rgba(0,0,0,0.3)", display: "flex", alignItems: "center", justifyContent: "center", zIndex: 50 }}
    >
      <div role="dialog" aria-label={G.dialogTitle} style={{ width: 320, maxWidth: "calc(100vw - 32px)", background: palette.surfaceBright, borderRadius: 12, padding: 16, display: "flex", flexDirection: "column", gap: 10 }}>
        <div style={{ fontWeight: 700, fontSize: 15 }}>{G.dialogTitle}</div>
        <div style={{ fontSize: 13, color: palette.onSurfaceVariant }}>{from}{G.between}{to}</div>
        <div style={{ fontSize: 12, color: palette.outline }}>{G.type}</div>
        <div style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>
          {G.types.map((t) => (
            <button key={t} type="button" {...heldOff(busy, () => set({ type: t }))} style={{ border: `1px solid ${t === type ? palette.secondary : palette.outlineVariant}`, background: t === type ? palette.secondaryContainer : "transparent", borderRadius: 999, padding: "3px 10px", fontSize: 12, cursor: "pointer" }}>
              {t}
            </button>
          ))}
        </div>
        <div style={{ fontSize: 12, color: palette.outline }}>{G.description}</div>
        <textarea
          // Read-only, not disabled, while it is stored: the focus stays in it.
          data-layer-start rows={2} value={description} readOnly={busy} aria-busy={busy} placeholder={G.descriptionPlaceholder} onChange={(e) => set({ description: e.target.value })}
          // Shift+Enter starts a new line.
          onKeyDown={(e) => !e.shiftKey && enterConfirms(confirm)(e)}
          style={{ border: `1px solid ${palette.outlineVariant}`, borderRadius: 8, padding: 8, fontSize: 13, resize: "none" }}
        />
        {error && (
          <div role="alert" style={{ fontSize: 12, color: "#b42318" }}>
            {G.createFailed}
            {error}
          </div>
        )}
        <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
          <button type="button" {...heldOff(busy, onClose)} style={{ border: "none", background: "transparent", cursor: "pointer", fontSize: 13 }}>{G.cancel}</button>
          <button type="button" disabled={!ready} {...heldOff(busy, confirm)} style={{ border: "none", background: palette.tertiary, color: "#fff", borderRadius: 8, padding: "4px 14px", cursor: "pointer", fontSize: 13, opacity: ready && !busy ? 1 : 0.5 }}>
            {G.confirm}
          </button>
        </div>
      </div>
    </div>
  );
}
