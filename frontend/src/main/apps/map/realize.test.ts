import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chunkKey } from "./mapColor";
import { MapModel } from "./model";
import { realize, tierParams, type Stage } from "./realize";
import { handleRealize } from "./realizeProtocol";
import { realizeMap, type RealizeHost, type RealizeWorker } from "./realizeRun";
import { fakeMap, flatChunk, grid } from "./testApi";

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

/** A worker that runs the real handler a moment later; `fail` makes it fail instead. */
function worker(fail: { now: boolean } = { now: false }, started: { n: number } = { n: 0 }): () => RealizeWorker {
  return () => {
    started.n++;
    const w: RealizeWorker = {
      onmessage: null,
      onerror: null,
      postMessage(req) {
        setTimeout(() => {
          if (fail.now) w.onerror?.({ message: "boom" } as ErrorEvent);
          else handleRealize(req, (m) => w.onmessage?.({ data: m } as MessageEvent));
        }, 0);
      },
      terminate() {},
    };
    return w;
  };
}

async function setup(initial: Record<string, number>, opts: { capacity?: number } = {}) {
  const f = fakeMap(initial);
  const m = new MapModel(f.api, { overview: false });
  if (opts.capacity) m.capacity = opts.capacity;
  await m.reload();
  f.calls.length = 0;
  const labels: string[] = [];
  const host: RealizeHost = { model: m, makeWorker: worker(), poolSize: 2, wait: async () => {}, report: (l) => labels.push(l) };
  return { f, m, host, labels };
}
const saved = (f: ReturnType<typeof fakeMap>) => f.calls.filter((c) => c.command === "save_map_chunks").flatMap((c) => c.args[0] as string[]);

describe("small maps", { timeout: 120_000 }, () => {
  it("one undo step; changed neighbours are created; undo restores", async () => {
    const { f, m } = await setup({ "0,0": 20 });
    const h = await setup({ "0,0": 20 }); // a second copy only for its host shape
    const out = await realizeMap({ ...h.host, model: m }, "standard");
    expect(out).toEqual({ state: "done", tiled: false });
    expect(m.undoStack).toHaveLength(1);
    const back = f.chunks.get("0,0")!.heights;
    expect(back.some((v) => v !== 20)).toBe(true);
    expect(back.every((v) => v >= 10 && v <= 26)).toBe(true);
    expect(saved(f).length).toBeGreaterThan(1); // land bleeds into some neighbour
    m.undo();
    await m.flushSave();
    expect(f.chunks.get("0,0")).toEqual(flatChunk(20));
  });

  it("nothing loaded gives the empty state", async () => {
    const { host } = await setup({});
    expect(await realizeMap(host, "light")).toEqual({ state: "empty" });
  });

  it("a known neighbour that get_map did not deliver is fetched first, never overwritten with sea", async () => {
    const { f, m, host } = await setup({ "0,0": 20, "1,0": 30 });
    m.store = new (m.store.constructor as never as new () => typeof m.store)();
    m.store.set("0,0", { heights: Int16Array.from(flatChunk(20).heights), overlay: new Uint8Array(1024) });
    await realizeMap(host, "light");
    expect(f.calls.some((c) => c.command === "get_map_chunk_batch")).toBe(true);
    expect(f.chunks.get("1,0")!.heights.every((v) => v >= 20 && v <= 36)).toBe(true);
  });

  it("a neighbour that cannot be loaded ends the run with an error; nothing is written", async () => {
    const { f, m, host } = await setup({ "0,0": 20, "1,0": 30 });
    m.store = new (m.store.constructor as never as new () => typeof m.store)();
    m.store.set("0,0", { heights: Int16Array.from(flatChunk(20).heights), overlay: new Uint8Array(1024) });
    f.fail.add("get_map_chunk_batch");
    await expect(realizeMap(host, "light")).rejects.toThrow();
    expect(saved(f)).toEqual([]);
    expect(m.dirty.size).toBe(0);
    expect(m.store.isPinned("0,0")).toBe(false);
  });

  it("a failed worker leaves the chunks as they were", async () => {
    const { f, m, host } = await setup({ "0,0": 20 });
    await expect(realizeMap({ ...host, makeWorker: worker({ now: true }) }, "light")).rejects.toThrow("boom");
    expect(saved(f)).toEqual([]);
    expect(m.store.peek("0,0")!.heights.every((v) => v === 20)).toBe(true);
    expect(m.undoStack).toHaveLength(0);
  });

  it("islands far apart go through the tiled path with a backup, not one grid over the sea", async () => {
    // 139 chunks apart: wider than 4096 cells, two tiles of work.
    const { f, host } = await setup({ "4,4": 20, "140,4": 20 });
    const out = await realizeMap(host, "standard");
    expect(out).toEqual({ state: "done", tiled: true });
    expect(f.calls.map((c) => c.command)).toContain("realize_backup_create");
    expect(host.model.undoStack).toHaveLength(0);
  });

  it("makes no chunk outside the back-end's coordinate range", async () => {
    const edge = 67108863;
    const { f, host } = await setup({ [chunkKey(edge, 0)]: 20 });
    await realizeMap(host, "standard");
    expect(saved(f).every((k) => Number(k.split(",")[0]) <= edge)).toBe(true);
    expect(saved(f).length).toBeGreaterThan(0);
  });
});

describe("large maps", { timeout: 180_000 }, () => {
  it("backup fails: error, nothing changes", async () => {
    const { f, m, host, labels } = await setup(grid(23));
    f.fail.add("realize_backup_create");
    await expect(realizeMap(host, "light")).rejects.toThrow("[largeRealize]");
    expect(labels.at(-1)).toBe("备份失败，已取消");
    expect(saved(f)).toEqual([]);
    expect(m.dirty.size).toBe(0);
  });

  it("pending edits are saved before the backup is made", async () => {
    const { f, m, host } = await setup({ "4,4": 20, "140,4": 20 });
    m.ensureChunk(4, 4).heights[0] = 77;
    m.markTouched(["4,4"]);
    await realizeMap(host, "light");
    const order = f.calls.map((c) => c.command);
    expect(order.indexOf("save_map_chunks")).toBeLessThan(order.indexOf("realize_backup_create"));
    expect(f.backup!.get("4,4")!.heights[0]).toBe(77);
  });

  it("a streamed run with a small store saves every changed chunk and never writes sea over land", async () => {
    const { f, m, host } = await setup(grid(23, 30), { capacity: 60 });
    const started = { n: 0 };
    const before = new Map([...f.chunks].map(([k, c]) => [k, c.heights.slice()]));
    const out = await realizeMap({ ...host, makeWorker: worker(undefined, started), streamThreshold: 100, batchTiles: 3 }, "standard");
    expect(out).toEqual({ state: "done", tiled: true });
    expect(started.n).toBe(2);
    expect(m.dirty.size).toBe(0);
    let changed = 0;
    for (const [k, old] of before) {
      const hs = f.chunks.get(k)!.heights;
      expect(hs.every((v) => v >= 20 && v <= 36), `chunk ${k}`).toBe(true);
      if (hs.some((v, i) => v !== old[i])) changed++;
    }
    // Every chunk of the map changed and was saved, though the store holds 60.
    expect(changed).toBe(23 * 23);
    await m.api.realizeBackupRestore(m.mapId);
    expect(f.chunks.get("3,4")).toEqual(flatChunk(30));
  });

  it("a failed tile keeps nothing of the tiles finished before it", async () => {
    const { f, m, host } = await setup(grid(23));
    const fail = { now: false };
    let n = 0;
    const make = worker(fail);
    const flaky = () => {
      const w = make();
      const post = w.postMessage.bind(w);
      w.postMessage = (req, t) => {
        if (++n === 5) fail.now = true;
        post(req, t);
      };
      return w;
    };
    await expect(realizeMap({ ...host, makeWorker: flaky }, "light")).rejects.toThrow();
    expect(saved(f)).toEqual([]);
    expect(m.dirty.size).toBe(0);
    expect(m.store.peek("3,3")!.heights.every((v) => v === 5)).toBe(true);
  });
});
