import type { CSSProperties, ReactNode } from "react";
import { palette } from "../../shared/palette";
import { fill, T } from "../texts";

const dismissButton: CSSProperties = { flexShrink: 0, border: "none", background: "transparent", color: "inherit", cursor: "pointer", padding: "0 2px", fontSize: 12, lineHeight: 1 };

/**
 * Why the sends given back into a box failed (layers/drafts.ts, useSendError),
 * said in the box until it sends again or the user dismisses it here. Every box
 * that sends says it with this line: `lead` (that the text is back in the box)
 * and the error; a box whose own error text says it passes an empty lead. The
 * items given back that wait behind the box's draft (`waiting`, each as the box
 * describes it) are listed under it, each with a button that drops it.
 */
export function SendError({ error, onDismiss, lead = T.common.sendFailed, color, waiting = [], onDrop, style }: { error: string | null; onDismiss: () => void; lead?: string; color?: string; waiting?: readonly string[]; onDrop?: (index: number) => void; style?: CSSProperties }) {
  if (error === null && waiting.length === 0) return null;
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 4, ...style }}>
      {error !== null && (
        <AlertLine onDismiss={onDismiss} color={color}>
          {lead}
          <span>{error}</span>
        </AlertLine>
      )}
      <WaitingGivenBack waiting={waiting} onDrop={onDrop} />
    </div>
  );
}

/** A line that says what went wrong where it was asked, until the user dismisses it with its ×. */
export function AlertLine({ children, onDismiss, color = "#b42318", style }: { children: ReactNode; onDismiss: () => void; color?: string; style?: CSSProperties }) {
  return (
    <div style={{ display: "flex", alignItems: "flex-start", gap: 6, fontSize: 12, color, ...style }}>
      <span role="alert" style={{ flex: 1, minWidth: 0, wordBreak: "break-word" }}>
        {children}
      </span>
      <button type="button" aria-label={T.common.dismissError} title={T.common.dismissError} onClick={onDismiss} style={dismissButton}>
        ×
      </button>
    </div>
  );
}

/** The items given back to a box that wait for it, in the order they come in, each with a button that drops it. */
export function WaitingGivenBack({ waiting, onDrop, style }: { waiting: readonly string[]; onDrop?: (index: number) => void; style?: CSSProperties }) {
  if (waiting.length === 0) return null;
  return (
    <div data-testid="given-back-waiting" style={{ fontSize: 12, color: palette.onSurfaceVariant, ...style }}>
      {fill(T.common.givenBackWaiting, { count: waiting.length })}
      {/* However many came back, the box under it stays in view: the list scrolls. */}
      <ol style={{ margin: "2px 0 0", paddingLeft: 18, maxHeight: "6.5em", overflowY: "auto" }}>
        {waiting.map((label, i) => (
          <li key={i} style={{ wordBreak: "break-word" }}>
            <span style={{ display: "inline-flex", alignItems: "flex-start", gap: 4 }}>
              <span>{label}</span>
              {onDrop && (
                <button type="button" aria-label={T.common.dropGivenBack + T.common.colon + label} title={T.common.dropGivenBack} onClick={() => onDrop(i)} style={dismissButton}>
                  ×
                </button>
              )}
            </span>
          </li>
        ))}
      </ol>
    </div>
  );
}
