import { describe, expect, it } from "vitest";
import { ColorTable } from "./lookup";
import { bandColor, cellColor, chunkKey, colorLevel, hexToRgb, newChunk, splitCell, type Chunk } from "./mapColor";
import { renderTile, renderTilePlain } from "./tile";
import type { Brush } from "./tables";

const custom: Brush[] = [{ slot: 3, color: "#ff0000", label: "x" }, { slot: 9, color: "#102030", label: "y" }];

describe("cellColor", () => {
  it.each<[string, number, number, number, string]>([
    ["empty height", -8, 0, 1, "#3a78a8"],
    ["sea level", 0, 0, 1, "#d8c9a3"],
    ["just below the first land band", 3, 0, 1, "#d8c9a3"],
    ["first land band", 4, 0, 1, "#8fae6a"],
    ["above the top", 200, 0, 1, "#e8ecef"],
    ["below the bottom", -200, 0, 1, "#16324f"],
    ["hypso 2 rounds 2.5 up", 5, 0, 2, "#d8c9a3"],
    ["hypso 2 rounds -2.5 toward +inf", -5, 0, 2, "#7fb2c9"],
    ["hypso 0 counts as 1", 4, 0, 0, "#8fae6a"],
    ["brush up to 60", 60, 1, 1, "#4a7a3a"],
    ["band from 100", 100, 1, 1, "#9a938c"],
    ["halfway blend at 80", 80, 1, 1, "#627248"],
    ["custom slot 3 does not replace the built-in", 10, 3, 1, "#7a8a5a"],
    ["custom slot 9", 10, 9, 1, "#102030"],
    ["deleted slot falls back to the band", 10, 12, 1, "#8fae6a"],
  ])("%s", (_n, h, slot, hypso, want) => expect(cellColor(h, slot, custom, hypso)).toBe(want));

  it("levels clamp to -128..127 and the lowest level takes the first band", () => {
    expect(colorLevel(-1e6, 1)).toBe(-128);
    expect(colorLevel(1e6, 1)).toBe(127);
    expect(bandColor(-1e6, 1)).toBe("#16324f");
  });

  it("splits negative cells into chunks with 0..31 remainders", () => {
    expect(splitCell(-1, -33)).toEqual({ cx: -1, cy: -2, lx: 31, ly: 31 });
    expect(splitCell(64, 5)).toEqual({ cx: 2, cy: 0, lx: 0, ly: 5 });
    expect(chunkKey(-3, 4)).toBe("-3,4");
  });
});

describe("lookup table", () => {
  it("every row entry equals cellColor of its level, for built-in, custom, deleted and no slot", () => {
    const t = new ColorTable(custom, 1);
    for (const slot of [0, 1, 6, 9, 12]) {
      const row = t.row(slot);
      for (let i = 0; i < 256; i++) expect([row[i * 3], row[i * 3 + 1], row[i * 3 + 2]], `slot ${slot} level ${i - 128}`).toEqual(hexToRgb(cellColor(i - 128, slot, custom, 1)));
    }
  });

  it("indexes heights by level at the table's hypso scale", () => {
    const t = new ColorTable(custom, 2);
    expect(t.index(5)).toBe(131);
    expect(t.index(-5)).toBe(126);
  });

  it("smooth rows blend across each boundary over at most 10 levels and keep plain stretches", () => {
    const t = new ColorTable([], 1);
    const plain = t.row(0);
    const smooth = t.smoothRow(0);
    const at = (r: Uint8Array, i: number) => [r[i * 3], r[i * 3 + 1], r[i * 3 + 2]];
    // The land boundary at level 4 (index 132): gaps 3 below (0 → 4 is 4 levels) and 18 above.
    const b = 132;
    const u = 4;
    for (let p = 0; p < u; p++) {
      const t0 = (p + 0.5) / u;
      expect(at(smooth, b - 2 + p)).toEqual(at(plain, b - 1).map((v, c) => Math.floor(v + (plain[b * 3 + c] - v) * t0 + 0.5)));
    }
    // Far from any boundary the row is unchanged; the very first entry too.
    expect(at(smooth, 140)).toEqual(at(plain, 140));
    expect(at(smooth, 0)).toEqual(at(plain, 0));
    // A wide gap gets the full 10-level blend: level 45 band boundary (index 173).
    expect(at(smooth, 173 - 5)).not.toEqual(at(plain, 173 - 5));
    expect(at(smooth, 173 - 6)).toEqual(at(plain, 173 - 6));
  });
});

describe.each([
  ["renderTile", renderTile],
  ["renderTilePlain", renderTilePlain],
])("chunk tile (%s)", (_name, renderTile) => {
  const flat = (h: number): Chunk => {
    const c = newChunk();
    c.heights.fill(h);
    return c;
  };
  const px = (img: Uint8ClampedArray, x: number, y: number) => Array.from(img.slice((y * 32 + x) * 4, (y * 32 + x) * 4 + 4));
  const t = new ColorTable([], 1);

  it("flat land is its band colour, alpha 255", () => {
    const img = renderTile(flat(10), flat(10), flat(10), t);
    expect(px(img, 5, 5)).toEqual([...hexToRgb("#8fae6a"), 255]);
    expect(px(img, 31, 31)).toEqual([...hexToRgb("#8fae6a"), 255]);
  });

  it("relief from a lower right neighbour lights the last column; without it none", () => {
    const base = hexToRgb("#8fae6a");
    const lit = renderTile(flat(10), flat(8), flat(10), t);
    // s = (10 - 8) / 1 = 2 → f = 1.1
    expect(px(lit, 31, 4)).toEqual([...base.map((v) => Math.min(255, Math.floor(v * 1.1 + 0.5))), 255]);
    const alone = renderTile(flat(10), undefined, undefined, t);
    expect(px(alone, 31, 4)).toEqual([...base, 255]);
  });

  it("relief is clamped to ±18 % and a contour crossing darkens by 0.88", () => {
    const c = flat(20);
    c.heights[5 * 32 + 5] = 100;
    const img = renderTile(c, flat(20), flat(20), t);
    const shade = (hex: string, f: number) => [...hexToRgb(hex).map((v) => Math.min(255, Math.floor(v * f + 0.5))), 255];
    // The spike: s = 160 → +18 %, and it crosses the 16-unit contour.
    expect(px(img, 5, 5)).toEqual(shade(cellColor(100, 0, [], 1), 1.18 * 0.88));
    // Left of it: s = -80 → -18 %, and the contour again.
    expect(px(img, 4, 5)).toEqual(shade(cellColor(20, 0, [], 1), 0.82 * 0.88));
    // Below it: the spike is not its right or lower neighbour, so flat.
    expect(px(img, 5, 6)).toEqual(shade(cellColor(20, 0, [], 1), 1));
  });

  it("sea gets neither relief nor contour", () => {
    const img = renderTile(flat(-8), flat(-30), flat(-30), t);
    expect(px(img, 31, 31)).toEqual([...hexToRgb("#3a78a8"), 255]);
  });
});

describe("chunk tile: the table-driven renderer against the plain rule", () => {
  // A small deterministic generator, so that a failure names a case that repeats.
  const rng = (seed: number) => () => ((seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 2 ** 32);
  const chunkOf = (seed: number, lo: number, hi: number, slots: number): Chunk => {
    const next = rng(seed);
    const c = newChunk();
    for (let i = 0; i < 1024; i++) {
      c.heights[i] = lo + Math.floor(next() * (hi - lo + 1));
      c.overlay[i] = Math.floor(next() * slots);
    }
    return c;
  };
  const terrains: [string, (seed: number) => Chunk][] = [
    ["gentle land and shore", (k) => chunkOf(k, -12, 40, 4)],
    ["steep land over contours", (k) => chunkOf(k, -5, 300, 12)],
    ["the whole 16-bit range", (k) => chunkOf(k, -32768, 32767, 256)],
    ["sea only", (k) => chunkOf(k, -300, -1, 3)],
    ["near zero", (k) => chunkOf(k, -2, 2, 10)],
  ];
  const hypsos = [1, 2, 2.5, 0.3, 7, 0, -3, 40, 1000, 1e-9];
  const palettes: Brush[][] = [[], custom];
  const cases = terrains.flatMap(([name, make], t) =>
    hypsos.flatMap((hypso) =>
      (["both", "none", "right", "down"] as const).map((nb) => ({ name, hypso, nb, seed: 17 + t * 101 + hypso * 7, make })),
    ),
  );

  it.each(cases)("$name, hypso $hypso, neighbours: $nb", ({ hypso, nb, seed, make }) => {
    for (const palette of palettes) {
      const table = new ColorTable(palette, hypso);
      const chunk = make(seed);
      const right = nb === "both" || nb === "right" ? make(seed + 1) : undefined;
      const down = nb === "both" || nb === "down" ? make(seed + 2) : undefined;
      const want = renderTilePlain(chunk, right, down, table);
      const got = renderTile(chunk, right, down, table);
      const diff = got.findIndex((v, i) => v !== want[i]);
      expect(diff, `first differing byte ${diff}`).toBe(-1);
    }
  });

  it("every relief value and contour of a ramp matches, at the reach and past it", () => {
    // Rows rising by k per cell to the right and downward: d = -2k for k = -40..40.
    for (const hypso of [1, 2.5, 0.3]) {
      const table = new ColorTable(custom, hypso);
      for (let k = -40; k <= 40; k++) {
        const c = newChunk();
        for (let i = 0; i < 1024; i++) {
          c.heights[i] = 500 + k * ((i & 31) + (i >> 5));
          c.overlay[i] = i % 10;
        }
        expect(Array.from(renderTile(c, undefined, undefined, table))).toEqual(Array.from(renderTilePlain(c, undefined, undefined, table)));
      }
    }
  });
});
