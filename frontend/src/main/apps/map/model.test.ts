import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyTool, footprint } from "./brush";
import { ChunkStore } from "./chunkStore";
import { chunkKey, newChunk } from "./mapColor";
import { createStreamer, decodeBatch } from "./mapStream";
import { MapModel, UNDO_LIMIT } from "./model";
import { scaleBar } from "./scaleBar";
import { T } from "../../texts";
import { encodeChunks, fakeMap, flatChunk, grid } from "./testApi";

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function loaded(initial: Record<string, number>) {
  const f = fakeMap(initial);
  const m = new MapModel(f.api, { overview: false });
  expect(await m.reload()).toBe(true);
  f.calls.length = 0;
  return { f, m };
}
const batchCalls = (f: ReturnType<typeof fakeMap>) => f.calls.filter((c) => c.command === "get_map_chunk_batch").map((c) => c.args[0] as [number, number][]);

describe("streaming", () => {
  it("reads present 1/0 in request order; an absent chunk adds no bytes", () => {
    const a = flatChunk(7, 2);
    const b = flatChunk(-3, 0);
    const out = decodeBatch([[0, 0], [5, 5], [1, 0]], { present: [1, 0, 1], data_b64: encodeChunks([a, b]) });
    expect(out.map(([k]) => k)).toEqual(["0,0", "1,0"]);
    expect(out[0][1].heights[1023]).toBe(7);
    expect(out[0][1].overlay[0]).toBe(2);
    expect(out[1][1].heights[0]).toBe(-3);
  });

  it("a large map loads only what is asked for, in batches of 256, and never fetches a key twice at once", async () => {
    const { f, m } = await loaded(grid(30)); // 900 chunks: large
    expect(m.large).toBe(true);
    expect(m.store.size).toBe(0);
    const want: [number, number][] = [];
    for (let y = 0; y < 20; y++) for (let x = 0; x < 30; x++) want.push([x, y]);
    const first = m.ensureChunks(want);
    const again = m.ensureChunks(want.slice(0, 10)); // all being fetched: nothing new
    expect(await again).toBe(true);
    expect(await first).toBe(true);
    expect(batchCalls(f).map((c) => c.length)).toEqual([256, 256, 88]);
    expect(m.store.size).toBe(600);
    await m.ensureChunks([[0, 0], [99, 99]]); // loaded and unknown: no call
    expect(batchCalls(f)).toHaveLength(3);
  });

  it("backs off 1 s, 2 s, … at most 5 s after failures, and 0 after a success", async () => {
    let t = 0;
    const f = fakeMap(grid(2));
    const store = new ChunkStore();
    const s = createStreamer({ store: () => store, known: new Set(Object.keys(grid(2))), fetch: (c) => f.api.getMapChunkBatch("m", c), now: () => t });
    f.fail.add("get_map_chunk_batch");
    for (const wait of [1000, 2000, 3000, 4000, 5000, 5000]) {
      expect(await s.ensureChunks([[0, 0]])).toBe(false);
      t += wait - 1;
      expect(await s.ensureChunks([[0, 0]])).toBe(false); // inside the back-off: no call
      t += 1;
    }
    expect(f.calls).toHaveLength(6);
    f.fail.clear();
    expect(await s.ensureChunks([[0, 0]])).toBe(true);
    expect(await s.ensureChunks([[1, 0]])).toBe(true); // no back-off left
  });

  it("eviction after a batch spares pinned (unsaved) chunks", async () => {
    const { m } = await loaded(grid(30));
    m.store.capacity = 10;
    m.ensureChunk(0, 0).heights[0] = 40; // not in the store before: made empty
    m.markTouched(["0,0"]);
    await m.ensureChunks(Array.from({ length: 30 }, (_, i) => [i, 5] as [number, number]));
    expect(m.store.size).toBe(10);
    expect(m.store.peek("0,0")?.heights[0]).toBe(40);
  });
});

describe("saving", () => {
  it("saves 1 s after the last edit, and at the latest 3 s after the first", async () => {
    const { f, m } = await loaded(grid(2));
    const saves = () => f.calls.filter((c) => c.command === "save_map_chunks");
    m.markTouched(["0,0"]);
    await vi.advanceTimersByTimeAsync(999);
    expect(saves()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves()).toHaveLength(1);
    // A steady stream of edits every 600 ms is still saved 3 s after its first.
    for (let i = 0; i < 5; i++) {
      m.markTouched(["1,0"]);
      await vi.advanceTimersByTimeAsync(600);
    }
    expect(saves()).toHaveLength(2);
    expect(saves()[1].args[0]).toEqual(["1,0"]);
  });

  it("a false save keeps the chunks dirty and pinned; the next edit saves them together", async () => {
    const { f, m } = await loaded(grid(2));
    f.fail.add("save_map_chunks");
    m.markTouched(["0,0"]);
    await vi.advanceTimersByTimeAsync(1000);
    expect([...m.dirty]).toEqual(["0,0"]);
    expect(m.store.isPinned("0,0")).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(f.calls.filter((c) => c.command === "save_map_chunks")).toHaveLength(1); // no retry timer
    f.fail.clear();
    m.markTouched(["1,1"]);
    await m.flushSave();
    expect((f.calls.at(-1)?.args[0] as string[]).sort()).toEqual(["0,0", "1,1"]);
    expect(m.dirty.size).toBe(0);
    expect(m.store.isPinned("0,0")).toBe(false);
  });
});

describe("undo history", () => {
  it("undo puts the snapshot back, redo reapplies, and both save", async () => {
    const { f, m } = await loaded({ "0,0": 5 });
    m.beginStroke();
    applyTool(m, "raise", 10, 10, 2, 1, new Set());
    m.endStroke();
    expect(m.store.peek("0,0")?.heights[10 * 32 + 10]).toBe(8);
    m.undo();
    expect(m.store.peek("0,0")?.heights[10 * 32 + 10]).toBe(5);
    await m.flushSave();
    expect(f.chunks.get("0,0")?.heights[330]).toBe(5);
    m.redo();
    expect(m.store.peek("0,0")?.heights[330]).toBe(8);
    expect(m.redoStack).toHaveLength(0);
  });

  it("undoing the stroke that created a chunk leaves an empty chunk, which is saved", async () => {
    const { f, m } = await loaded({ "0,0": 5 });
    m.beginStroke();
    const r = applyTool(m, "overlay", 40, 3, 1, 2, new Set());
    m.endStroke();
    expect(r.touched).toContain("1,0");
    m.undo();
    await m.flushSave();
    expect(f.chunks.get("1,0")).toEqual(flatChunk(-8));
  });

  it("keeps at most 30 strokes and drops empty ones; a new stroke clears redo", async () => {
    const { m } = await loaded({ "0,0": 5 });
    for (let i = 0; i < UNDO_LIMIT + 5; i++) {
      m.beginStroke();
      applyTool(m, "raise", 3, 3, 1, 1, new Set());
      m.endStroke();
    }
    m.beginStroke();
    m.endStroke();
    expect(m.undoStack).toHaveLength(UNDO_LIMIT);
    m.undo();
    expect(m.redoStack).toHaveLength(1);
    m.beginStroke();
    expect(m.redoStack).toHaveLength(0);
  });
});

describe("brushes", () => {
  it("footprint of size 1 is the plus shape; size 0 counts as 1", () => {
    expect(footprint(1).map(([x, y]) => `${x},${y}`).sort()).toEqual(["-1,0", "0,-1", "0,0", "0,1", "1,0"]);
    expect(footprint(0)).toHaveLength(5);
    expect(footprint(4)).toHaveLength(49);
  });

  it.each<[string, "raise" | "lower" | "overlay" | "eraser", number, number, number]>([
    ["raise at the centre by 3", "raise", 5, 8, 0],
    ["lower at the centre by 3", "lower", 5, 2, 0],
    ["overlay lifts sea to 1", "overlay", -8, 1, 4],
    ["overlay keeps land", "overlay", 20, 20, 4],
    ["eraser clears", "eraser", 20, -8, 0],
  ])("%s", async (_n, tool, from, height, overlay) => {
    const { m } = await loaded({ "0,0": from });
    applyTool(m, tool, 5, 5, 3, 4, new Set());
    const c = m.store.peek("0,0")!;
    expect([c.heights[5 * 32 + 5], c.overlay[5 * 32 + 5]]).toEqual([height, overlay]);
  });

  it("raise falls off with distance and clamps at 32767", async () => {
    const { m } = await loaded({ "0,0": 5 });
    applyTool(m, "raise", 5, 5, 4, 1, new Set());
    const h = m.store.peek("0,0")!.heights;
    expect([h[5 * 32 + 7], h[5 * 32 + 9]]).toEqual([5 + Math.floor(3 * 0.75 + 0.5), 5]);
    h[0] = 32766;
    applyTool(m, "raise", 0, 0, 1, 1, new Set());
    expect(h[0]).toBe(32767);
  });

  it("a known chunk that is not loaded is skipped and reported, never overwritten", async () => {
    const { f, m } = await loaded(grid(30));
    await m.ensureChunks([[0, 0]]);
    const r = applyTool(m, "raise", 31, 5, 3, 1, new Set());
    expect(r.skipped).toEqual([[1, 0]]);
    expect(m.store.has("1,0")).toBe(false);
    expect(r.touched).toEqual(["0,0"]);
    expect(f.chunks.get("1,0")?.heights[5 * 32]).toBe(5);
  });

  it("makes no chunk outside the back-end's coordinate range", async () => {
    const { m } = await loaded({});
    const edge = 67108863 * 32 + 31;
    const r = applyTool(m, "raise", edge, 5, 2, 1, new Set());
    expect(r.touched).toEqual([chunkKey(67108863, 0)]);
    expect(m.store.has(chunkKey(67108864, 0))).toBe(false);
  });
});

describe("pins and palette", () => {
  it("pins: trimmed names, empty names refused, failures leave the list", async () => {
    const { f, m } = await loaded({});
    await m.addPin(m.mapId, 3, 4, "  塔  ", "n", null);
    await m.addPin(m.mapId, 3, 4, "   ", "n", null);
    expect(m.pins.map((p) => [p.pin_id, p.name])).toEqual([["pin-1", "塔"]]);
    f.fail.add("update_map_pin");
    await expect(m.updatePin("pin-1", "新", "")).rejects.toThrow(T.map.pinFailed);
    expect(m.pins[0].name).toBe("塔");
    await m.setPinOwner("pin-1", "oc-1");
    expect(m.pins[0].oc_id).toBe("oc-1");
    await m.deletePin("pin-1");
    expect(m.pins).toEqual([]);
  });

  it.each([
    ["the map loaded", "map-1", true],
    ["a map the editor has left since the prompt opened", "map-0", false],
  ])("a pin placed for %s is stored on that map, and shown only there", async (_case, mapId, shown) => {
    const { f, m } = await loaded({});
    await m.addPin(mapId, 3, 4, "塔", "", null);
    expect(f.calls.filter((c) => c.command === "add_map_pin").map((c) => c.args[0])).toEqual([mapId]);
    expect(m.pins.map((p) => p.name)).toEqual(shown ? ["塔"] : []);
  });

  it("deleting the highest custom slot and adding again reuses the slot", async () => {
    const { f, m } = await loaded({});
    await m.addCustomBrush("#112233", " 河 ");
    await m.addCustomBrush("#445566", "湖");
    expect(m.customPalette.map((b) => [b.slot, b.label])).toEqual([[9, "河"], [10, "湖"]]);
    await m.deleteCustomBrush(10);
    await m.addCustomBrush("#778899", "海");
    expect(f.palette.map((b) => b.slot)).toEqual([9, 10]);
    expect(m.palette.find((b) => b.slot === 10)?.color).toBe("#778899");
    await m.addCustomBrush("#000000", "  ");
    expect(m.customPalette).toHaveLength(2);
  });
});

describe("scale bar", () => {
  it.each<[number, number, string | null, number, string]>([
    [16, 0.1, "1 km", 160, "1 格 = 100 m"],
    [16, 1, "10 km", 160, "1 格 = 1 km"],
    [1, 2.5, "100 km", 44, "1 格 = 2.5 km"],
  ])("scale %d, cell %d km", (s, km, label, width, cell) => expect(scaleBar(s, km)).toEqual({ label, width, cell }));

  it("is hidden without a scale or cell size, and when even 5000 km is under 44 px", () => {
    expect(scaleBar(0, 1)).toBeNull();
    expect(scaleBar(16, 0)).toBeNull();
    expect(scaleBar(0.001, 1000)).toBeNull();
  });
});

describe("loading", () => {
  it("a failed meta leaves the previous map; a reload flushes unsaved edits first", async () => {
    const { f, m } = await loaded({ "0,0": 5 });
    m.ensureChunk(0, 0).heights[0] = 9;
    m.markTouched(["0,0"]);
    f.fail.add("get_map_meta");
    expect(await m.reload()).toBe(false);
    expect(f.chunks.get("0,0")?.heights[0]).toBe(9);
    expect(m.store.peek("0,0")?.heights[0]).toBe(9);
    expect(m.loading).toBe(false);
  });

  it("a reload after replaced content drops the dirty set instead of saving it", async () => {
    const { f, m } = await loaded({ "0,0": 5 });
    m.ensureChunk(0, 0).heights[0] = 9;
    m.markTouched(["0,0"]);
    await m.reload(null, { dropDirty: true });
    await vi.advanceTimersByTimeAsync(5000);
    expect(f.calls.some((c) => c.command === "save_map_chunks")).toBe(false);
    expect(m.store.peek("0,0")?.heights[0]).toBe(5);
  });

  it("a new chunk record is all empty", () => {
    const c = newChunk();
    expect([c.heights.every((h) => h === -8), c.overlay.every((o) => o === 0)]).toEqual([true, true]);
  });
});
