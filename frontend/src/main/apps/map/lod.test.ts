import { describe, expect, it } from "vitest";
import { LodManager, meshKey, QUEUE_MAX, REQUEST_MAX } from "./lod";
import { chunkKey } from "./mapColor";
import type { MeshData } from "./mesher";

const fakeMesh = (): MeshData => ({ pos: new Float32Array(12), col: new Float32Array(12), idx: new Uint16Array(6), quads: 1, minY: 0.15, maxY: 3 });

function setup(known: string[], loaded: Set<string>) {
  const built: string[] = [];
  const released: number[] = [];
  let next = 0;
  const lod = new LodManager<number>({
    loaded: (k) => loaded.has(k),
    build: (L, gx, gy) => {
      built.push(meshKey(L, gx, gy));
      return fakeMesh();
    },
    upload: () => ++next,
    release: (g) => released.push(g),
  });
  lod.setKnown(known);
  return { lod, built, released };
}

const all = () => true;
const grid = (w: number, h: number, x0 = 0, y0 = 0) => {
  const keys: string[] = [];
  for (let y = y0; y < y0 + h; y++) for (let x = x0; x < x0 + w; x++) keys.push(chunkKey(x, y));
  return keys;
};
const run = (lod: LodManager<number>, eye: [number, number, number], budget = 32, visible = all) => lod.update({ eye, visible, k: 0.35, budget }).wanted;

describe("level of detail", () => {
  it("draws a small map at level 0 once its meshes are built, within the frame's budget", () => {
    const keys = grid(6, 6);
    const { lod, built } = setup(keys, new Set(keys));
    expect(lod.big).toBe(false);
    expect(lod.worldBounds()).toEqual({ x0: 0, z0: 0, x1: 192, z1: 192 });
    run(lod, [0, 50, 0], 10);
    expect(built.length).toBe(10);
    // Nearest first: the first build is the camera's own chunk; the coarse group over
    // the whole map is queued too, as a stand-in until its children are all ready.
    expect(built[0]).toBe("0:0,0");
    expect(built).toContain("3:0,0");
    for (let i = 0; i < 5; i++) run(lod, [0, 50, 0], 10);
    expect(new Set(built.filter((k) => k.startsWith("0:"))).size).toBe(36);
    run(lod, [0, 50, 0]);
    expect(lod.draw.map((m) => m.key).sort()).toEqual(keys.map((k) => `0:${k}`).sort());
    expect(lod.queue).toEqual([]);
  });

  it("keeps a stale mesh on screen until its replacement is built, then rebuilds only with a new epoch", () => {
    const keys = grid(2, 1);
    const { lod, built, released } = setup(keys, new Set(keys));
    const level0 = () => built.filter((k) => k.startsWith("0:")).length;
    run(lod, [0, 9, 0]);
    run(lod, [0, 9, 0]);
    expect(level0()).toBe(2);
    run(lod, [0, 9, 0]);
    expect(level0()).toBe(2);
    lod.epoch++;
    const freed = released.length;
    run(lod, [0, 9, 0], 1);
    expect(level0()).toBe(3);
    expect(lod.draw.map((m) => m.key).sort()).toEqual(["0:0,0", "0:1,0"]); // one fresh, one stale
    expect(released.length).toBe(freed + 1);
    run(lod, [0, 9, 0], 1);
    run(lod, [0, 9, 0], 1);
    expect(level0()).toBe(4);
  });

  it("draws nothing for a known group that is not loaded, asks for at most 256 chunks, and draws it once they arrive", () => {
    const keys = grid(40, 40);
    const loaded = new Set<string>();
    const { lod, built } = setup(keys, loaded);
    // From far away every group is wanted whole (level 3, 64 chunks each).
    const far: [number, number, number] = [-100 * 32, 9, -100 * 32];
    const wanted = run(lod, far);
    expect(built).toEqual([]);
    expect(lod.draw).toEqual([]);
    expect(wanted.length).toBe(REQUEST_MAX);
    expect(new Set(wanted.map(String)).size).toBe(REQUEST_MAX);
    expect(wanted[0]).toEqual([0, 0]);
    // Near the map the nearest groups' chunks come first.
    expect(run(lod, [0, 9, 0]).slice(0, 2)).toEqual([[0, 0], [1, 0]]);
    loaded.add("0,0");
    run(lod, far);
    expect(built).toEqual(["3:0,0"]);
    run(lod, far);
    expect(lod.draw.map((m) => m.key)).toEqual(["3:0,0"]);
  });

  it("treats a mesh built with missing chunks as fresh until more of them are loaded", () => {
    const keys = grid(40, 40);
    const loaded = new Set(["0,0"]);
    const { lod, built } = setup(keys, loaded);
    const far: [number, number, number] = [-100 * 32, 9, -100 * 32];
    run(lod, far);
    const m = lod.meshes.get("3:0,0")!;
    expect([m.missing, m.loaded]).toEqual([true, 1]);
    lod.dataVersion++;
    run(lod, far);
    expect(built).toEqual(["3:0,0"]); // same count loaded: still fresh
    expect(m.dataVersion).toBe(lod.dataVersion);
    loaded.add("1,0");
    run(lod, far);
    expect(built).toEqual(["3:0,0"]); // nothing told it yet: the data version is unchanged
    lod.dataVersion++;
    run(lod, far);
    expect(built).toEqual(["3:0,0", "3:0,0"]);
    expect(lod.meshes.get("3:0,0")!.loaded).toBe(2);
  });

  it("on a big map draws far terrain from coarse groups and near terrain at level 0", () => {
    const keys = grid(200, 4); // 800 chunks in a long strip
    const { lod } = setup(keys, new Set(keys));
    expect(lod.big).toBe(true);
    for (let i = 0; i < 200; i++) run(lod, [16, 9, 16], 32);
    const levels = new Map<number, number>();
    for (const m of lod.draw) levels.set(m.level, (levels.get(m.level) ?? 0) + 1);
    expect(levels.get(0)).toBeGreaterThan(0);
    expect(levels.get(3)).toBeGreaterThan(0);
    // Nothing overlaps: the drawn squares cover each known chunk exactly once.
    const covered = new Map<string, number>();
    for (const m of lod.draw) {
      const n = 1 << m.level;
      for (let y = m.gy * n; y < (m.gy + 1) * n; y++) for (let x = m.gx * n; x < (m.gx + 1) * n; x++) covered.set(chunkKey(x, y), (covered.get(chunkKey(x, y)) ?? 0) + 1);
    }
    for (const k of keys) expect(covered.get(k)).toBe(1);
    // Level 0 only near the camera (region 0 reaches 8 chunks, aligned to 2).
    for (const m of lod.draw.filter((d) => d.level === 0)) expect(m.gx).toBeLessThan(12);
    expect(lod.neededLevel(150, 0, 151, 1)).toBe(3);
    expect(lod.decorSignature(800)).toBe(`0,0|${lod.epoch}|800`);
  });

  it("keeps at most 32 groups queued, nearest first, and trims the pool without dropping what this frame drew", () => {
    const keys = grid(12, 12);
    const { lod, released } = setup(keys, new Set(keys));
    run(lod, [6 * 32, 9, 6 * 32], 0);
    expect(lod.queue.length).toBe(QUEUE_MAX);
    const d = lod.queue.map((q) => q.dist);
    expect(d).toEqual([...d].sort((a, b) => a - b));
    expect(d[0]).toBe(0);
    for (let i = 0; i < 10; i++) run(lod, [0, 9, 0], 32);
    expect(lod.draw.length).toBe(144);
    const stand = lod.meshes.size - 144; // coarse stand-ins no longer drawn
    lod.trim(10);
    expect(lod.meshes.size).toBe(144);
    expect(released.length).toBe(stand);
    expect(lod.draw.every((m) => lod.meshes.get(m.key) === m)).toBe(true);
    // Culled away: nothing drawn, so the pool can shrink.
    run(lod, [0, 9, 0], 32, () => false);
    lod.trim(10);
    expect(lod.meshes.size).toBe(10);
    expect(released.length).toBe(stand + 134);
  });
});
