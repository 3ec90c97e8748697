// Terrain interpretation: turns the painted skeleton of one chunk (and 26 cells
// around it) into natural-looking heights for the 3D view, keeping every painted
// contour band. A pure function of (window, hypso scale, seed, style): 32-bit integer
// steps only, so a worker and the page produce the same bytes.
import type { ChunkStore } from "./chunkStore";
import { CHUNK, chunkKey, EMPTY_HEIGHT } from "./mapColor";
import { STYLE_DEFAULTS, type TerrainStyle } from "./tables";
import { readLocal, STYLE_KEY } from "./storage";

export const MARGIN = 26;
export const WIN = CHUNK + 2 * MARGIN; // 84
const N = WIN * WIN;
const SQRT2 = Math.SQRT2;

/** 32-bit FNV-1a of the UTF-16 code units, as a signed integer. */
export function fnv1a(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return h | 0;
}

export function hash(x: number, y: number, s: number): number {
  let n = (Math.imul(x | 0, 374761393) + Math.imul(y | 0, 668265263) + Math.imul(s | 0, 2246822519 | 0)) | 0;
  n ^= n >>> 13;
  n = Math.imul(n, 1274126177);
  return ((n ^ (n >>> 16)) >>> 0) / 4294967296;
}

function vnoise(x: number, y: number, s: number): number {
  const x0 = Math.floor(x);
  const y0 = Math.floor(y);
  const fx = x - x0;
  const fy = y - y0;
  const u = fx * fx * (3 - 2 * fx);
  const v = fy * fy * (3 - 2 * fy);
  const a = hash(x0, y0, s) * 2 - 1;
  const b = hash(x0 + 1, y0, s) * 2 - 1;
  const c = hash(x0, y0 + 1, s) * 2 - 1;
  const d = hash(x0 + 1, y0 + 1, s) * 2 - 1;
  return a + (b - a) * u + (c - a) * v + (a - b - c + d) * u * v;
}

const fbm = (x: number, y: number, s: number) => 0.667 * vnoise(x, y, s) + 0.333 * vnoise(2.17 * x, 2.17 * y, s ^ 2654435769);
const ridged = (x: number, y: number, s: number) =>
  2 * (0.65 * (1 - Math.abs(vnoise(x, y, s))) + 0.35 * (1 - Math.abs(vnoise(2.11 * x, 2.11 * y, s ^ 2246822507)))) - 1;

/** Two-pass chamfer distance to the nearest mask cell, capped; outside counts as mask. */
function dist(mask: Uint8Array, cap: number): Float32Array {
  const d = new Float32Array(N);
  for (let i = 0; i < N; i++) d[i] = mask[i] ? 0 : cap;
  for (let y = 0; y < WIN; y++) {
    for (let x = 0; x < WIN; x++) {
      const i = y * WIN + x;
      let v = d[i];
      if (y === 0) v = Math.min(v, 1);
      else {
        v = Math.min(v, d[i - WIN] + 1);
        v = x > 0 ? Math.min(v, d[i - WIN - 1] + SQRT2) : Math.min(v, 1);
        v = x < WIN - 1 ? Math.min(v, d[i - WIN + 1] + SQRT2) : Math.min(v, 1);
      }
      v = x > 0 ? Math.min(v, d[i - 1] + 1) : Math.min(v, 1);
      d[i] = v;
    }
  }
  for (let y = WIN - 1; y >= 0; y--) {
    for (let x = WIN - 1; x >= 0; x--) {
      const i = y * WIN + x;
      let v = d[i];
      if (y === WIN - 1) v = Math.min(v, 1);
      else {
        v = Math.min(v, d[i + WIN] + 1);
        v = x > 0 ? Math.min(v, d[i + WIN - 1] + SQRT2) : Math.min(v, 1);
        v = x < WIN - 1 ? Math.min(v, d[i + WIN + 1] + SQRT2) : Math.min(v, 1);
      }
      v = x < WIN - 1 ? Math.min(v, d[i + 1] + 1) : Math.min(v, 1);
      d[i] = v;
    }
  }
  return d;
}

const clampI = (v: number) => (v < 0 ? 0 : v >= WIN ? WIN - 1 : v);

function median3(h: Float32Array, x: number, y: number, buf: number[]): number {
  let k = 0;
  for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) buf[k++] = h[clampI(y + dy) * WIN + clampI(x + dx)];
  buf.sort((a, b) => a - b);
  return buf[4];
}

export interface Window {
  heights: Float32Array;
  overlay: Uint8Array;
}

/** The 84 × 84 cells around chunk (cx, cy); cells of chunks not in the store are empty. */
export function buildWindow(store: ChunkStore, cx: number, cy: number): Window {
  const heights = new Float32Array(N).fill(EMPTY_HEIGHT);
  const overlay = new Uint8Array(N);
  const ox = cx * CHUNK - MARGIN;
  const oy = cy * CHUNK - MARGIN;
  for (let ny = cy - 1; ny <= cy + 1; ny++) {
    for (let nx = cx - 1; nx <= cx + 1; nx++) {
      const c = store.peek(chunkKey(nx, ny));
      if (!c) continue;
      for (let ly = 0; ly < CHUNK; ly++) {
        const wy = ny * CHUNK + ly - oy;
        if (wy < 0 || wy >= WIN) continue;
        for (let lx = 0; lx < CHUNK; lx++) {
          const wx = nx * CHUNK + lx - ox;
          if (wx < 0 || wx >= WIN) continue;
          heights[wy * WIN + wx] = c.heights[ly * CHUNK + lx];
          overlay[wy * WIN + wx] = c.overlay[ly * CHUNK + lx];
        }
      }
    }
  }
  return { heights, overlay };
}

/** The number of full passes over the window the interpretation makes (for the benchmark). */
export const PASSES = 20;

export function interpret(win: Window, cx: number, cy: number, hypso: number, seed: number, style: TerrainStyle): Float32Array {
  const H0 = win.heights;
  const O = win.overlay;
  const s = hypso;
  const band = style.bandSize > 0 ? style.bandSize : 1;
  const bh = band * s > 0 ? band * s : 1;
  const out = new Float32Array(CHUNK * CHUNK);
  const centre = (f: Float32Array) => {
    for (let y = 0; y < CHUNK; y++) out.set(f.subarray((y + MARGIN) * WIN + MARGIN, (y + MARGIN) * WIN + MARGIN + CHUNK), y * CHUNK);
    return out;
  };
  if (style.legacy) return centre(H0);
  const ox = cx * CHUNK - MARGIN;
  const oy = cy * CHUNK - MARGIN;

  // Despike: a lone cell far from its neighbours takes the median of its block.
  const A = H0.slice();
  const t = style.despikeThreshold * s;
  if (t > 0) {
    const buf = new Array<number>(9);
    for (let y = 0; y < WIN; y++) {
      for (let x = 0; x < WIN; x++) {
        const i = y * WIN + x;
        const h = H0[i];
        if (h <= 0) continue;
        const med = median3(H0, x, y, buf);
        if (Math.abs(h - med) <= t) continue;
        let close = 0;
        for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) if ((dx || dy) && Math.abs(H0[clampI(y + dy) * WIN + clampI(x + dx)] - h) <= t / 2) close++;
        if (close <= 2) A[i] = med;
      }
    }
  }

  const B = new Int32Array(N);
  for (let i = 0; i < N; i++) B[i] = Math.floor(A[i] / bh);
  const mountain = Math.floor(45 / band);

  // Terrace depth of mountain bands.
  const T = new Float32Array(N);
  const bands = [...new Set(B)].filter((b) => b >= mountain).sort((a, b) => a - b);
  const mask = new Uint8Array(N);
  for (const b of bands) {
    for (let i = 0; i < N; i++) mask[i] = B[i] < b || A[i] <= 0 ? 1 : 0;
    const d = dist(mask, 4);
    for (let i = 0; i < N; i++) if (B[i] === b) T[i] = d[i];
  }

  // Distance to a band edge.
  for (let y = 0; y < WIN; y++) {
    for (let x = 0; x < WIN; x++) {
      const i = y * WIN + x;
      const b = B[i];
      mask[i] = (x > 0 && B[i - 1] !== b) || (x < WIN - 1 && B[i + 1] !== b) || (y > 0 && B[i - WIN] !== b) || (y < WIN - 1 && B[i + WIN] !== b) ? 1 : 0;
    }
  }
  const E = dist(mask, 2);

  // Plateaus sink a little; peaks rise on a jittered grid of sites.
  const g = style.peakSpacing > 0 ? style.peakSpacing : 12;
  const r = 0.9 * g;
  const P = A.slice();
  const base = new Float32Array(N);
  const plateau = new Uint8Array(N);
  for (let i = 0; i < N; i++) {
    if (A[i] >= 45 * s && T[i] >= 4 - 0.000001) {
      plateau[i] = 1;
      base[i] = A[i] * (1 - style.plateauSink) + B[i] * bh * style.plateauSink;
      P[i] = base[i];
    }
  }
  const [pb0, pb1] = style.peakBoost;
  for (let m = Math.floor(ox / g); m <= Math.floor((ox + WIN - 1) / g); m++) {
    for (let n = Math.floor(oy / g); n <= Math.floor((oy + WIN - 1) / g); n++) {
      const jx = (hash(m, n, seed ^ 1374498669) - 0.5) * 0.4 * g;
      const jy = (hash(m, n, seed ^ 795693549) - 0.5) * 0.4 * g;
      const sx = Math.round((m + 0.5) * g + jx) - ox;
      const sy = Math.round((n + 0.5) * g + jy) - oy;
      if (sx < 0 || sy < 0 || sx >= WIN || sy >= WIN || !plateau[sy * WIN + sx]) continue;
      const peak = A[sy * WIN + sx] * (pb0 + hash(m, n, seed ^ 2135587861) * (pb1 - pb0));
      const rr = Math.ceil(r);
      for (let y = Math.max(0, sy - rr); y <= Math.min(WIN - 1, sy + rr); y++) {
        for (let x = Math.max(0, sx - rr); x <= Math.min(WIN - 1, sx + rr); x++) {
          const i = y * WIN + x;
          if (!plateau[i]) continue;
          const d = Math.hypot(x - sx, y - sy);
          if (d < r) P[i] = Math.max(P[i], base[i] + (peak - base[i]) * (1 - d / r));
        }
      }
    }
  }
  const bonus = new Float32Array(N);
  for (let i = 0; i < N; i++) {
    if (A[i] <= 0) P[i] = A[i];
    else bonus[i] = Math.max(0, P[i] - A[i]);
  }

  // Slopes: 8 passes limit the step to each 4-neighbour, except across cliffs.
  const cliff = style.cliffKeep * s;
  const step = new Float32Array(N);
  for (let i = 0; i < N; i++) {
    const o = O[i];
    step[i] = (o === 5 || o === 6 ? style.talusStep.rock : o === 3 || o === 7 ? style.talusStep.swamp : style.talusStep.grass) * s;
  }
  let Q = P;
  let next = new Float32Array(N);
  for (let pass = 0; pass < 8; pass++) {
    for (let y = 0; y < WIN; y++) {
      for (let x = 0; x < WIN; x++) {
        const i = y * WIN + x;
        let v = Q[i];
        if (A[i] > 0) {
          const a = A[i];
          const st = step[i];
          if (x > 0 && Math.abs(A[i - 1] - a) < cliff) v = Math.min(v, Q[i - 1] + st);
          if (x < WIN - 1 && Math.abs(A[i + 1] - a) < cliff) v = Math.min(v, Q[i + 1] + st);
          if (y > 0 && Math.abs(A[i - WIN] - a) < cliff) v = Math.min(v, Q[i - WIN] + st);
          if (y < WIN - 1 && Math.abs(A[i + WIN] - a) < cliff) v = Math.min(v, Q[i + WIN] + st);
        }
        next[i] = v;
      }
    }
    const prev = Q === P ? new Float32Array(N) : Q;
    Q = next;
    next = prev;
  }

  // Brush textures and the coastal shelf.
  const X = Q.slice();
  const dune = hash(0, 0, seed ^ 461845907) * Math.PI;
  const k = (2 * Math.PI) / 24;
  const kx = k * Math.cos(dune);
  const ky = k * Math.sin(dune);
  for (let y = 0; y < WIN; y++) {
    for (let x = 0; x < WIN; x++) {
      const i = y * WIN + x;
      if (A[i] <= 0) continue;
      const wx = ox + x;
      const wy = oy + y;
      const o = O[i];
      let v = X[i];
      if (o === 3 || o === 7) {
        let sum = 0, cnt = 0;
        for (let yy = Math.max(0, y - 2); yy <= Math.min(WIN - 1, y + 2); yy++)
          for (let xx = Math.max(0, x - 2); xx <= Math.min(WIN - 1, x + 2); xx++) {
            sum += Q[yy * WIN + xx];
            cnt++;
          }
        v += (sum / cnt - v) * 0.7;
      } else if (o === 5 || o === 6) v += ridged(0.11 * wx, 0.11 * wy, seed ^ 668265263) * 4 * s;
      else if (o === 1) v += fbm(0.167 * wx, 0.167 * wy, seed ^ 374761393) * 1.5 * s;
      else if (o === 2) v += Math.sin(wx * kx + wy * ky) * 3 * s;
      coast: for (let yy = Math.max(0, y - 2); yy <= Math.min(WIN - 1, y + 2); yy++)
        for (let xx = Math.max(0, x - 2); xx <= Math.min(WIN - 1, x + 2); xx++)
          if (A[yy * WIN + xx] <= 0) {
            v -= s;
            break coast;
          }
      X[i] = v;
    }
  }

  // Fine detail, none on band boundaries, more on mountains.
  const D = X;
  for (let y = 0; y < WIN; y++) {
    for (let x = 0; x < WIN; x++) {
      const i = y * WIN + x;
      const w = Math.min(1, E[i] / 2);
      if (A[i] <= 0 || w <= 0) continue;
      const amp = style.detailAmp * s * (B[i] >= mountain ? 1.5 : 1);
      D[i] = X[i] + fbm(0.31 * (ox + x), 0.31 * (oy + y), seed ^ 1540483477) * amp * w;
    }
  }

  // Keep every cell inside its painted band and quantise.
  const q = style.quantize * s;
  const F = new Float32Array(N);
  for (let i = 0; i < N; i++) {
    const h0 = H0[i];
    if (h0 <= 0) {
      F[i] = h0;
      continue;
    }
    const lo = Math.max(B[i] * bh - s, Math.min(h0, q > 0 ? q : 0));
    const hi = Math.max((B[i] + 1) * bh + bonus[i], lo);
    const c = Math.min(hi, Math.max(lo, D[i]));
    if (q <= 0) {
      F[i] = c;
      continue;
    }
    const qlo = Math.ceil(lo / q - 0.000000001) * q;
    const qhi = Math.floor(hi / q + 0.000000001) * q;
    let v = Math.round(c / q) * q;
    if (qlo <= qhi) v = Math.min(qhi, Math.max(qlo, v));
    else if (qhi >= lo) v = qhi;
    else if (qlo <= hi) v = qlo;
    else v = c;
    F[i] = v;
  }
  return centre(F);
}

/** The style: the defaults with the page's override merged over them; bad text gives the defaults. */
export function readStyle(raw: string | null = readLocal(STYLE_KEY)): TerrainStyle {
  const d = STYLE_DEFAULTS;
  const style: TerrainStyle = { ...d, peakBoost: [...d.peakBoost], talusStep: { ...d.talusStep } };
  if (!raw) return style;
  let o: unknown;
  try {
    o = JSON.parse(raw);
  } catch {
    return style;
  }
  if (!o || typeof o !== "object" || Array.isArray(o)) return style;
  const v = o as Record<string, unknown>;
  const num = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);
  for (const key of ["despikeThreshold", "bandSize", "plateauSink", "cliffKeep", "detailAmp", "quantize"] as const) if (num(v[key])) style[key] = v[key];
  if (num(v.peakSpacing)) style.peakSpacing = Math.min(16, Math.max(6, v.peakSpacing));
  if (typeof v.legacy === "boolean") style.legacy = v.legacy;
  if (Array.isArray(v.peakBoost) && v.peakBoost.length === 2 && v.peakBoost.every(num)) style.peakBoost = [v.peakBoost[0], v.peakBoost[1]];
  if (v.talusStep && typeof v.talusStep === "object") {
    const ts = v.talusStep as Record<string, unknown>;
    for (const key of ["grass", "rock", "swamp"] as const) if (num(ts[key])) style.talusStep[key] = ts[key];
  }
  return style;
}
