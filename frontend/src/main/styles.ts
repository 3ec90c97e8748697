import type { CSSProperties } from "react";
import { palette } from "../shared/palette";

export function chipStyle(selected: boolean): CSSProperties {
  return selected
    ? { border: `1px solid ${palette.secondary}`, background: palette.secondaryContainer, color: palette.onSecondaryContainer, borderRadius: 999, padding: "4px 12px", fontSize: 13, cursor: "pointer" }
    : { border: `1px solid ${palette.outlineVariant}`, background: palette.surfaceContainerHigh, color: palette.onSurfaceVariant, borderRadius: 999, padding: "4px 12px", fontSize: 13, cursor: "pointer" };
}

export const inputStyle: CSSProperties = {
  boxSizing: "border-box",
  background: palette.surfaceContainerLow,
  borderRadius: 8,
  padding: "4px 8px",
  fontSize: "0.85rem",
  border: `1px solid ${palette.outlineVariant}`,
  color: palette.onSurface,
  outline: "none",
};

/**
 * A text field that fills its row. Border-box, so that its padding and border stay
 * inside the card (a full width on a content-box field would stick out).
 */
export const fieldStyle: CSSProperties = {
  boxSizing: "border-box",
  width: "100%",
  border: `1px solid ${palette.outlineVariant}`,
  borderRadius: 8,
  padding: "8px 10px",
  fontSize: 14,
  background: palette.surfaceContainerLow,
  color: palette.onSurface,
  outline: "none",
};
