// Chunks in memory: insertion-ordered with least-recently-used eviction. Pinned keys
// (chunks with unsaved edits, or held by a running realization) are never evicted.
import type { Chunk } from "./mapColor";

export const STORE_CAPACITY = 20000;

export class ChunkStore {
  private map = new Map<string, Chunk>();
  private pinned = new Map<string, number>();
  constructor(public capacity = STORE_CAPACITY) {}

  get size(): number {
    return this.map.size;
  }
  has(key: string): boolean {
    return this.map.has(key);
  }
  /** Reads and moves the key to the most recent end. */
  get(key: string): Chunk | undefined {
    const c = this.map.get(key);
    if (c) {
      this.map.delete(key);
      this.map.set(key, c);
    }
    return c;
  }
  /** Reads without touching the order (drawing, window building). */
  peek(key: string): Chunk | undefined {
    return this.map.get(key);
  }
  set(key: string, chunk: Chunk): void {
    this.map.delete(key);
    this.map.set(key, chunk);
  }
  keys(): IterableIterator<string> {
    return this.map.keys();
  }
  entries(): IterableIterator<[string, Chunk]> {
    return this.map.entries();
  }
  /** Pins are counted, so that the dirty set and a realization can hold a key each. */
  pin(key: string): void {
    this.pinned.set(key, (this.pinned.get(key) ?? 0) + 1);
  }
  unpin(key: string): void {
    const n = this.pinned.get(key) ?? 0;
    if (n <= 1) this.pinned.delete(key);
    else this.pinned.set(key, n - 1);
  }
  isPinned(key: string): boolean {
    return this.pinned.has(key);
  }
  evict(): void {
    if (this.map.size <= this.capacity) return;
    for (const key of this.map.keys()) {
      if (this.map.size <= this.capacity) break;
      if (!this.pinned.has(key)) this.map.delete(key);
    }
  }
}
