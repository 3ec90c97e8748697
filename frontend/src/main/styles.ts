import type { CSSProperties } from "react";
import { palette } from "../shared/palette";

export function chipStyle(selected: boolean): CSSProperties {
  return selected
    ? { border: `1px solid ${palette.secondary}`, background: palette.secondaryContainer, color: palette.onSecondaryContainer, borderRadius: 999, padding: "4px 12px", fontSize: 13, cursor: "pointer" }
    : { border: `1px solid ${palette.outlineVariant}`, background: palette.surfaceContainerHigh, color: palette.onSurfaceVariant, borderRadius: 999, padding: "4px 12px", fontSize: 13, cursor: "pointer" };
}

export const inputStyle: CSSProperties = {
  background: palette.surfaceContainerLow,
  borderRadius: 8,
  padding: "4px 8px",
  fontSize: "0.85rem",
  border: `1px solid ${palette.outlineVariant}`,
  color: palette.onSurface,
  outline: "none",
};
