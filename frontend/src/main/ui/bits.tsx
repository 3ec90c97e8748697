// Small pieces the forms share: a group title, a pill button, a ghost button.
import type { ButtonHTMLAttributes, ReactNode } from "react";
import { palette } from "../../shared/palette";
import { chipStyle } from "../styles";

export function GroupTitle({ children, hint }: { children: ReactNode; hint?: ReactNode }) {
  return (
    <div style={{ margin: "18px 0 8px" }}>
      <div className="j-label" style={{ fontSize: 12 }}>{children}</div>
      {hint && <div style={{ fontSize: 11.5, color: palette.outline, marginTop: 3, lineHeight: 1.5 }}>{hint}</div>}
    </div>
  );
}

export function Chip({ selected = false, style, ...rest }: ButtonHTMLAttributes<HTMLButtonElement> & { selected?: boolean }) {
  const off = rest.disabled || String(rest["aria-disabled"]) === "true";
  return <button type="button" {...rest} style={{ ...chipStyle(selected), opacity: off ? 0.55 : 1, ...style }} />;
}

/**
 * Props of a button that cannot be pressed while `off` but keeps the focus: a
 * disabled button drops the focus to the page, so one pressed to start a slow
 * action, or one waiting out a countdown, is only marked unavailable.
 */
export function heldOff(off: boolean, onPress: () => void) {
  return { "aria-disabled": off || undefined, onClick: off ? undefined : onPress } as const;
}

export function GhostButton({ style, ...rest }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      {...rest}
      style={{ border: `1px dashed ${palette.outline}`, background: "transparent", color: palette.onSurfaceVariant, borderRadius: 10, padding: "8px 12px", fontSize: 13, cursor: rest.disabled ? "default" : "pointer", opacity: rest.disabled ? 0.55 : 1, ...style }}
    />
  );
}

/** A status line; texts that report a failure are shown in the warning colour. */
export function StatusLine({ text, warn }: { text: string; warn: boolean }) {
  if (!text) return null;
  return <div role="status" style={{ fontSize: 12, marginTop: 6, color: warn ? palette.tertiary : palette.secondary }}>{text}</div>;
}
