import type { CSSProperties, ReactNode } from "react";
import { T } from "../texts";

/**
 * Why the sends given back into a box failed (layers/drafts.ts, useSendError),
 * said in the box until it sends again or the user dismisses it here. Every box
 * that sends says it with this line: `lead` (that the text is back in the box)
 * and the error; a box whose own error text says it passes an empty lead.
 */
export function SendError({ error, onDismiss, lead = T.common.sendFailed, color, style }: { error: string | null; onDismiss: () => void; lead?: string; color?: string; style?: CSSProperties }) {
  if (error === null) return null;
  return (
    <AlertLine onDismiss={onDismiss} color={color} style={style}>
      {lead}
      <span>{error}</span>
    </AlertLine>
  );
}

/** A line that says what went wrong where it was asked, until the user dismisses it with its ×. */
export function AlertLine({ children, onDismiss, color = "#b42318", style }: { children: ReactNode; onDismiss: () => void; color?: string; style?: CSSProperties }) {
  return (
    <div style={{ display: "flex", alignItems: "flex-start", gap: 6, fontSize: 12, color, ...style }}>
      <span role="alert" style={{ flex: 1, minWidth: 0, wordBreak: "break-word" }}>
        {children}
      </span>
      <button type="button" aria-label={T.common.dismissError} title={T.common.dismissError} onClick={onDismiss} style={{ flexShrink: 0, border: "none", background: "transparent", color: "inherit", cursor: "pointer", padding: "0 2px", fontSize: 12, lineHeight: 1 }}>
        ×
      </button>
    </div>
  );
}
