// Terrain meshes of the 3D view: one group of 2^L × 2^L chunks sampled 32 × 32, each
// sample a flat-topped column. Equal neighbouring tops merge into one quad, and only
// exposed wall segments are emitted; colours carry slope, cliff-foot, jitter and shore
// shading baked in per sample, walls a darkening with depth.
import type { ColorTable } from "./lookup";
import { CHUNK } from "./mapColor";
import { SHADING } from "./tables";
import type { Vec3 } from "./timeOfDay";

export const SAMPLES = 32;
export const MAX_QUADS = 9600;
export const FLOOR_Y = 0.15;
export const SKIRT = 4;

export interface MeshSource {
  /** Heights of a chunk (interpreted when ready, else raw), null when not loaded. */
  heights(cx: number, cy: number): Float32Array | Int16Array | null;
  /** Overlay of a loaded chunk's record, null when the record is missing. */
  overlay(cx: number, cy: number): Uint8Array | null;
  table: ColorTable;
  hypso: number;
  /** Height scale k. */
  k: number;
  legacy: boolean;
}

export interface MeshData {
  /** x, y, z per vertex: x and z relative to the group's origin, y absolute. */
  pos: Float32Array<ArrayBuffer>;
  /** r, g, b in 0..1 per vertex. */
  col: Float32Array<ArrayBuffer>;
  idx: Uint16Array<ArrayBuffer>;
  quads: number;
  minY: number;
  maxY: number;
}

export const columnTop = (h: number, k: number): number => Math.max(FLOOR_Y, (h + 8) * k);

const S = SHADING;
const SL = (() => {
  const [x, y, z] = S.SLOPE_LIGHT;
  const n = Math.hypot(x, y, z);
  return [x / n, y / n, z / n] as Vec3;
})();
const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

/** Light factor of a slope with gradient (gx, gz), snapped to a few levels. */
export function slopeLight(gx: number, gz: number): number {
  const x = clamp(gx, -S.SLOPE_MAX_GRAD, S.SLOPE_MAX_GRAD);
  const z = clamp(gz, -S.SLOPE_MAX_GRAD, S.SLOPE_MAX_GRAD);
  const n = Math.hypot(x, 1, z);
  const d = (-x * SL[0] + SL[1] - z * SL[2]) / n;
  const p = clamp(1 + S.SLOPE_GAIN * (d - SL[1]), S.SLOPE_MIN, S.SLOPE_MAX);
  const span = S.SLOPE_MAX - S.SLOPE_MIN;
  const steps = S.SLOPE_LEVELS - 1;
  return S.SLOPE_MIN + (Math.round(((p - S.SLOPE_MIN) / span) * steps) / steps) * span;
}

/** A per-cell brightness jitter of a few fixed levels. */
export function jitter(x: number, z: number): number {
  let t = (Math.imul(x | 0, 374761393) + Math.imul(z | 0, 668265263) + S.JITTER_SEED) >>> 0;
  t = Math.imul(t ^ (t >>> 13), 1274126177) >>> 0;
  const r = ((t ^ (t >>> 16)) >>> 0) / 4294967296;
  const levels = S.JITTER_LEVELS - 1;
  const level = Math.min(levels, Math.floor(S.JITTER_LEVELS * r));
  return 1 + ((level / levels) * 2 - 1) * S.JITTER_AMP;
}

const P = SAMPLES + 2; // padded side

export function buildMesh(src: MeshSource, level: number, gx: number, gy: number): MeshData | null {
  const cs = 1 << level;
  const ox = gx * cs * CHUNK;
  const oz = gy * cs * CHUNK;
  const { k, hypso, legacy, table } = src;
  const mean = new Float64Array(P * P);
  const has = new Uint8Array(P * P);
  const below = new Uint8Array(P * P);
  const rgb = new Float64Array(SAMPLES * SAMPLES * 3);
  const q = new Int32Array(SAMPLES * SAMPLES);
  let loaded = false;

  // Samples (ring of one outside the group unless legacy).
  for (let j = -1; j <= SAMPLES; j++)
    for (let i = -1; i <= SAMPLES; i++) {
      const inner = i >= 0 && j >= 0 && i < SAMPLES && j < SAMPLES;
      if (!inner && legacy) continue;
      const x0 = ox + i * cs;
      const z0 = oz + j * cs;
      const cx = Math.floor(x0 / CHUNK);
      const cy = Math.floor(z0 / CHUNK);
      const hs = src.heights(cx, cy);
      if (!hs) continue;
      if (inner) loaded = true;
      const ov = inner ? src.overlay(cx, cy) : null;
      const lx0 = x0 - cx * CHUNK;
      const lz0 = z0 - cy * CHUNK;
      let sum = 0;
      let neg = 0;
      let r = 0;
      let g = 0;
      let b = 0;
      for (let dz = 0; dz < cs; dz++)
        for (let dx = 0; dx < cs; dx++) {
          const c = (lz0 + dz) * CHUNK + lx0 + dx;
          const h = hs[c];
          sum += h;
          if (h < 0) neg++;
          if (inner) {
            const slot = ov ? ov[c] : 0;
            const row = legacy ? table.row(slot) : table.smoothRow(slot);
            const at = table.index(h) * 3;
            r += row[at];
            g += row[at + 1];
            b += row[at + 2];
          }
        }
      const p = (j + 1) * P + i + 1;
      has[p] = 1;
      mean[p] = sum / (cs * cs);
      below[p] = Math.min(255, neg);
      if (inner) {
        const s = j * SAMPLES + i;
        const n = cs * cs;
        rgb[s * 3] = Math.trunc(r / n);
        rgb[s * 3 + 1] = Math.trunc(g / n);
        rgb[s * 3 + 2] = Math.trunc(b / n);
        q[s] = Math.round(mean[p] * 64);
      }
    }
  if (!loaded) return null;

  const top = new Float64Array(SAMPLES * SAMPLES);
  const key = new Float64Array(SAMPLES * SAMPLES);
  for (let j = 0; j < SAMPLES; j++)
    for (let i = 0; i < SAMPLES; i++) {
      const s = j * SAMPLES + i;
      const p = (j + 1) * P + i + 1;
      if (!has[p]) {
        top[s] = FLOOR_Y;
        key[s] = -1;
        continue;
      }
      top[s] = columnTop(q[s] / 64, k);
      if (!legacy) shadeSample(rgb, s, p, mean, has, below, cs, k, hypso, level === 0 ? [ox + i, oz + j] : null);
      key[s] = (q[s] + 32767 * 64 + 1) * 16777216 + rgb[s * 3] * 65536 + rgb[s * 3 + 1] * 256 + rgb[s * 3 + 2];
    }

  // The lowest column top just outside each side (0.15 without data).
  const strip = (side: number, t: number): number => {
    const i = side === 0 ? SAMPLES : side === 1 ? -1 : t;
    const j = side === 2 ? SAMPLES : side === 3 ? -1 : t;
    const x0 = ox + i * cs;
    const z0 = oz + j * cs;
    const cx = Math.floor(x0 / CHUNK);
    const cy = Math.floor(z0 / CHUNK);
    const hs = src.heights(cx, cy);
    if (!hs) return FLOOR_Y;
    let lo = Infinity;
    for (let dz = 0; dz < cs; dz++) for (let dx = 0; dx < cs; dx++) lo = Math.min(lo, hs[(z0 - cy * CHUNK + dz) * CHUNK + x0 - cx * CHUNK + dx]);
    return columnTop(lo, k);
  };

  const out = new QuadWriter();
  // Tops: grow right, then down while the whole row segment matches.
  const seen = new Uint8Array(SAMPLES * SAMPLES);
  for (let j = 0; j < SAMPLES; j++)
    for (let i = 0; i < SAMPLES; i++) {
      const s = j * SAMPLES + i;
      if (seen[s] || key[s] < 0) continue;
      let w = 1;
      while (i + w < SAMPLES && !seen[s + w] && key[s + w] === key[s]) w++;
      let h = 1;
      grow: while (j + h < SAMPLES) {
        for (let d = 0; d < w; d++) {
          const t = (j + h) * SAMPLES + i + d;
          if (seen[t] || key[t] !== key[s]) break grow;
        }
        h++;
      }
      for (let b = 0; b < h; b++) for (let a = 0; a < w; a++) seen[(j + b) * SAMPLES + i + a] = 1;
      const c: Vec3 = [rgb[s * 3] / 255, rgb[s * 3 + 1] / 255, rgb[s * 3 + 2] / 255];
      out.top(i * cs, j * cs, (i + w) * cs, (j + h) * cs, top[s], c);
    }

  // Walls toward +x, −x, +z, −z (sides 0..3), one line of samples at a time.
  const D = S.AO_DEPTH_H * hypso * k;
  for (let side = 0; side < 4; side++) {
    const alongX = side >= 2;
    for (let line = 0; line < SAMPLES; line++) {
      let run: { from: number; to: number; bottom: number; topY: number; key: number } | null = null;
      const flush = () => {
        if (!run) return;
        const s = alongX ? line * SAMPLES + run.from : run.from * SAMPLES + line;
        const c: Vec3 = [rgb[s * 3] / 255, rgb[s * 3 + 1] / 255, rgb[s * 3 + 2] / 255];
        wall(out, side, line, run.from, run.to + 1, run.bottom, run.topY, c, cs, legacy ? 0 : D);
        run = null;
      };
      for (let t = 0; t < SAMPLES; t++) {
        const i = alongX ? t : line;
        const j = alongX ? line : t;
        const s = j * SAMPLES + i;
        let bottom = -Infinity;
        if (key[s] >= 0) {
          const ni = i + (side === 0 ? 1 : side === 1 ? -1 : 0);
          const nj = j + (side === 2 ? 1 : side === 3 ? -1 : 0);
          const inside = ni >= 0 && nj >= 0 && ni < SAMPLES && nj < SAMPLES;
          const nb = inside ? top[nj * SAMPLES + ni] : Math.min(strip(side, t), top[s] - SKIRT);
          if (nb < top[s]) bottom = nb;
        }
        if (bottom === -Infinity) {
          flush();
          continue;
        }
        if (run && run.to === t - 1 && run.bottom === bottom && run.topY === top[s] && rgbKey(rgb, s) === run.key) run.to = t;
        else {
          flush();
          run = { from: t, to: t, bottom, topY: top[s], key: rgbKey(rgb, s) };
        }
      }
      flush();
    }
  }
  return out.finish();
}

const rgbKey = (rgb: Float64Array, s: number) => rgb[s * 3] * 65536 + rgb[s * 3 + 1] * 256 + rgb[s * 3 + 2];

function shadeSample(rgb: Float64Array, s: number, p: number, mean: Float64Array, has: Uint8Array, below: Uint8Array, cs: number, k: number, hypso: number, cell: [number, number] | null): void {
  const m = mean[p];
  const at = (d: number) => (has[p + d] ? mean[p + d] : m);
  const UL = at(-P - 1), U = at(-P), UR = at(-P + 1);
  const L = at(-1), R = at(1);
  const DL = at(P - 1), Dn = at(P), DR = at(P + 1);
  const v = k / cs;
  const gx = ((UR + 2 * R + DR - UL - 2 * L - DL) / 8) * v;
  const gz = ((DL + 2 * Dn + DR - UL - 2 * U - UR) / 8) * v;
  let f = slopeLight(gx, gz);
  if (Math.max(U, Dn, L, R) >= m + S.CLIFF_FOOT_RISE_H * hypso) f *= S.CLIFF_FOOT_DIM;
  const land = m >= 0;
  if (cell && land) f *= jitter(cell[0], cell[1]);
  if (land && (below[p] || below[p - P] || below[p + P] || below[p - 1] || below[p + 1]))
    for (let c = 0; c < 3; c++) rgb[s * 3 + c] += (S.SHORE_RGB[c] - rgb[s * 3 + c]) * S.SHORE_MIX;
  for (let c = 0; c < 3; c++) rgb[s * 3 + c] = clamp(Math.round(rgb[s * 3 + c] * f), 0, 255);
}

/** Depth shading of walls: bright at the top, dark down to D below it. */
export function wallFactor(d: number, D: number): number {
  return S.AO_TOP + (S.AO_BOTTOM - S.AO_TOP) * Math.min(1, d / D);
}

function wall(out: QuadWriter, side: number, line: number, from: number, to: number, b: number, t: number, c: Vec3, cs: number, D: number): void {
  // The wall's line in group units: the +x face of column `line` sits at (line + 1) × cs.
  const fixed = (side === 0 || side === 2 ? line + 1 : line) * cs;
  const a = from * cs;
  const e = to * cs;
  const put = (y0: number, y1: number, f0: number, f1: number) => out.wall(side, fixed, a, e, y0, y1, c, f0, f1);
  if (D <= 0) put(b, t, 1, 1);
  else if (t - b > D) {
    put(b, t - D, S.AO_BOTTOM, S.AO_BOTTOM);
    put(t - D, t, S.AO_BOTTOM, 1);
  } else put(b, t, wallFactor(t - b, D), 1);
}

class QuadWriter {
  private pos: number[] = [];
  private col: number[] = [];
  private quads = 0;
  private minY = Infinity;
  private maxY = -Infinity;

  private vert(x: number, y: number, z: number, c: Vec3, f: number): void {
    this.pos.push(x, y, z);
    this.col.push(c[0] * f, c[1] * f, c[2] * f);
    this.minY = Math.min(this.minY, y);
    this.maxY = Math.max(this.maxY, y);
  }

  /** A top face, counter-clockwise seen from above. */
  top(x0: number, z0: number, x1: number, z1: number, y: number, c: Vec3): void {
    if (this.quads >= MAX_QUADS) return;
    this.quads++;
    this.vert(x0, y, z0, c, 1);
    this.vert(x0, y, z1, c, 1);
    this.vert(x1, y, z1, c, 1);
    this.vert(x1, y, z0, c, 1);
  }

  /** A wall facing `side` (+x, −x, +z, −z), counter-clockwise seen from that side. */
  wall(side: number, fixed: number, a: number, e: number, y0: number, y1: number, c: Vec3, f0: number, f1: number): void {
    if (this.quads >= MAX_QUADS) return;
    this.quads++;
    const p = (u: number, y: number, f: number) => (side < 2 ? this.vert(fixed, y, u, c, f) : this.vert(u, y, fixed, c, f));
    const flip = side === 1 || side === 2;
    const [u0, u1] = flip ? [a, e] : [e, a];
    p(u0, y0, f0);
    p(u1, y0, f0);
    p(u1, y1, f1);
    p(u0, y1, f1);
  }

  finish(): MeshData {
    const idx = new Uint16Array(this.quads * 6);
    for (let qd = 0; qd < this.quads; qd++) idx.set([qd * 4, qd * 4 + 1, qd * 4 + 2, qd * 4, qd * 4 + 2, qd * 4 + 3], qd * 6);
    return { pos: new Float32Array(this.pos), col: new Float32Array(this.col), idx, quads: this.quads, minY: this.quads ? this.minY : FLOOR_Y, maxY: this.quads ? this.maxY : FLOOR_Y };
  }
}
