import { describe, expect, it } from "vitest";
import { ColorTable } from "./lookup";
import { CHUNK, chunkKey } from "./mapColor";
import { buildMesh, columnTop, jitter, type MeshData, type MeshSource, slopeLight } from "./mesher";
import { BUILTIN_BRUSHES, SHADING } from "./tables";

const K = 0.35;

function source(chunks: Record<string, (i: number) => number>, opts: Partial<MeshSource> = {}): MeshSource {
  const heights = new Map<string, Int16Array>();
  for (const [key, f] of Object.entries(chunks)) heights.set(key, Int16Array.from({ length: 1024 }, (_, i) => f(i)));
  return {
    heights: (cx, cy) => heights.get(chunkKey(cx, cy)) ?? null,
    overlay: (cx, cy) => (heights.has(chunkKey(cx, cy)) ? new Uint8Array(1024) : null),
    table: new ColorTable(BUILTIN_BRUSHES, 1),
    hypso: 1,
    k: K,
    legacy: false,
    ...opts,
  };
}

/** Top quads (four vertices at one y, facing up) as [x0, z0, x1, z1, y]. */
function tops(m: MeshData): number[][] {
  const out: number[][] = [];
  for (let q = 0; q < m.quads; q++) {
    const v = (n: number) => [m.pos[(q * 4 + n) * 3], m.pos[(q * 4 + n) * 3 + 1], m.pos[(q * 4 + n) * 3 + 2]];
    const [a, , c] = [v(0), v(1), v(2)];
    if (a[1] === c[1] && v(1)[1] === a[1] && v(3)[1] === a[1]) out.push([a[0], a[2], c[0], c[2], a[1]]);
  }
  return out;
}

describe("mesher", () => {
  it("puts the water at 2.8 and an empty cell's top at 0.15 with the default scale", () => {
    expect(columnTop(0, K)).toBeCloseTo(2.8, 9);
    expect(columnTop(-8, K)).toBe(0.15);
    expect(columnTop(-200, K)).toBe(0.15);
  });

  it("merges a flat sea chunk into one top with a skirt of at least 4 below every edge", () => {
    const m = buildMesh(source({ "0,0": () => -5 }), 0, 0, 0)!;
    const top = columnTop(-5, K);
    expect(tops(m)).toEqual([[0, 0, 32, 32, Math.fround(top)]]);
    // Four skirts, each split at D = 6 × hypso × k below the top for the depth shading.
    expect(m.quads).toBe(1 + 4 * 2);
    expect(m.minY).toBeCloseTo(top - 4, 5);
    expect(m.maxY).toBeCloseTo(top, 5);
    const legacy = buildMesh(source({ "0,0": () => -5 }, { legacy: true }), 0, 0, 0)!;
    expect(legacy.quads).toBe(5);
    // Every index points inside the vertex list, two triangles per quad.
    expect(m.idx.length).toBe(m.quads * 6);
    expect(Math.max(...m.idx)).toBe(m.quads * 4 - 1);
  });

  it("raises one column with its walls, and the group edge hangs a skirt of at least 4", () => {
    const at = 10 * CHUNK + 10;
    const m = buildMesh(source({ "0,0": (i) => (i === at ? 20 : -5) }), 0, 0, 0)!;
    const high = Math.fround(columnTop(20, K));
    expect(tops(m).filter((t) => t[4] === high)).toEqual([[10, 10, 11, 11, high]]);
    expect(m.maxY).toBeCloseTo(columnTop(20, K), 5);
    // Lowest y of the walls on the +x edge: down to the lower neighbour, or 4 below the top.
    const edgeBottom = (right: number) => {
      const e = buildMesh(source({ "0,0": () => 20, "1,0": () => right }), 0, 0, 0)!;
      let lo = Infinity;
      for (let q = 0; q < e.quads; q++) {
        const vs = [0, 1, 2, 3].map((n) => (q * 4 + n) * 3);
        if (vs.every((v) => e.pos[v] === 32)) lo = Math.min(lo, ...vs.map((v) => e.pos[v + 1]));
      }
      return lo;
    };
    expect(edgeBottom(-8)).toBeCloseTo(0.15, 5);
    expect(edgeBottom(30)).toBeCloseTo(columnTop(20, K) - 4, 5);
    expect(edgeBottom(2)).toBeCloseTo(columnTop(2, K), 5);
    expect(edgeBottom(14)).toBeCloseTo(columnTop(20, K) - 4, 5);
  });

  it("samples coarse levels by the mean of their cells and skips groups without data", () => {
    // 2 × 2 cells of 0 and 4 average to 2 at level 1.
    const m = buildMesh(source({ "0,0": (i) => ((i % 2) + Math.floor(i / 32)) % 2 ? 4 : 0 }, { legacy: true }), 1, 0, 0)!;
    const t = tops(m);
    expect(t.length).toBe(1);
    expect(t[0]).toEqual([0, 0, 32, 32, Math.fround(columnTop(2, K))]);
    expect(buildMesh(source({ "5,5": () => 3 }), 1, 0, 0)).toBeNull();
    expect(buildMesh(source({}), 0, 0, 0)).toBeNull();
  });

  it("snaps slope light to its levels and jitters land by a few fixed steps", () => {
    const levels = Array.from({ length: 16 }, (_, i) => 0.7 + (i / 15) * 0.44);
    const flat = slopeLight(0, 0);
    expect(levels.some((l) => Math.abs(l - flat) < 1e-12)).toBe(true);
    expect(flat).toBeCloseTo(0.7 + (10 / 15) * 0.44, 12);
    expect(slopeLight(9, -9)).toBe(slopeLight(1.5, -1.5));
    // Facing the light brightens, facing away darkens.
    expect(slopeLight(1, 1)).toBeGreaterThan(flat);
    expect(slopeLight(-1, -1)).toBeLessThan(flat);
    const seen = new Set<number>();
    for (let x = -50; x < 50; x++) for (let z = -5; z < 5; z++) seen.add(Math.round(jitter(x, z) * 1000) / 1000);
    expect([...seen].sort()).toEqual([0.96, 0.98, 1, 1.02, 1.04]);
    expect(jitter(123, -7)).toBe(jitter(123, -7));
  });

  it("moves land colour toward the shore colour next to the sea", () => {
    // Left half sea, right half flat land; flat land has the flat slope factor only.
    const m = buildMesh(source({ "0,0": (i) => (i % 32 < 16 ? -3 : 10) }, { hypso: 1 }), 0, 0, 0)!;
    const row = new ColorTable(BUILTIN_BRUSHES, 1).smoothRow(0);
    const base = [0, 1, 2].map((c) => row[(10 + 128) * 3 + c]);
    const colourAt = (x: number, z: number) => {
      for (let q = 0; q < m.quads; q++) {
        const v0 = q * 4;
        if (m.pos[v0 * 3] === x && m.pos[v0 * 3 + 2] === z && m.pos[v0 * 3 + 1] === m.pos[(v0 + 2) * 3 + 1]) return [0, 1, 2].map((c) => Math.round(m.col[v0 * 3 + c] * 255));
      }
      return null;
    };
    const inner = colourAt(24, 10)!;
    const edge = colourAt(16, 10)!;
    const f = slopeLight(0, 0) * jitter(24, 10);
    expect(inner).toEqual(base.map((c) => Math.round(c * f)));
    const shore = SHADING.SHORE_RGB;
    // The edge sample sits on a slope too, so compare its hue: it moved toward the sand.
    const dist = (a: number[], b: number[]) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    const norm = (a: number[]) => a.map((c) => c / (a[0] + a[1] + a[2]));
    expect(dist(norm(edge), norm(shore))).toBeLessThan(dist(norm(inner), norm(shore)));
  });
});
