import { afterEach, describe, expect, it, vi } from "vitest";
import { ChunkStore } from "./chunkStore";
import { FieldCache } from "./fieldCache";
import type { InterpretReply, InterpretRequest } from "./interpretProtocol";
import type { WorkerLike } from "./interpretPool";
import { InterpretPool } from "./interpretPool";
import { CHUNK, chunkKey, newChunk, type Chunk } from "./mapColor";
import { buildWindow, fnv1a, interpret, MARGIN, readStyle, WIN } from "./terrain";
import { STYLE_DEFAULTS } from "./tables";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const style = readStyle(null);

function storeOf(fill: (wx: number, wy: number) => [number, number], n = 3): ChunkStore {
  const s = new ChunkStore();
  for (let cy = -1; cy < n - 1; cy++)
    for (let cx = -1; cx < n - 1; cx++) {
      const c = newChunk();
      for (let i = 0; i < 1024; i++) {
        const [h, o] = fill(cx * CHUNK + (i % 32), cy * CHUNK + Math.floor(i / 32));
        c.heights[i] = h;
        c.overlay[i] = o;
      }
      s.set(chunkKey(cx, cy), c);
    }
  return s;
}
const field = (s: ChunkStore, st = style, hypso = 1) => interpret(buildWindow(s, 0, 0), 0, 0, hypso, 1234, st);

describe("interpretation", () => {
  it("an all-sea window comes back unchanged", () => {
    const s = storeOf((x, y) => [-((x * 7 + y * 3) % 40) - 1, 0]);
    const f = field(s);
    const c = s.peek("0,0")!;
    expect(Array.from(f)).toEqual(Array.from(c.heights));
  });

  it("land painted at 41 ends in 39..48 on a multiple of 0.5", () => {
    const f = field(storeOf(() => [41, 0]));
    for (const v of f) {
      expect(v).toBeGreaterThanOrEqual(39);
      expect(v).toBeLessThanOrEqual(48);
      expect((v * 2) % 1).toBe(0);
    }
    expect(new Set(f).size).toBeGreaterThan(1); // detail did something
  });

  it("a lone spike of 200 amid land at 20 takes its block's median", () => {
    const f = field(storeOf((x, y) => [x === 10 && y === 10 ? 200 : 20, 0]));
    expect(f[10 * 32 + 10]).toBeLessThanOrEqual(24);
    expect(f[10 * 32 + 10]).toBeGreaterThanOrEqual(15);
  });

  it("every land cell stays in its band range, whatever the slopes did (random maps)", () => {
    const noDespike = { ...style, despikeThreshold: 0 };
    for (let seed = 1; seed <= 6; seed++) {
      let r = seed * 7919;
      const rnd = () => ((r = (Math.imul(r, 1103515245) + 12345) >>> 0) / 4294967296);
      const blobs = Array.from({ length: 6 }, () => [rnd() * 96 - 32, rnd() * 96 - 32, 8 + rnd() * 20, rnd() * 90 - 20, Math.floor(rnd() * 9)]);
      const fill = (x: number, y: number): [number, number] => {
        let h = -8, o = 0;
        for (const [bx, by, rad, bh, bo] of blobs) if (Math.hypot(x - bx, y - by) < rad) [h, o] = [Math.round(bh), bo];
        return [h, o];
      };
      const s = storeOf(fill);
      for (const hypso of [1, 2]) {
        const f = field(s, noDespike, hypso);
        const c = s.peek("0,0")!;
        const bh = 8 * hypso;
        for (let i = 0; i < 1024; i++) {
          const h0 = c.heights[i];
          if (h0 <= 0) {
            expect(f[i]).toBe(h0);
            continue;
          }
          const B = Math.floor(h0 / bh);
          const lo = Math.max(B * bh - hypso, Math.min(h0, 0.5 * hypso));
          expect(f[i], `seed ${seed} cell ${i}`).toBeGreaterThanOrEqual(lo - 1e-6);
          if (h0 < 45 * hypso) expect(f[i]).toBeLessThanOrEqual(Math.max((B + 1) * bh, lo) + 1e-6);
        }
      }
    }
  });

  it("legacy style gives the raw heights", () => {
    const s = storeOf((x) => [x % 50, 1]);
    expect(Array.from(field(s, { ...style, legacy: true }))).toEqual(Array.from(s.peek("0,0")!.heights));
  });

  it("the window reads missing chunks as empty and places the chunk at 26..57", () => {
    const s = new ChunkStore();
    const c = newChunk();
    c.heights.fill(9);
    s.set("0,0", c);
    const w = buildWindow(s, 0, 0);
    expect([w.heights[0], w.heights[MARGIN * WIN + MARGIN], w.heights[(MARGIN + 31) * WIN + MARGIN + 31], w.heights[(MARGIN + 32) * WIN + MARGIN]]).toEqual([-8, 9, 9, -8]);
  });

  it("seed is the signed FNV-1a of the map id", () => {
    expect(fnv1a("")).toBe(0x811c9dc5 | 0);
    expect(fnv1a("a")).toBe(0xe40c292c | 0);
  });

  it("a malformed or partial style override falls back to the defaults per key", () => {
    expect(readStyle("{not json")).toEqual(STYLE_DEFAULTS);
    expect(readStyle("[1,2]")).toEqual(STYLE_DEFAULTS);
    const s = readStyle('{"peakSpacing": 40, "talusStep": {"rock": 9}, "bandSize": "x"}');
    expect([s.peakSpacing, s.talusStep, s.bandSize]).toEqual([16, { grass: 3, rock: 9, swamp: 1.5 }, 8]);
    vi.stubGlobal("localStorage", { getItem: () => { throw new Error("denied"); } });
    expect(readStyle()).toEqual(STYLE_DEFAULTS);
  });
});

/** A worker made of the real worker module, loaded with its own `self`; replies come late, in random order. */
async function moduleWorker(rnd: () => number): Promise<WorkerLike> {
  const scope: { onmessage: ((e: { data: InterpretRequest }) => void) | null; postMessage: (m: InterpretReply) => void } = { onmessage: null, postMessage: () => {} };
  vi.stubGlobal("self", scope);
  vi.resetModules();
  await import("./interpret.worker");
  vi.unstubAllGlobals();
  const w: WorkerLike = {
    onmessage: null,
    onerror: null,
    postMessage(req, transfer) {
      const copy = structuredClone(req, { transfer });
      setTimeout(() => {
        scope.postMessage = (reply) => {
          const back = structuredClone(reply, { transfer: reply.type === "done" ? [reply.field.buffer] : [] });
          setTimeout(() => w.onmessage?.({ data: back } as MessageEvent<InterpretReply>), rnd() * 3);
        };
        scope.onmessage!({ data: copy });
      }, rnd() * 3);
    },
    terminate() {},
  };
  return w;
}

describe("worker pool", () => {
  it("random maps through the pool (late, out-of-order replies, edits in flight) equal one single-threaded run", async () => {
    for (let round = 1; round <= 3; round++) {
      let r = round * 104729;
      const rnd = () => ((r = (Math.imul(r, 1664525) + 1013904223) >>> 0) / 4294967296);
      const workers: WorkerLike[] = [];
      for (let i = 0; i < 3; i++) workers.push(await moduleWorker(rnd)); // one at a time: each import sees its own `self`
      const cache = new FieldCache(() => workers.shift() ?? null, 3);
      const store = storeOf(() => [Math.floor(rnd() * 80) - 10, Math.floor(rnd() * 9)], 4);
      cache.setSource(store, 1, 77 + round, style);
      const keys = [...store.keys()];
      keys.forEach((k) => cache.get(...(k.split(",").map(Number) as [number, number])));
      // Edit chunks while their requests are in flight; the stale replies must be dropped.
      // The first three keys went to the three idle workers at once: they are in flight now.
      const edited = keys.slice(0, 3);
      for (const k of edited) {
        const c = store.peek(k)!;
        for (let i = 0; i < 1024; i += 7) c.heights[i] = Math.floor(rnd() * 120);
      }
      cache.invalidate(edited);
      await new Promise((res) => setTimeout(res, 20)); // the stale replies land before anything asks again
      for (let tries = 0; tries < 400; tries++) {
        const missing = keys.filter((k) => cache.get(...(k.split(",").map(Number) as [number, number])) === null);
        if (missing.length === 0) break;
        await new Promise((res) => setTimeout(res, 5));
      }
      for (const k of keys) {
        const [cx, cy] = k.split(",").map(Number);
        const got = cache.get(cx, cy)!;
        const want = interpret(buildWindow(store, cx, cy), cx, cy, 1, 77 + round, style);
        expect(new Uint8Array(got.buffer), `round ${round} chunk ${k}`).toEqual(new Uint8Array(want.buffer));
      }
      cache.dispose();
    }
  });

  it("drops a reply whose id is no longer in flight, serves newest first, and falls back to page mode", async () => {
    vi.useFakeTimers();
    const posted: InterpretRequest[] = [];
    const worker: WorkerLike = { onmessage: null, onerror: null, postMessage: (m) => posted.push(m), terminate() {} };
    const delivered: string[] = [];
    const req = (key: string, id: number): InterpretRequest => ({ id, cx: Number(key.split(",")[0]), cy: Number(key.split(",")[1]), heights: new Float32Array(WIN * WIN), overlay: new Uint8Array(WIN * WIN), hypso: 1, seed: 0, style });
    const pool = new InterpretPool({ size: 1, makeWorker: () => worker, request: req, deliver: (k) => delivered.push(k) });
    pool.enqueue("0,0"); // goes at once
    pool.enqueue("1,0");
    pool.enqueue("2,0");
    pool.cancel("0,0");
    worker.onmessage!({ data: { type: "done", id: posted[0].id, cx: 0, cy: 0, field: new Float32Array(1024) } } as MessageEvent<InterpretReply>);
    expect(delivered).toEqual([]);
    expect(posted.map((p) => p.cx)).toEqual([0, 2]); // the newest queued key next
    worker.onmessage!({ data: { type: "done", id: posted[1].id, cx: 2, cy: 0, field: new Float32Array(1024) } } as MessageEvent<InterpretReply>);
    expect(delivered).toEqual(["2,0"]);

    const pageDelivered: string[] = [];
    const page = new InterpretPool({ size: 2, makeWorker: () => null, request: req, deliver: (k) => pageDelivered.push(k) });
    for (const k of ["0,0", "1,0", "2,0"]) page.enqueue(k);
    await vi.advanceTimersToNextTimerAsync();
    expect(pageDelivered).toEqual(["2,0", "1,0"]);
    await vi.advanceTimersToNextTimerAsync();
    expect(pageDelivered).toEqual(["2,0", "1,0", "0,0"]);
  });
});

export type { Chunk };
