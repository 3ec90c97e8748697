import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chunkKey } from "./mapColor";
import { realize, tierParams, type Stage } from "./realize";
import { realizeMap } from "./realizeRun";
import { fakeRealizeWorker, flatChunk, realizeSetup, savedChunks } from "./testApi";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

function terrain(w: number, h: number): Float32Array {
  const g = new Float32Array(w * h);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) g[y * w + x] = Math.round(40 * Math.sin(x / 7) * Math.cos(y / 9) + (x % 11 === 0 ? 20 : 0));
  return g;
}

describe("pipeline", () => {
  it.each(["light", "standard", "wild"])("%s: every cell moves within -10..+6; a cell at 20 ends in 10..26", (tier) => {
    const w = 64, h = 48;
    const H = terrain(w, h);
    H[10 * w + 10] = 20;
    const out = realize(H, w, h, tierParams(tier, 42));
    for (let i = 0; i < H.length; i++) {
      expect(out[i] - H[i]).toBeGreaterThanOrEqual(-10);
      expect(out[i] - H[i]).toBeLessThanOrEqual(6);
    }
    expect(out[10 * w + 10]).toBeGreaterThanOrEqual(10);
    expect(out[10 * w + 10]).toBeLessThanOrEqual(26);
    expect(out.some((v, i) => v !== H[i])).toBe(true);
  });

  it("light tier has no droplets and skips erosion and smoothing", () => {
    expect(tierParams("light", 1).dropletDensity).toBe(0);
    const seen: Stage[] = [];
    realize(terrain(20, 20), 20, 20, tierParams("light", 1), (s, f) => f === 0 && seen.push(s));
    expect(seen).toEqual(["spline", "valley", "quantize"]);
    const all: Stage[] = [];
    realize(terrain(20, 20), 20, 20, tierParams("standard", 1), (s, f) => f === 0 && all.push(s));
    expect(all).toEqual(["spline", "valley", "erosion", "smooth", "quantize"]);
  });

  it("is deterministic for a seed", () => {
    const a = realize(terrain(40, 40), 40, 40, tierParams("wild", 7));
    const b = realize(terrain(40, 40), 40, 40, tierParams("wild", 7));
    expect(Array.from(a)).toEqual(Array.from(b));
  });
});

describe("small maps", { timeout: 120_000 }, () => {
  it("one undo step; changed neighbours are created; undo restores", async () => {
    const { f, m } = await realizeSetup({ "0,0": 20 });
    const h = await realizeSetup({ "0,0": 20 }); // a second copy only for its host shape
    const out = await realizeMap({ ...h.host, model: m }, "standard");
    expect(out).toEqual({ state: "done", tiled: false });
    expect(m.undoStack).toHaveLength(1);
    const back = f.chunks.get("0,0")!.heights;
    expect(back.some((v) => v !== 20)).toBe(true);
    expect(back.every((v) => v >= 10 && v <= 26)).toBe(true);
    expect(savedChunks(f).length).toBeGreaterThan(1); // land bleeds into some neighbour
    m.undo();
    await m.flushSave();
    expect(f.chunks.get("0,0")).toEqual(flatChunk(20));
  });

  it("nothing loaded gives the empty state", async () => {
    const { host } = await realizeSetup({});
    expect(await realizeMap(host, "light")).toEqual({ state: "empty" });
  });

  it("a known neighbour that get_map did not deliver is fetched first, never overwritten with sea", async () => {
    const { f, m, host } = await realizeSetup({ "0,0": 20, "1,0": 30 });
    m.store = new (m.store.constructor as never as new () => typeof m.store)();
    m.store.set("0,0", { heights: Int16Array.from(flatChunk(20).heights), overlay: new Uint8Array(1024) });
    await realizeMap(host, "light");
    expect(f.calls.some((c) => c.command === "get_map_chunk_batch")).toBe(true);
    expect(f.chunks.get("1,0")!.heights.every((v) => v >= 20 && v <= 36)).toBe(true);
  });

  it("a neighbour that cannot be loaded ends the run with an error; nothing is written", async () => {
    const { f, m, host } = await realizeSetup({ "0,0": 20, "1,0": 30 });
    m.store = new (m.store.constructor as never as new () => typeof m.store)();
    m.store.set("0,0", { heights: Int16Array.from(flatChunk(20).heights), overlay: new Uint8Array(1024) });
    f.fail.add("get_map_chunk_batch");
    await expect(realizeMap(host, "light")).rejects.toThrow();
    expect(savedChunks(f)).toEqual([]);
    expect(m.dirty.size).toBe(0);
    expect(m.store.isPinned("0,0")).toBe(false);
  });

  it("a failed worker leaves the chunks as they were", async () => {
    const { f, m, host } = await realizeSetup({ "0,0": 20 });
    await expect(realizeMap({ ...host, makeWorker: fakeRealizeWorker({ now: true }) }, "light")).rejects.toThrow("boom");
    expect(savedChunks(f)).toEqual([]);
    expect(m.store.peek("0,0")!.heights.every((v) => v === 20)).toBe(true);
    expect(m.undoStack).toHaveLength(0);
  });

  it("islands far apart go through the tiled path with a backup, not one grid over the sea", async () => {
    // 139 chunks apart: wider than 4096 cells, two tiles of work.
    const { f, host } = await realizeSetup({ "4,4": 20, "140,4": 20 });
    const out = await realizeMap(host, "standard");
    expect(out).toEqual({ state: "done", tiled: true });
    expect(f.calls.map((c) => c.command)).toContain("realize_backup_create");
    expect(host.model.undoStack).toHaveLength(0);
  });

  it("makes no chunk outside the back-end's coordinate range", async () => {
    const edge = 67108863;
    const { f, host } = await realizeSetup({ [chunkKey(edge, 0)]: 20 });
    await realizeMap(host, "standard");
    expect(savedChunks(f).every((k) => Number(k.split(",")[0]) <= edge)).toBe(true);
    expect(savedChunks(f).length).toBeGreaterThan(0);
  });
});
