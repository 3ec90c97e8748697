// Interpreted fields per chunk for the 3D view: asks the pool for missing ones,
// announces new ones in batches every 120 ms, and drops what stale data produced.
import type { ChunkStore } from "./chunkStore";
import { chunkKey, parseKey } from "./mapColor";
import { InterpretPool, type WorkerLike } from "./interpretPool";
import { buildWindow } from "./terrain";
import type { TerrainStyle } from "./tables";
import { makeInterpretWorker } from "./workers";

export const FIELD_MAX = 6000;
const BATCH_MS = 120;

export class FieldCache {
  private fields = new Map<string, Float32Array>();
  private ready = new Set<string>();
  private readyTimer: ReturnType<typeof setTimeout> | null = null;
  private listeners = new Set<(keys: string[]) => void>();
  private pool: InterpretPool;
  private store: ChunkStore | null = null;
  private hypso = 1;
  private seed = 0;
  private style: TerrainStyle | null = null;
  private keys = new Set<string>();

  constructor(makeWorker: () => WorkerLike | null = makeInterpretWorker, size?: number) {
    this.pool = new InterpretPool({
      size,
      makeWorker,
      request: (key, id) => {
        const [cx, cy] = parseKey(key);
        if (!this.store?.has(key) || !this.style) return null;
        const w = buildWindow(this.store, cx, cy);
        return { id, cx, cy, heights: w.heights, overlay: w.overlay, hypso: this.hypso, seed: this.seed, style: this.style };
      },
      deliver: (key, field) => this.deliver(key, field),
    });
  }

  setSource(store: ChunkStore, hypso: number, seed: number, style: TerrainStyle): void {
    if (store !== this.store || hypso !== this.hypso || seed !== this.seed || !this.style || !sameStyle(style, this.style)) {
      this.store = store;
      this.hypso = hypso;
      this.seed = seed;
      this.style = style;
      this.invalidate("all");
      this.keys = new Set(store.keys());
      return;
    }
    if (store.size !== this.keys.size) {
      const now = new Set(store.keys());
      const changed = [...now].filter((k) => !this.keys.has(k)).concat([...this.keys].filter((k) => !now.has(k)));
      this.keys = now;
      this.invalidate(changed);
    }
  }

  get(cx: number, cy: number): Float32Array | null {
    if (!this.style || this.style.legacy) return null;
    const key = chunkKey(cx, cy);
    const f = this.fields.get(key);
    if (f) {
      this.fields.delete(key);
      this.fields.set(key, f);
      return f;
    }
    if (this.store?.has(key)) this.pool.enqueue(key);
    return null;
  }

  /** What the mesher should use: the field when ready, else the raw heights. */
  lookup(cx: number, cy: number): Float32Array | Int16Array | null {
    const c = this.store?.peek(chunkKey(cx, cy));
    if (!c) return null;
    if (this.style?.legacy) return c.heights;
    return this.get(cx, cy) ?? c.heights;
  }

  invalidate(keys: "all" | string[]): void {
    if (keys === "all") {
      this.fields.clear();
      this.pool.clear();
      this.ready.clear();
      if (this.readyTimer) clearTimeout(this.readyTimer);
      this.readyTimer = null;
      return;
    }
    const around = new Set<string>();
    for (const k of keys) {
      const [cx, cy] = parseKey(k);
      for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) around.add(chunkKey(cx + dx, cy + dy));
    }
    for (const k of around) {
      const had = this.fields.delete(k);
      this.pool.cancel(k);
      if (had && this.store?.has(k)) this.pool.enqueue(k);
    }
  }

  onReady(fn: (keys: string[]) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  dispose(): void {
    this.pool.dispose();
    this.listeners.clear();
    if (this.readyTimer) clearTimeout(this.readyTimer);
  }

  private deliver(key: string, field: Float32Array): void {
    this.fields.delete(key);
    this.fields.set(key, field);
    if (this.fields.size > FIELD_MAX) this.fields.delete(this.fields.keys().next().value!);
    this.ready.add(key);
    if (!this.readyTimer)
      this.readyTimer = setTimeout(() => {
        this.readyTimer = null;
        const batch = [...this.ready];
        this.ready.clear();
        for (const fn of this.listeners) fn(batch);
      }, BATCH_MS);
  }
}

function sameStyle(a: TerrainStyle, b: TerrainStyle): boolean {
  return (
    a.legacy === b.legacy &&
    a.despikeThreshold === b.despikeThreshold &&
    a.bandSize === b.bandSize &&
    a.peakSpacing === b.peakSpacing &&
    a.plateauSink === b.plateauSink &&
    a.cliffKeep === b.cliffKeep &&
    a.detailAmp === b.detailAmp &&
    a.quantize === b.quantize &&
    a.peakBoost[0] === b.peakBoost[0] &&
    a.peakBoost[1] === b.peakBoost[1] &&
    a.talusStep.grass === b.talusStep.grass &&
    a.talusStep.rock === b.talusStep.rock &&
    a.talusStep.swamp === b.talusStep.swamp
  );
}
