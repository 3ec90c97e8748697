// Map hot paths against floors: interpretation of one chunk window against plain
// Float32Array passes with eight-neighbour reads over the same 84 × 84 cells, and the
// shading of one chunk tile against a loop that writes the same 4096 bytes from the
// lookup table.
import { it } from "vitest";
import { ChunkStore } from "../src/main/apps/map/chunkStore";
import { ColorTable } from "../src/main/apps/map/lookup";
import { chunkKey, newChunk } from "../src/main/apps/map/mapColor";
import { buildWindow, interpret, PASSES, readStyle, WIN } from "../src/main/apps/map/terrain";
import { renderTile } from "../src/main/apps/map/tile";

function best(runs: number, reps: number, f: () => void): number {
  let b = Infinity;
  for (let r = 0; r < runs; r++) {
    const t = performance.now();
    for (let i = 0; i < reps; i++) f();
    b = Math.min(b, (performance.now() - t) / reps);
  }
  return b;
}

let sink = 0;

it("interpretation of one chunk window", () => {
  const store = new ChunkStore();
  for (let cy = -1; cy <= 1; cy++)
    for (let cx = -1; cx <= 1; cx++) {
      const c = newChunk();
      for (let i = 0; i < 1024; i++) {
        c.heights[i] = Math.round(30 + 30 * Math.sin((cx * 32 + (i % 32)) / 9) * Math.cos((cy * 32 + (i >> 5)) / 7));
        c.overlay[i] = (i >> 7) % 8;
      }
      store.set(chunkKey(cx, cy), c);
    }
  const style = readStyle(null);
  const win = buildWindow(store, 0, 0);
  const t = best(5, 40, () => {
    sink += interpret(win, 0, 0, 1, 12345, style)[0];
  });
  const N = WIN * WIN;
  const a = new Float32Array(N);
  const b = new Float32Array(N);
  a.set(win.heights);
  const floor = best(5, 40, () => {
    let src = a, dst = b;
    for (let p = 0; p < PASSES; p++) {
      for (let y = 1; y < WIN - 1; y++)
        for (let x = 1; x < WIN - 1; x++) {
          const i = y * WIN + x;
          dst[i] = (src[i] + src[i - 1] + src[i + 1] + src[i - WIN] + src[i + WIN] + src[i - WIN - 1] + src[i - WIN + 1] + src[i + WIN - 1] + src[i + WIN + 1]) * 0.111;
        }
      [src, dst] = [dst, src];
    }
    sink += src[100];
  });
  console.log(`interpret window: ${t.toFixed(3)} ms; floor (${PASSES} eight-neighbour passes over ${WIN}×${WIN}): ${floor.toFixed(3)} ms; ratio ${(t / floor).toFixed(2)} (goal ≤ 3)`);
});

it("tile shading of one chunk", () => {
  const c = newChunk();
  for (let i = 0; i < 1024; i++) {
    c.heights[i] = (i * 13) % 90 - 10;
    c.overlay[i] = i % 3;
  }
  const table = new ColorTable([], 1);
  const out = new Uint8ClampedArray(4096);
  const t = best(5, 2000, () => {
    renderTile(c, c, c, table, out);
    sink += out[7];
  });
  const floor = best(5, 2000, () => {
    for (let i = 0; i < 1024; i++) {
      const row = table.row(c.overlay[i]);
      const k = table.index(c.heights[i]) * 3;
      out[i * 4] = row[k];
      out[i * 4 + 1] = row[k + 1];
      out[i * 4 + 2] = row[k + 2];
      out[i * 4 + 3] = 255;
    }
    sink += out[9];
  });
  console.log(`tile shading: ${(t * 1000).toFixed(2)} µs; floor (4096 bytes from the lookup table): ${(floor * 1000).toFixed(2)} µs; ratio ${(t / floor).toFixed(2)} (goal ≤ 2)`);
  console.log(`(checksum ${sink.toFixed(0)})`);
});
