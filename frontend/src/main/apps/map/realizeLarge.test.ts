// The realization of large maps (past 512 chunks): tiles on a pool of workers after a
// back-end backup. A file of its own so that it runs beside the other tests.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { realizeMap } from "./realizeRun";
import { fakeRealizeWorker, flatChunk, grid, realizeSetup, savedChunks } from "./testApi";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("large maps", { timeout: 180_000 }, () => {
  it("backup fails: error, nothing changes", async () => {
    const { f, m, host, labels } = await realizeSetup(grid(23));
    f.fail.add("realize_backup_create");
    await expect(realizeMap(host, "light")).rejects.toThrow("[largeRealize]");
    expect(labels.at(-1)).toBe("备份失败，已取消");
    expect(savedChunks(f)).toEqual([]);
    expect(m.dirty.size).toBe(0);
  });

  it("pending edits are saved before the backup is made", async () => {
    const { f, m, host } = await realizeSetup({ "4,4": 20, "140,4": 20 });
    m.ensureChunk(4, 4).heights[0] = 77;
    m.markTouched(["4,4"]);
    await realizeMap(host, "light");
    const order = f.calls.map((c) => c.command);
    expect(order.indexOf("save_map_chunks")).toBeLessThan(order.indexOf("realize_backup_create"));
    expect(f.backup!.get("4,4")!.heights[0]).toBe(77);
  });

  it("a streamed run with a small store saves every changed chunk and never writes sea over land", async () => {
    const { f, m, host } = await realizeSetup(grid(23, 30), { capacity: 60 });
    const started = { n: 0 };
    const before = new Map([...f.chunks].map(([k, c]) => [k, c.heights.slice()]));
    const out = await realizeMap({ ...host, makeWorker: fakeRealizeWorker(undefined, started), streamThreshold: 100, batchTiles: 3 }, "standard");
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
    const { f, m, host } = await realizeSetup(grid(23));
    const fail = { now: false };
    let n = 0;
    const make = fakeRealizeWorker(fail);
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
    expect(savedChunks(f)).toEqual([]);
    expect(m.dirty.size).toBe(0);
    expect(m.store.peek("3,3")!.heights.every((v) => v === 5)).toBe(true);
  });
});
