// One chunk as a 32 × 32 RGBA image with relief and contour shading.
import { CHUNK, type Chunk } from "./mapColor";
import type { ColorTable } from "./lookup";

const rows: (Uint8Array | undefined)[] = new Array(256);

export function renderTile(chunk: Chunk, right: Chunk | undefined, down: Chunk | undefined, table: ColorTable, out: Uint8ClampedArray<ArrayBuffer> = new Uint8ClampedArray(CHUNK * CHUNK * 4)): Uint8ClampedArray<ArrayBuffer> {
  const hypso = table.hypso > 0 ? table.hypso : 1;
  const interval = 16 * hypso;
  const { heights, overlay } = chunk;
  rows.fill(undefined);
  for (let y = 0; y < CHUNK; y++) {
    for (let x = 0; x < CHUNK; x++) {
      const i = y * CHUNK + x;
      const h = heights[i];
      const slot = overlay[i];
      const row = rows[slot] ?? (rows[slot] = table.row(slot));
      let level = Math.floor(h / hypso + 0.5);
      level = level < -128 ? 0 : level > 127 ? 765 : (level + 128) * 3;
      let r = row[level], g = row[level + 1], b = row[level + 2];
      if (h >= 0) {
        const hr = x < CHUNK - 1 ? heights[i + 1] : right ? right.heights[y * CHUNK] : h;
        const hd = y < CHUNK - 1 ? heights[i + CHUNK] : down ? down.heights[x] : h;
        const s = (h - hr + (h - hd)) / hypso;
        let f = 1 + (s > 3.6 ? 0.18 : s < -3.6 ? -0.18 : 0.05 * s);
        if (h >= 1) {
          const band = Math.floor(h / interval);
          if (band !== Math.floor(hr / interval) || band !== Math.floor(hd / interval)) f *= 0.88;
        }
        if (f !== 1) {
          r = Math.floor(r * f + 0.5);
          g = Math.floor(g * f + 0.5);
          b = Math.floor(b * f + 0.5);
        }
      }
      const o = i * 4;
      out[o] = r; // Uint8ClampedArray clamps to 0..255
      out[o + 1] = g;
      out[o + 2] = b;
      out[o + 3] = 255;
    }
  }
  return out;
}
