// The scale bar of the 2D view: a round distance whose length fits 44..160 px.
import { M } from "./tables";

const CANDIDATES_KM = [0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.5, 1, 5, 10, 50, 100, 500, 1000, 5000];
const MAX_PX = 160;
const MIN_PX = 44;

export function distanceText(km: number): string {
  if (km < 1) return `${Math.round(km * 1000)}${M.unitM}`;
  if (Number.isInteger(km)) return `${km}${M.unitKm}`;
  return `${km.toFixed(1)}${M.unitKm}`;
}

/** null when hidden; else the label, the bracket width and the cell-size line. */
export function scaleBar(scale: number, cellKm: number): { label: string; width: number; cell: string } | null {
  if (!(scale > 0) || !(cellKm > 0)) return null;
  const px = (km: number) => (km / cellKm) * scale;
  let pick = CANDIDATES_KM[0];
  for (const km of CANDIDATES_KM) if (px(km) <= MAX_PX) pick = km;
  const len = px(pick);
  if (len < MIN_PX && px(5000) < MIN_PX) return null;
  return { label: distanceText(pick), width: Math.max(MIN_PX, Math.min(MAX_PX, len)), cell: M.cellIs + distanceText(cellKm) };
}
