// Runs a realization for the editor: one grid on one worker for a small map (one undo
// step), or tiles of 8 × 8 chunks on a pool of workers for a large one (after a
// back-end backup; undone by restoring it). Nothing is written unless the whole run
// succeeds, and no chunk is written that the run has not seen.
import { fill } from "../../texts";
import { CELLS, CHUNK, chunkInRange, chunkKey, EMPTY_HEIGHT, parseKey, type Chunk } from "./mapColor";
import type { MapModel } from "./model";
import { stageSpan, tierParams } from "./realize";
import type { RealizeReply, RealizeRequest } from "./realizeProtocol";
import { M, type RealizeParams } from "./tables";
import { POOL_SIZE_DEFAULT } from "./workers";

export const TILE = 8;
export const TILE_BORDER = 16;
export const TILE_CELLS = TILE * CHUNK + 2 * TILE_BORDER; // 288
export const STREAM_THRESHOLD = 16000;
export const STREAM_BATCH_TILES = 100;
/** Above this many cells on a side the domain goes through the tiled path. */
export const GRID_MAX_CELLS = 4096;

export interface RealizeWorker {
  onmessage: ((e: MessageEvent<RealizeReply>) => void) | null;
  onerror: ((e: ErrorEvent) => void) | null;
  postMessage(m: RealizeRequest, transfer: Transferable[]): void;
  terminate(): void;
}

export interface RealizeHost {
  model: MapModel;
  makeWorker: () => RealizeWorker | null;
  poolSize?: number;
  streamThreshold?: number;
  batchTiles?: number;
  /** Waits between attempts to load missing chunks (the streamer backs off up to 5 s). */
  wait?: (ms: number) => Promise<void>;
  report: (label: string, progress: number) => void;
}

export type RunOutcome = { state: "done"; tiled: boolean } | { state: "empty" };

const LOAD_ATTEMPTS = 5;
const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Runs one grid on a worker; rejects on an error reply or a worker failure. */
export function runOnWorker(worker: RealizeWorker, heights: Float32Array, width: number, height: number, params: RealizeParams, onProgress: (p: number, stage: string) => void): Promise<Int16Array> {
  return new Promise((resolve, reject) => {
    worker.onmessage = (e) => {
      const m = e.data;
      if (m.type === "progress") {
        const s = stageSpan(m.stage);
        onProgress(s.start + m.frac * s.span, s.label);
      } else if (m.type === "done") resolve(m.heights);
      else reject(new Error(m.message));
    };
    worker.onerror = (e) => reject(new Error(e.message || "worker failed"));
    worker.postMessage({ heights, width, height, params }, [heights.buffer]);
  });
}

function withNeighbours(keys: Iterable<string>): Set<string> {
  const out = new Set<string>();
  for (const k of keys) {
    const [cx, cy] = parseKey(k);
    for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) if (chunkInRange(cx + dx, cy + dy)) out.add(chunkKey(cx + dx, cy + dy));
  }
  return out;
}

/**
 * Makes sure every known chunk of `keys` is in the store and pins them there, asking
 * again after the streamer's back-off. Answers the pinned keys, or throws (then
 * nothing stays pinned).
 */
async function loadAndPin(host: RealizeHost, keys: Iterable<string>): Promise<string[]> {
  const m = host.model;
  const known = [...keys].filter((k) => m.known.has(k));
  for (const k of known) m.store.pin(k);
  const wait = host.wait ?? sleep;
  for (let attempt = 0; ; attempt++) {
    const missing = known.filter((k) => !m.store.has(k));
    if (missing.length === 0) return known;
    if (attempt === LOAD_ATTEMPTS) {
      for (const k of known) m.store.unpin(k);
      throw new Error(`${missing.length} chunks could not be loaded`);
    }
    if (attempt > 0) await wait(Math.min(attempt, 5) * 1000 + 50);
    await m.ensureChunks(missing.map(parseKey));
  }
}

function bbox(keys: Iterable<string>): [number, number, number, number] {
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const k of keys) {
    const [cx, cy] = parseKey(k);
    x0 = Math.min(x0, cx);
    y0 = Math.min(y0, cy);
    x1 = Math.max(x1, cx);
    y1 = Math.max(y1, cy);
  }
  return [x0, y0, x1, y1];
}

/** Copies the chunks of the store into a grid whose top-left cell is (ox, oy); empty elsewhere. */
function fillGrid(m: MapModel, ox: number, oy: number, w: number, h: number): Float32Array {
  const g = new Float32Array(w * h).fill(EMPTY_HEIGHT);
  for (let cy = Math.floor(oy / CHUNK); cy <= Math.floor((oy + h - 1) / CHUNK); cy++) {
    for (let cx = Math.floor(ox / CHUNK); cx <= Math.floor((ox + w - 1) / CHUNK); cx++) {
      const c = m.store.peek(chunkKey(cx, cy));
      if (!c) continue;
      for (let ly = 0; ly < CHUNK; ly++) {
        const gy = cy * CHUNK + ly - oy;
        if (gy < 0 || gy >= h) continue;
        for (let lx = 0; lx < CHUNK; lx++) {
          const gx = cx * CHUNK + lx - ox;
          if (gx >= 0 && gx < w) g[gy * w + gx] = c.heights[ly * CHUNK + lx];
        }
      }
    }
  }
  return g;
}

/** The new heights of chunk (cx, cy) out of a result grid, when any differs from now. */
function changedChunk(m: MapModel, out: Int16Array, ox: number, oy: number, w: number, cx: number, cy: number): Int16Array | null {
  const cur = m.store.peek(chunkKey(cx, cy));
  const next = new Int16Array(CELLS);
  let changed = false;
  for (let ly = 0; ly < CHUNK; ly++) {
    const row = (cy * CHUNK + ly - oy) * w + cx * CHUNK - ox;
    for (let lx = 0; lx < CHUNK; lx++) {
      const v = out[row + lx];
      next[ly * CHUNK + lx] = v;
      if (v !== (cur ? cur.heights[ly * CHUNK + lx] : EMPTY_HEIGHT)) changed = true;
    }
  }
  return changed ? next : null;
}

export async function realizeMap(host: RealizeHost, tier: string): Promise<RunOutcome> {
  const m = host.model;
  const params = tierParams(tier);
  if (!m.large) {
    const domain = withNeighbours(m.store.keys());
    if (domain.size === 0) return { state: "empty" };
    const [x0, y0, x1, y1] = bbox(domain);
    if ((x1 - x0 + 1) * CHUNK <= GRID_MAX_CELLS && (y1 - y0 + 1) * CHUNK <= GRID_MAX_CELLS) return realizeGrid(host, params, domain, [x0, y0, x1, y1]);
  }
  return realizeTiled(host, params);
}

async function realizeGrid(host: RealizeHost, params: RealizeParams, domain: Set<string>, [x0, y0, x1, y1]: number[]): Promise<RunOutcome> {
  const m = host.model;
  host.report(M.rPreparing, 0);
  const pinned = await loadAndPin(host, domain);
  const w = (x1 - x0 + 1) * CHUNK;
  const h = (y1 - y0 + 1) * CHUNK;
  const ox = x0 * CHUNK;
  const oy = y0 * CHUNK;
  let grid: Float32Array;
  try {
    grid = fillGrid(m, ox, oy, w, h);
  } finally {
    for (const k of pinned) m.store.unpin(k);
  }
  const worker = host.makeWorker();
  if (!worker) throw new Error("no realization worker");
  let out: Int16Array;
  try {
    out = await runOnWorker(worker, grid, w, h, params, (p, label) => host.report(label, p));
  } finally {
    worker.terminate();
  }
  const changes = new Map<string, Int16Array>();
  for (const k of domain) {
    const [cx, cy] = parseKey(k);
    const next = changedChunk(m, out, ox, oy, w, cx, cy);
    if (next) changes.set(k, next);
  }
  m.beginStroke();
  for (const k of changes.keys()) m.touchForUndo(k);
  for (const [k, heights] of changes) {
    const [cx, cy] = parseKey(k);
    m.ensureChunk(cx, cy).heights.set(heights);
  }
  m.endStroke();
  if (changes.size) m.commitBulkEdit(changes.keys());
  await m.flushSave();
  host.report("", 1);
  return { state: "done", tiled: false };
}

async function realizeTiled(host: RealizeHost, params: RealizeParams): Promise<RunOutcome> {
  const m = host.model;
  await m.flushSave();
  host.report(M.rBackup, 0);
  if ((await m.api.realizeBackupCreate(m.mapId)) == null) {
    host.report(M.rBackupFail, 1);
    throw new Error(M.rBackupFailLog);
  }
  const domain = withNeighbours(m.known);
  const tileSet = new Map<string, [number, number]>();
  for (const k of domain) {
    const [cx, cy] = parseKey(k);
    const t: [number, number] = [Math.floor(cx / TILE), Math.floor(cy / TILE)];
    tileSet.set(`${t[0]},${t[1]}`, t);
  }
  const tiles = [...tileSet.values()];
  if (tiles.length === 0) return { state: "empty" };
  host.report(M.rLoadingArea, 0.03);
  const streaming = domain.size > (host.streamThreshold ?? STREAM_THRESHOLD);
  // Results stay here, out of the store's eviction, until every tile is done.
  const results = new Map<string, Chunk>();
  let finished = 0;
  const running = new Map<number, number>();
  const report = () => {
    let sum = finished;
    for (const p of running.values()) sum += p;
    host.report(fill(M.rProcessing, { finished, tiles: tiles.length }), 0.05 + (sum / tiles.length) * 0.95);
  };
  const workers: RealizeWorker[] = [];
  let held: string[] = streaming ? [] : await loadAndPin(host, domain);
  try {
    const n = Math.min(host.poolSize ?? POOL_SIZE_DEFAULT(), tiles.length);
    for (let i = 0; i < n; i++) {
      const w = host.makeWorker();
      if (!w) throw new Error("no realization worker");
      workers.push(w);
    }
    const batchSize = streaming ? (host.batchTiles ?? STREAM_BATCH_TILES) : tiles.length;
    for (let b = 0; b < tiles.length; b += batchSize) {
      const batch = tiles.slice(b, b + batchSize);
      if (streaming) {
        const want = new Set<string>();
        for (const [tx, ty] of batch)
          for (let cy = ty * TILE - 1; cy <= ty * TILE + TILE; cy++)
            for (let cx = tx * TILE - 1; cx <= tx * TILE + TILE; cx++) if (domain.has(chunkKey(cx, cy))) want.add(chunkKey(cx, cy));
        held = await loadAndPin(host, want);
      }
      let next = 0;
      await Promise.all(
        workers.map(async (worker, wi) => {
          while (next < batch.length) {
            const [tx, ty] = batch[next++];
            const ox = tx * TILE * CHUNK - TILE_BORDER;
            const oy = ty * TILE * CHUNK - TILE_BORDER;
            const grid = fillGrid(m, ox, oy, TILE_CELLS, TILE_CELLS);
            running.set(wi, 0);
            const out = await runOnWorker(worker, grid, TILE_CELLS, TILE_CELLS, params, (p) => {
              running.set(wi, p);
              report();
            });
            running.delete(wi);
            for (let cy = ty * TILE; cy < ty * TILE + TILE; cy++) {
              for (let cx = tx * TILE; cx < tx * TILE + TILE; cx++) {
                const key = chunkKey(cx, cy);
                if (!domain.has(key)) continue;
                const heights = changedChunk(m, out, ox, oy, TILE_CELLS, cx, cy);
                if (!heights) continue;
                const cur = m.store.peek(key);
                results.set(key, { heights, overlay: cur ? cur.overlay.slice() : new Uint8Array(CELLS) });
              }
            }
            finished++;
            report();
          }
        }),
      );
      if (streaming) {
        for (const k of held) m.store.unpin(k);
        held = [];
        m.store.evict();
      }
    }
  } finally {
    for (const w of workers) w.terminate();
    for (const k of held) m.store.unpin(k);
  }
  if (results.size === 0) return { state: "empty" };
  for (const [k, c] of results) m.store.set(k, c);
  m.commitBulkEdit(results.keys());
  await m.flushSave();
  host.report("", 1);
  return { state: "done", tiled: true };
}
