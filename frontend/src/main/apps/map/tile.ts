// One chunk as a 32 × 32 RGBA image with relief and contour shading.
import { CHUNK, type Chunk } from "./mapColor";
import type { ColorTable } from "./lookup";

export function renderTile(chunk: Chunk, right: Chunk | undefined, down: Chunk | undefined, table: ColorTable, out: Uint8ClampedArray<ArrayBuffer> = new Uint8ClampedArray(CHUNK * CHUNK * 4)): Uint8ClampedArray<ArrayBuffer> {
  const hypso = table.hypso > 0 ? table.hypso : 1;
  const interval = 16 * hypso;
  const { heights, overlay } = chunk;
  for (let y = 0; y < CHUNK; y++) {
    for (let x = 0; x < CHUNK; x++) {
      const i = y * CHUNK + x;
      const h = heights[i];
      const row = table.row(overlay[i]);
      const c = table.index(h) * 3;
      let r = row[c], g = row[c + 1], b = row[c + 2];
      const hr = x < CHUNK - 1 ? heights[i + 1] : right ? right.heights[y * CHUNK] : h;
      const hd = y < CHUNK - 1 ? heights[i + CHUNK] : down ? down.heights[x] : h;
      let f = 1;
      if (h >= 0) {
        const s = (h - hr + (h - hd)) / hypso;
        f *= 1 + Math.max(-0.18, Math.min(0.18, 0.05 * s));
      }
      if (h >= 1) {
        const band = Math.floor(h / interval);
        if (band !== Math.floor(hr / interval) || band !== Math.floor(hd / interval)) f *= 0.88;
      }
      if (f !== 1) {
        r = Math.floor(r * f + 0.5);
        g = Math.floor(g * f + 0.5);
        b = Math.floor(b * f + 0.5);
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
