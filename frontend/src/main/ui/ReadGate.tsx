import type { CSSProperties, ReactNode } from "react";

/**
 * A part of a form that shows what the store holds: until that is shown (`ready`)
 * its controls are disabled, so nothing is typed over a text not read yet and no
 * stored text is replaced unseen.
 */
export function ReadGate({ ready, children, style }: { ready: boolean; children: ReactNode; style?: CSSProperties }) {
  return (
    <fieldset disabled={!ready} aria-busy={!ready} style={{ border: 0, margin: 0, padding: 0, minWidth: 0, ...style }}>
      {children}
    </fieldset>
  );
}
