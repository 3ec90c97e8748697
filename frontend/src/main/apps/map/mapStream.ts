// Loads known chunks on demand in batches of 256, with a back-off of 1 to 5 seconds
// after failures; a key is never fetched twice at once.
import type { ChunkBatch } from "../../api/mapApi";
import type { ChunkStore } from "./chunkStore";
import { CELLS, chunkKey, type Chunk } from "./mapColor";

export const BATCH = 256;

export interface StreamDeps {
  store: () => ChunkStore;
  known: Set<string>;
  fetch: (coords: [number, number][]) => Promise<ChunkBatch | null>;
  now?: () => number;
}

export function decodeBase64(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** The chunks of a batch answer, in request order; absent ones add no bytes. */
export function decodeBatch(coords: [number, number][], batch: ChunkBatch): [string, Chunk][] {
  const bytes = decodeBase64(batch.data_b64);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out: [string, Chunk][] = [];
  let at = 0;
  coords.forEach(([cx, cy], k) => {
    if (!batch.present[k]) return;
    if (at + CELLS * 3 > bytes.length) throw new Error("chunk batch shorter than its present list");
    const heights = new Int16Array(CELLS);
    for (let i = 0; i < CELLS; i++) heights[i] = view.getInt16(at + i * 2, true);
    const overlay = bytes.slice(at + CELLS * 2, at + CELLS * 3);
    at += CELLS * 3;
    out.push([chunkKey(cx, cy), { heights, overlay }]);
  });
  return out;
}

export interface Streamer {
  ensureChunks(coords: [number, number][]): Promise<boolean>;
}

export function createStreamer(deps: StreamDeps): Streamer {
  const now = deps.now ?? Date.now;
  const fetching = new Set<string>();
  let failures = 0;
  let retryAt = 0;

  async function fetchBatch(coords: [number, number][]): Promise<boolean> {
    try {
      const batch = await deps.fetch(coords);
      if (!batch) throw null;
      const store = deps.store();
      for (const [key, chunk] of decodeBatch(coords, batch)) store.set(key, chunk);
      failures = 0;
      return true;
    } catch (e) {
      if (e !== null) console.error("[mapStream] fetchBatch failed:", e);
      failures++;
      retryAt = now() + Math.min(failures, 5) * 1000;
      return false;
    } finally {
      for (const [cx, cy] of coords) fetching.delete(chunkKey(cx, cy));
    }
  }

  return {
    async ensureChunks(coords) {
      if (now() < retryAt) return false;
      const store = deps.store();
      const want: [number, number][] = [];
      for (const [cx, cy] of coords) {
        const key = chunkKey(cx, cy);
        if (!deps.known.has(key) || store.has(key) || fetching.has(key)) continue;
        fetching.add(key);
        want.push([cx, cy]);
      }
      if (want.length === 0) return true;
      const batches: [number, number][][] = [];
      for (let i = 0; i < want.length; i += BATCH) batches.push(want.slice(i, i + BATCH));
      const results = await Promise.all(batches.map(fetchBatch));
      deps.store().evict();
      return results.every(Boolean);
    },
  };
}
