// The canvas grid: a spacing of at least 45 screen pixels, and half that spacing
// fading in as the view zooms toward the next level.
const MIN_PX = 45;

export interface GridLevel {
  spacing: number;
  alpha: number;
}

export function gridLevels(scale: number): [GridLevel, GridLevel] {
  const spacing = 100 * 2 ** Math.ceil(Math.log2(MIN_PX / (100 * scale)));
  const m = Math.min(1, Math.max(0, (spacing * scale - MIN_PX) / MIN_PX));
  return [
    { spacing, alpha: 1 - m },
    { spacing: spacing / 2, alpha: m },
  ];
}

export interface GridLine {
  at: number;
  major: boolean;
}

/** Lines of one spacing covering the world range [from, to]; every fifth is major. */
export function gridLines(spacing: number, from: number, to: number): GridLine[] {
  const out: GridLine[] = [];
  for (let i = Math.ceil(from / spacing); i * spacing <= to; i++) out.push({ at: i * spacing, major: i % 5 === 0 });
  return out;
}

export const GRID_MAJOR = "#2c2c2c";
export const GRID_MINOR = "#252525";
