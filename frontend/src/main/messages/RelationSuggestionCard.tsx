import { useState } from "react";
import { errorText } from "../../shell";
import { palette } from "../../shared/palette";
import { useDraft } from "../layers/drafts";
import { fill, T } from "../texts";
import type { RelationSuggestion } from "./groupTypes";

const K = T.group.card;

export function directionText(direction: string): string {
  if (direction === "closer") return K.closer;
  if (direction === "further") return K.further;
  return K.other;
}

interface Props {
  suggestion: RelationSuggestion;
  resolving: boolean;
  /** Resolves once the answer is stored; rejects when it could not be. */
  onResolve: (accept: boolean, editedSummary: string | null) => Promise<void>;
}

/** Covers the app while a suggestion waits; the text may be edited before agreeing. */
export function RelationSuggestionCard({ suggestion, resolving, onResolve }: Props) {
  // The edited text outlives the card (a switch takes the app away): only an answer ends it.
  const key = `relation-suggestion:${suggestion.group_id}:${suggestion.oc_a}:${suggestion.oc_b}`;
  const [summary, setSummary, endSummary] = useDraft(key, suggestion.reason);
  // The text takes no input while the answer goes (it is what is sent); an
  // answer not stored is said here, the text kept as it was.
  const [failed, setFailed] = useState<string | null>(null);
  const resolve = async (accept: boolean) => {
    setFailed(null);
    try {
      await onResolve(accept, accept ? summary : null);
      endSummary();
    } catch (e) {
      setFailed(errorText(e));
    }
  };
  const button = { flex: 1, padding: "10px 0", borderRadius: 20, fontSize: 14, cursor: resolving ? "default" : "pointer", opacity: resolving ? 0.6 : 1 } as const;
  return (
    <div data-testid="suggestion-card" style={{ position: "absolute", inset: 0, zIndex: 60, background: "rgba(43,51,60,0.5)", display: "flex", alignItems: "center", justifyContent: "center", padding: 20 }}>
      <div role="dialog" aria-label={K.title} className="paper-shadow j-rotate-1" style={{ width: "100%", maxWidth: 360, background: "#fffdf9", border: `1px solid ${palette.outlineVariant}`, borderRadius: 12, padding: 18 }}>
        <div style={{ fontSize: 16, fontWeight: 700, color: palette.onSurface }}>{K.title}</div>
        <div style={{ marginTop: 8, fontSize: 14, color: palette.onSurfaceVariant }}>
          {fill(K.line, { oc_a_name: suggestion.oc_a_name, oc_b_name: suggestion.oc_b_name })}
          <b style={{ color: palette.tertiary }}>{directionText(suggestion.direction)}</b>
        </div>
        <textarea
          rows={3}
          value={summary}
          disabled={resolving}
          placeholder={suggestion.reason}
          onChange={(e) => setSummary(e.target.value)}
          style={{ boxSizing: "border-box", width: "100%", marginTop: 12, resize: "none", border: `1px solid ${palette.outlineVariant}`, borderRadius: 8, padding: 10, fontSize: 14, lineHeight: 1.5, background: palette.surfaceContainerLow, color: palette.onSurface, outline: "none" }}
        />
        {failed !== null && (
          <div role="alert" style={{ marginTop: 8, fontSize: 12, color: "#b42318" }}>
            {K.failed}
            {failed}
          </div>
        )}
        <div style={{ display: "flex", gap: 10, marginTop: 12 }}>
          <button type="button" disabled={resolving} onClick={() => void resolve(false)} style={{ ...button, border: `1px solid ${palette.outlineVariant}`, background: "transparent", color: palette.onSurfaceVariant }}>
            {K.reject}
          </button>
          <button type="button" disabled={resolving} onClick={() => void resolve(true)} style={{ ...button, border: "none", background: palette.tertiaryFixedDim, color: "#fff", fontWeight: 600 }}>
            {K.accept}
          </button>
        </div>
      </div>
    </div>
  );
}
