import type { CSSProperties, ReactNode } from "react";
import { errorText } from "../../shell";
import { palette } from "../../shared/palette";
import { T } from "../texts";

/**
 * A part of a form that shows what the store holds: until that is shown (`ready`)
 * its controls are disabled, so nothing is typed over a text not read yet and no
 * stored text is replaced unseen. When the read failed (`failed`), it stays so
 * and says why, with a way to read again.
 */
export function ReadGate({ ready, failed = null, onRetry, children, style }: { ready: boolean; failed?: unknown; onRetry?: () => void; children: ReactNode; style?: CSSProperties }) {
  return (
    <>
      {!ready && failed !== null && <ReadFailed error={failed} onRetry={onRetry} />}
      <fieldset disabled={!ready} aria-busy={!ready && failed === null} style={{ border: 0, margin: 0, padding: 0, minWidth: 0, ...style }}>
        {children}
      </fieldset>
    </>
  );
}

/** Says that a read failed and why, where the form it was for is shown; `onRetry` reads again. */
export function ReadFailed({ error, onRetry }: { error: unknown; onRetry?: () => void }) {
  return (
    <div role="alert" data-testid="read-failed" style={{ display: "flex", alignItems: "center", gap: 8, margin: "6px 0", padding: "6px 10px", borderRadius: 8, fontSize: 12, background: "#fdecea", color: "#b42318" }}>
      <span style={{ flex: 1, minWidth: 0, wordBreak: "break-word" }}>
        {T.common.readFailed}
        {errorText(error)}
      </span>
      {onRetry && (
        <button type="button" onClick={onRetry} style={{ flexShrink: 0, border: `1px solid ${palette.outlineVariant}`, borderRadius: 6, background: palette.surfaceBright, color: palette.onSurface, padding: "3px 10px", fontSize: 12, cursor: "pointer" }}>
          {T.common.retry}
        </button>
      )}
    </div>
  );
}
