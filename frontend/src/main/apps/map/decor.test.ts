import { describe, expect, it } from "vitest";
import { cellSizeText, chunkDecor, DECOR_MAX, decorChunks, gatherDecor, type Item, labelText, packLabels, poleFoot, shotCaption, shotFileName } from "./decor";
import { CHUNK, chunkKey } from "./mapColor";
import { columnTop } from "./mesher";
import { hash } from "./terrain";

const K = 0.35;

describe("trees and houses", () => {
  it("places 2–3 trees or 1–2 houses on 60 % of forest and town cells above the sea, within the cell", () => {
    const heights = Array.from({ length: 1024 }, (_, i) => (i < 512 ? 5 : -1));
    const overlay = Array.from({ length: 1024 }, (_, i) => (i % 2 ? 1 : 8));
    const d = chunkDecor(2, -1, heights, overlay, K);
    let trees = 0;
    let houses = 0;
    for (let i = 0; i < 512; i++) {
      const x = 2 * CHUNK + (i % CHUNK);
      const z = -CHUNK + Math.floor(i / CHUNK);
      if (hash(x, z, 7) >= 0.6) continue;
      const n = Math.floor(2 * hash(x, z, 11));
      if (overlay[i] === 1) trees += 2 + n;
      else houses += 1 + n;
    }
    expect([d.trees.length, d.houses.length]).toEqual([trees, houses]);
    expect(trees).toBeGreaterThan(300);
    const y = columnTop(5, K);
    for (const it of [...d.trees, ...d.houses]) {
      expect(it.y).toBeCloseTo(y, 9);
      const fx = it.x - Math.floor(it.x);
      const fz = it.z - Math.floor(it.z);
      expect(Math.abs(fx - 0.5)).toBeLessThanOrEqual(0.31);
      expect(Math.abs(fz - 0.5)).toBeLessThanOrEqual(0.31);
      expect(it.z).toBeLessThan(-CHUNK + 16); // only the land rows
    }
    for (const t of d.trees) expect(t.h).toBeGreaterThanOrEqual(0.5);
    for (const h of d.houses) expect(h.h).toBeLessThanOrEqual(0.55);
    expect(chunkDecor(0, 0, heights, new Array(1024).fill(3), K)).toEqual({ trees: [], houses: [] });
  });

  it("adds no item of a chunk that would pass the limit", () => {
    const many = (n: number): Item[] => Array.from({ length: n }, () => ({ x: 0, y: 0, z: 0, h: 1, r: 0, g: 0, b: 0 }));
    const sets: Record<string, { trees: Item[]; houses: Item[] }> = {
      a: { trees: many(30000), houses: many(2) },
      b: { trees: many(20000), houses: many(3) },
      c: { trees: many(10000), houses: [] },
    };
    const got = gatherDecor(["a", "b", "c"], (k) => sets[k]);
    expect(got.trees.length).toBe(DECOR_MAX);
    expect(got.houses.length).toBe(5);
  });

  it("shows all chunks on a small map and only those within 4 of the camera on a big one, nearest first", () => {
    const keys = [chunkKey(0, 0), chunkKey(9, 0), chunkKey(3, -4), chunkKey(1, 1), chunkKey(5, 5)];
    expect(decorChunks(keys, false, [0, 0])).toEqual(keys);
    expect(decorChunks(keys, true, [0, 0])).toEqual(["0,0", "1,1", "3,-4"]);
  });

  it("stands a pole on its cell's column, never under the water", () => {
    expect(poleFoot(3, 4, () => null, K)).toBeCloseTo(2.8, 9);
    expect(poleFoot(3, 4, () => -20, K)).toBeCloseTo(2.8, 9);
    expect(poleFoot(3, 4, () => 12, K)).toBeCloseTo(7, 9);
  });
});

describe("labels and the screenshot", () => {
  it("cuts names to 12 characters and names the unnamed", () => {
    expect(labelText("一二三四五六七八九十甲乙丙")).toBe("一二三四五六七八九十甲乙");
    expect(labelText("")).toBe("无名");
    expect(labelText(null)).toBe("无名");
    expect(labelText("望海塔")).toBe("望海塔");
  });

  it("packs labels in rows of the atlas and leaves out what does not fit", () => {
    const { rects, height } = packLabels(["a", "b", "c"], () => 200);
    expect(rects).toEqual([
      { text: "a", x: 0, y: 0, w: 228 },
      { text: "b", x: 230, y: 0, w: 228 },
      { text: "c", x: 0, y: 40, w: 228 },
    ]);
    expect(height).toBe(80);
    const full = packLabels(Array.from({ length: 60 }, (_, i) => String(i)), () => 600);
    expect(full.rects.filter(Boolean).length).toBe(51); // rows 0..50: top 2000, bottom 2036
    expect(full.rects[51]).toBeNull();
    expect(full.height).toBe(2048);
    expect(packLabels([], () => 0).height).toBe(40);
  });

  it.each([
    [0.1, "100 m"],
    [0.0004, "0 m"],
    [1, "1 km"],
    [2.5, "2.50 km"],
    [0, "—"],
    [-1, "—"],
  ])("cell size %f km reads %s in the caption", (km, text) => {
    expect(cellSizeText(km, true)).toBe(text);
  });

  it("captions and names the screenshot", () => {
    expect(cellSizeText(2.5, false)).toBe("2.5 km");
    expect(shotCaption(0.1, 17.5)).toBe("1 格 = 100 m · 17:30");
    expect(shotFileName(new Date(2026, 0, 5, 7, 8, 9))).toBe("地图-3D-20260105-070809.png");
  });
});
