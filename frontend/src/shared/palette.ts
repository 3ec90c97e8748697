// The paper-journal palette for inline styles; the stylesheet holds the same values
// as --j-* custom properties (two entries differ on purpose: background, elev2).
export const palette = {
  surface: "#fffdf6",
  surfaceDim: "#e8e0cd",
  surfaceBright: "#ffffff",
  surfaceContainerLowest: "#ffffff",
  surfaceContainerLow: "#fcf6e8",
  surfaceContainer: "#f8efd9",
  surfaceContainerHigh: "#f3e8cd",
  surfaceContainerHighest: "#ece0bf",
  surfaceVariant: "#efe5c9",
  background: "#fffdf6",
  onSurface: "#2b333c",
  onSurfaceVariant: "#5c6874",
  primary: "#6b7d8e",
  primaryContainer: "#fcf6e8",
  primaryFixed: "#e2e8ee",
  secondary: "#5d7fa3",
  secondaryContainer: "#d8ecfa",
  onSecondaryContainer: "#2f6d9e",
  onSecondaryFixed: "#1e3a52",
  onSecondaryFixedVariant: "#46688a",
  tertiary: "#2f7cb6",
  tertiaryContainer: "#e9f4fc",
  tertiaryFixed: "#c9e5f8",
  tertiaryFixedDim: "#4fa8de",
  outline: "#8fa0ad",
  outlineVariant: "#e6dfcd",
  radiusSm: 2,
  radiusLg: 4,
  radiusXl: 8,
  radiusFull: 12,
  font: '"PingFang SC", "Microsoft YaHei", "Segoe UI", -apple-system, "Noto Sans CJK SC", sans-serif',
  ease: "cubic-bezier(.32, .72, 0, 1)",
  elev2: "0 4px 16px rgba(74, 63, 53, 0.12)",
} as const;

/** Colours of schedule blocks, in order. */
export const scheduleColors = [
  "#c9a892", "#b8c4a8", "#d9b8a5", "#a8b8c4", "#d4c49a",
  "#c4a8b4", "#9db4a5", "#d9c2b0", "#b0a8c4", "#c4b49a",
] as const;
