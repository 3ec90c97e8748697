// The brush tools at one addressed cell: which cells they reach and what they do there.
import { CHUNK, chunkInRange, chunkKey, clampHeight, splitCell } from "./mapColor";
import type { MapModel } from "./model";

export type Tool = "raise" | "lower" | "overlay" | "eraser" | "pin";

export interface BrushResult {
  /** Chunks changed for the first time in this application (already snapshotted). */
  touched: string[];
  /** Known chunks not loaded yet: left alone and to be requested. */
  skipped: [number, number][];
}

/** Cells of the round footprint, with their distance to the centre. */
export function footprint(size: number): [number, number, number][] {
  const r = Math.max(1, size);
  const out: [number, number, number][] = [];
  for (let dy = -r; dy <= r; dy++) for (let dx = -r; dx <= r; dx++) {
    const d = Math.sqrt(dx * dx + dy * dy);
    if (d <= r) out.push([dx, dy, d]);
  }
  return out;
}

export function applyTool(model: MapModel, tool: Tool, x: number, y: number, size: number, slot: number, seen: Set<string>): BrushResult {
  const res: BrushResult = { touched: [], skipped: [] };
  if (tool === "pin") return res;
  const r = Math.max(1, size);
  const skip = new Set<string>();
  for (const [dx, dy, d] of footprint(size)) {
    const { cx, cy, lx, ly } = splitCell(x + dx, y + dy);
    const key = chunkKey(cx, cy);
    if (skip.has(key)) continue;
    if (!chunkInRange(cx, cy)) {
      skip.add(key);
      continue;
    }
    if (!model.store.has(key) && model.known.has(key)) {
      skip.add(key);
      res.skipped.push([cx, cy]);
      continue;
    }
    if (!seen.has(key)) {
      model.touchForUndo(key);
      seen.add(key);
      res.touched.push(key);
    }
    const c = model.ensureChunk(cx, cy);
    const i = ly * CHUNK + lx;
    if (tool === "raise" || tool === "lower") {
      const amount = (tool === "raise" ? 3 : -3) * Math.max(0, 1 - (d / r) ** 2);
      c.heights[i] = clampHeight(Math.floor(c.heights[i] + amount + 0.5));
    } else if (tool === "overlay") {
      c.overlay[i] = slot;
      if (c.heights[i] < 1) c.heights[i] = 1;
    } else {
      c.overlay[i] = 0;
      c.heights[i] = -8;
    }
  }
  return res;
}
