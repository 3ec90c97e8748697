// Geometry of map data and the one rule that turns a cell's height and brush into a
// colour. Shared by the 2D tiles, the overview blocks, the terrain and the 3D view.
import { BANDS, BLEND, BUILTIN_BRUSHES, type Brush } from "./tables";

export const CHUNK = 32;
export const CELLS = 1024;
export const EMPTY_HEIGHT = -8;
export const MIN_HEIGHT = -32767;
export const MAX_HEIGHT = 32767;
export const FIRST_CUSTOM_SLOT = 9;
/** The back-end stores no chunk coordinate outside this range. */
export const CHUNK_COORD_MIN = -67108864;
export const CHUNK_COORD_MAX = 67108863;

export interface Chunk {
  heights: Int16Array;
  overlay: Uint8Array;
}

export function newChunk(): Chunk {
  return { heights: new Int16Array(CELLS).fill(EMPTY_HEIGHT), overlay: new Uint8Array(CELLS) };
}

export function copyChunk(c: Chunk): Chunk {
  return { heights: c.heights.slice(), overlay: c.overlay.slice() };
}

export const chunkKey = (cx: number, cy: number): string => `${cx},${cy}`;

export function parseKey(key: string): [number, number] {
  const i = key.indexOf(",");
  return [Number(key.slice(0, i)), Number(key.slice(i + 1))];
}

export const chunkInRange = (cx: number, cy: number): boolean =>
  cx >= CHUNK_COORD_MIN && cx <= CHUNK_COORD_MAX && cy >= CHUNK_COORD_MIN && cy <= CHUNK_COORD_MAX;

/** The chunk of a cell and the cell's place in it (always 0..31, also left of or above 0). */
export function splitCell(x: number, y: number): { cx: number; cy: number; lx: number; ly: number } {
  const cx = Math.floor(x / CHUNK);
  const cy = Math.floor(y / CHUNK);
  return { cx, cy, lx: x - cx * CHUNK, ly: y - cy * CHUNK };
}

export const clampHeight = (h: number): number => Math.max(MIN_HEIGHT, Math.min(MAX_HEIGHT, h));

/** Halves go toward positive infinity. */
export const roundHalfUp = (v: number): number => Math.floor(v + 0.5);

export function colorLevel(h: number, hypso: number): number {
  const s = hypso > 0 ? hypso : 1;
  return Math.max(-128, Math.min(127, roundHalfUp(h / s)));
}

function bandOfLevel(level: number): string {
  let color = BANDS[0][1];
  for (const [from, c] of BANDS) if (from <= level) color = c;
  return color;
}

export const bandColor = (h: number, hypso: number): string => bandOfLevel(colorLevel(h, hypso));

export function hexToRgb(hex: string): [number, number, number] {
  const n = parseInt(hex.slice(1, 7), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function rgbToHex(r: number, g: number, b: number): string {
  return "#" + [r, g, b].map((v) => v.toString(16).padStart(2, "0")).join("");
}

export function findBrush(slot: number, palette: readonly Brush[]): Brush | undefined {
  return BUILTIN_BRUSHES.find((b) => b.slot === slot) ?? palette.find((b) => b.slot === slot);
}

export function cellColor(h: number, slot: number, palette: readonly Brush[], hypso: number): string {
  const level = colorLevel(h, hypso);
  const band = bandOfLevel(level);
  const brush = slot > 0 ? findBrush(slot, palette) : undefined;
  if (!brush) return band;
  if (level <= BLEND.brushUpTo) return brush.color;
  if (level >= BLEND.bandFrom) return band;
  const t = (level - BLEND.brushUpTo) / (BLEND.bandFrom - BLEND.brushUpTo);
  const a = hexToRgb(brush.color);
  const b = hexToRgb(band);
  return rgbToHex(...(a.map((v, i) => roundHalfUp(v + (b[i] - v) * t)) as [number, number, number]));
}
