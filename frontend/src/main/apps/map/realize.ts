// Realization: bakes natural detail into painted heights (height-dependent noise,
// ridges, valley networks, droplet erosion, light smoothing). No cell rises by more
// than 6 or sinks by more than 10. A pure function of the grid and the parameters,
// shared by the worker and the tests.
import { roundHalfUp } from "./mapColor";
import { REALIZE_STANDARD, STAGES, TIERS, type RealizeParams } from "./tables";

export type Stage = "spline" | "valley" | "erosion" | "smooth" | "quantize";
export type Progress = (stage: Stage, frac: number) => void;

/** The parameters of a tier with a fresh seed. */
export function tierParams(tier: string, seed = Math.floor(Math.random() * 1000000000)): RealizeParams {
  const t = TIERS.find((x) => x.key === tier) ?? TIERS[1];
  const p: Record<string, number> = { ...REALIZE_STANDARD };
  for (const [k, f] of Object.entries(t.scale)) p[k] *= f as number;
  for (const [k, v] of Object.entries(t.set)) p[k] = v as number;
  return { ...(p as typeof REALIZE_STANDARD), seed };
}

export function stageSpan(stage: string): { start: number; span: number; label: string } {
  const s = STAGES.find((x) => x.key === stage);
  return s ? { start: s.start, span: s.span, label: s.label } : { start: 0, span: 0, label: "" };
}

const HASH_X = 374761393;
const HASH_Y = 668265263;
const HASH_S = 2147483647;

/** The lattice hash of (x, y, s), given x·HASH_X + y·HASH_Y + s·HASH_S. */
function hashSum(sum: number): number {
  const e = sum >>> 0;
  const u = ((e ^ (e >>> 13)) >>> 0) * 1274126177;
  const v = u >>> 0;
  return ((v ^ (v >>> 16)) >>> 0) % 1000000 / 1000000;
}

const smooth = (t: number) => t * t * (3 - 2 * t);

/** Bilinear blend of the four corner hashes with smoothed fractions u, v. */
function blend(a: number, b: number, c: number, d: number, u: number, v: number): number {
  return a + (b - a) * u + (c - a) * v + (a - b - c + d) * u * v;
}

function hash(x: number, y: number, s: number): number {
  return hashSum(x * HASH_X + y * HASH_Y + s * HASH_S);
}

function vnoise(x: number, y: number, s: number): number {
  const x0 = Math.floor(x);
  const y0 = Math.floor(y);
  return blend(hash(x0, y0, s), hash(x0 + 1, y0, s), hash(x0, y0 + 1, s), hash(x0 + 1, y0 + 1, s), smooth(x - x0), smooth(y - y0));
}

/** One axis of a noise lookup at t into out[at..at + 2]: floor·h, (floor + 1)·h, smoothed fraction. */
function noiseAxis(t: number, h: number, out: Float64Array, at: number): void {
  const t0 = Math.floor(t);
  out[at] = t0 * h;
  out[at + 1] = (t0 + 1) * h;
  out[at + 2] = smooth(t - t0);
}

/**
 * vnoise over the columns `cols` of one lattice row: the column axis of column k in
 * col[3k..3k + 2], the row axis in row[0..2] (both from noiseAxis), the seed as s·HASH_S.
 * Columns on the same floor share their hashes; the next floor reuses two of them.
 */
function noiseRow(cols: Int32Array, col: Float64Array, row: Float64Array, sh: number, out: Float64Array, at: number): void {
  const y0h = row[0], y1h = row[1], v = row[2];
  let p0 = NaN, p1 = NaN, a = 0, b = 0, c = 0, d = 0;
  for (let q = 0; q < cols.length; q++) {
    const k = cols[q];
    const x0h = col[3 * k], x1h = col[3 * k + 1];
    if (x0h !== p0) {
      if (x0h === p1) {
        a = b;
        c = d;
      } else {
        a = hashSum(x0h + y0h + sh);
        c = hashSum(x0h + y1h + sh);
      }
      b = hashSum(x1h + y0h + sh);
      d = hashSum(x1h + y1h + sh);
      p0 = x0h;
      p1 = x1h;
    }
    out[at + k] = blend(a, b, c, d, col[3 * k + 2], v);
  }
}

function fractal(x: number, y: number, s: number, octaves: number, lac: number, gain: number, ridge = false): number {
  let sum = 0, norm = 0, amp = 1, freq = 1;
  for (let k = 0; k < octaves; k++) {
    const n = vnoise(x * freq, y * freq, s + 101 * k);
    sum += amp * (ridge ? 1 - Math.abs(2 * n - 1) : n);
    norm += amp;
    amp *= gain;
    freq *= lac;
  }
  return norm > 0 ? sum / norm : 0;
}

function mulberry32(seed: number): () => number {
  let a = seed | 0;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function amplitude(h: number, p: RealizeParams): number {
  if (h <= -8) return p.splineAmpMin;
  if (h <= 0) return p.splineAmpMin + ((h + 8) / 8) * (p.splineAmpSea - p.splineAmpMin);
  if (h <= 25) return p.splineAmpSea + (h / 25) * (p.splineAmpMid - p.splineAmpSea);
  if (h <= 60) return p.splineAmpMid + ((h - 25) / 35) * (p.splineAmpHigh - p.splineAmpMid);
  return p.splineAmpHigh;
}

const clamp01 = (v: number) => (v < 0 ? 0 : v > 1 ? 1 : v);

export function realize(H: Float32Array, W: number, Hh: number, p: RealizeParams, progress: Progress = () => {}): Int16Array {
  const G = H.slice();
  const at = (x: number, y: number) => (x < 0 ? 0 : x >= W ? W - 1 : x) + (y < 0 ? 0 : y >= Hh ? Hh - 1 : y) * W;
  const seed = p.seed;

  progress("spline", 0);
  {
    const S = G.slice();
    for (let y = 0; y < Hh; y++) {
      for (let x = 0; x < W; x++) {
        const h = S[y * W + x];
        let d = amplitude(h, p) * (2 * fractal(x * p.splineFreq, y * p.splineFreq, seed, p.splineOctaves, 2, 0.5) - 1);
        const r = Math.abs(h - S[at(x - 1, y)]) + Math.abs(h - S[at(x + 1, y)]) + Math.abs(h - S[at(x, y - 1)]) + Math.abs(h - S[at(x, y + 1)]);
        const t = clamp01((h - 25) / 35);
        const m = clamp01(r / p.ridgeSteepness);
        if (t > 0 && m > 0) d += p.ridgeAmp * t * m * fractal(x * p.ridgeFreq, y * p.ridgeFreq, seed + 9973, 3, 2.2, 0.55, true);
        G[y * W + x] = h + d;
      }
    }
  }
  progress("spline", 1);

  progress("valley", 0);
  {
    const S = G.slice();
    const layers = Array.from({ length: p.valleyOctaves }, (_, k) => valleyLayer(S, W, Hh, p.valleyGridSize * p.valleyDistanceFalloff ** k, seed + 53 * k, p.valleyLacunarity ** k));
    let norm = 0;
    for (let k = 0; k < layers.length; k++) norm += p.valleyAmplitude ** k;
    for (let y = 0; y < Hh; y++) {
      for (let x = 0; x < W; x++) {
        let v = 0;
        for (let k = 0; k < layers.length; k++) v += p.valleyAmplitude ** k * layers[k][y * W + x];
        v = norm > 0 ? v / norm : 1;
        const h = S[y * W + x];
        const depth = p.valleyMaxDepth * (1 - v);
        const strength = p.valleyStrength * (1 - clamp01(h / 60));
        G[y * W + x] = h - depth * Math.max(0, strength);
      }
    }
  }
  progress("valley", 1);

  if (p.dropletDensity > 0) {
    progress("erosion", 0);
    erode(G, W, Hh, p, (f) => progress("erosion", f));
    progress("erosion", 1);
    progress("smooth", 0);
    const R = p.smoothRadius;
    const reach = Math.max(1, roundHalfUp(R + 0.5));
    for (let it = 0; it < p.smoothIterations; it++) {
      const S = G.slice();
      for (let y = 0; y < Hh; y++) {
        for (let x = 0; x < W; x++) {
          let sum = 0, wsum = 0;
          for (let dy = -reach; dy <= reach; dy++) {
            const yy = y + dy;
            if (yy < 0 || yy >= Hh) continue;
            for (let dx = -reach; dx <= reach; dx++) {
              const xx = x + dx;
              const d2 = dx * dx + dy * dy;
              if (xx < 0 || xx >= W || d2 > R * R) continue;
              const w = 1 - d2 / (R * R);
              sum += S[yy * W + xx] * w;
              wsum += w;
            }
          }
          const s = S[y * W + x];
          if (wsum > 0) G[y * W + x] = s - (s - sum / wsum) * p.smoothRate;
        }
      }
    }
    progress("smooth", 1);
  }

  progress("quantize", 0);
  const out = new Int16Array(W * Hh);
  for (let i = 0; i < out.length; i++) {
    const v = Math.min(H[i] + 6, Math.max(H[i] - 10, G[i]));
    out[i] = Math.max(-32767, Math.min(32767, roundHalfUp(v)));
  }
  progress("quantize", 1);
  return out;
}

/**
 * Math.min(hi, Math.max(0, Math.round(v))) for an integer 0 ≤ hi < 2³¹, in integer
 * steps (Math.round here is several times slower): below hi, v - trunc(v) is exact and
 * Math.round rounds halves up; -0.5..0 rounds to -0, which Math.max makes 0; NaN stays.
 */
function clampRound(v: number, hi: number): number {
  if (v >= hi) return hi;
  if (v > 0) {
    const r = v | 0;
    return v - r >= 0.5 ? r + 1 : r;
  }
  return v <= 0 ? 0 : NaN;
}

/**
 * The rows of a valley lattice around the sampled row, in a ring of 8: features (and the
 * heights under them) of rows cj - 2 .. cj + 2 and outlets of cj - 1 .. cj + 1, filled
 * only in the lattice columns some cell reaches. Feature (i, j) is (i + vnoise(0.37i +
 * 91.7, 0.71j + 3.1, ls), j + vnoise(0.71i + 3.1, 0.37j + 91.7, ls + 7)); its outlet is
 * the lowest of the 3 × 3 features around it. (A one-octave fractal is exactly vnoise.)
 */
class LatticeRows {
  readonly FX: Float64Array;
  readonly FY: Float64Array;
  readonly FH: Float64Array;
  readonly OX: Float64Array;
  readonly OY: Float64Array;
  // The column axes of both noise lookups, once per layer; the row axes per row.
  private readonly xCol: Float64Array;
  private readonly yCol: Float64Array;
  private readonly xRow = new Float64Array(3);
  private readonly yRow = new Float64Array(3);
  private readonly xSeed: number;
  private readonly ySeed: number;

  constructor(
    private readonly S: Float32Array,
    private readonly W: number,
    private readonly Hh: number,
    private readonly gs: number,
    ls: number,
    readonly iMin: number,
    readonly n: number,
    private readonly fCols: Int32Array,
    private readonly oCols: Int32Array,
  ) {
    this.FX = new Float64Array(8 * n);
    this.FY = new Float64Array(8 * n);
    this.FH = new Float64Array(8 * n);
    this.OX = new Float64Array(8 * n);
    this.OY = new Float64Array(8 * n);
    this.xCol = new Float64Array(3 * n);
    this.yCol = new Float64Array(3 * n);
    for (let q = 0; q < fCols.length; q++) {
      const k = fCols[q];
      noiseAxis(0.37 * (k + iMin) + 91.7, HASH_X, this.xCol, 3 * k);
      noiseAxis(0.71 * (k + iMin) + 3.1, HASH_X, this.yCol, 3 * k);
    }
    this.xSeed = ls * HASH_S;
    this.ySeed = (ls + 7) * HASH_S;
  }

  features(j: number): void {
    const { FX, FY, FH, S, W, Hh, gs, fCols, iMin } = this;
    const base = (j & 7) * this.n;
    noiseAxis(0.71 * j + 3.1, HASH_Y, this.xRow, 0);
    noiseAxis(0.37 * j + 91.7, HASH_Y, this.yRow, 0);
    noiseRow(fCols, this.xCol, this.xRow, this.xSeed, FX, base);
    noiseRow(fCols, this.yCol, this.yRow, this.ySeed, FY, base);
    for (let q = 0; q < fCols.length; q++) {
      const k = fCols[q];
      const fx = (FX[base + k] = k + iMin + FX[base + k]);
      const fy = (FY[base + k] = j + FY[base + k]);
      FH[base + k] = S[clampRound(fy * gs, Hh - 1) * W + clampRound(fx * gs, W - 1)];
    }
  }

  outlets(j: number): void {
    const { FX, FY, FH, OX, OY, oCols, n } = this;
    const base = (j & 7) * n;
    for (let q = 0; q < oCols.length; q++) {
      const k = oCols[q];
      // The first strictly lowest of the 3 × 3 features, scanning rows then columns;
      // none (NaN heights) leaves the outlet at (NaN, 0).
      let best = Infinity, ox = NaN, oy = 0;
      for (let dj = -1; dj <= 1; dj++) {
        const r = ((j + dj) & 7) * n + k;
        for (let di = -1; di <= 1; di++) {
          const h = FH[r + di];
          if (h < best) {
            best = h;
            ox = FX[r + di];
            oy = FY[r + di];
          }
        }
      }
      OX[base + k] = ox;
      OY[base + k] = oy;
    }
  }
}

/**
 * One valley layer sampled at every cell, (x, y) scaled by f: the distance from the
 * sample to the nearest stream segment (feature point → outlet) of the 3 × 3 lattice
 * cells around it, clamped to 0..1. The lattice is walked row by row (LatticeRows): on
 * the coarse layers neighbouring cells share its rows; on the fine ones (lattice ~6 ×
 * finer than the cells) every cell has its own 5 × 5 block of features and the walk
 * skips the lattice rows and columns no cell reaches.
 */
function valleyLayer(S: Float32Array, W: number, Hh: number, gs: number, ls: number, f: number): Float32Array {
  const out = new Float32Array(W * Hh);
  if (out.length === 0) return out;
  // The lattice column of every cell column; features reach two columns either side.
  const xs = new Float64Array(W);
  const cis = new Int32Array(W);
  for (let px = 0; px < W; px++) {
    xs[px] = (px * f) / gs;
    cis[px] = Math.floor(xs[px]);
  }
  const iMin = cis[0] - 2;
  const n = cis[W - 1] + 2 - iMin + 1;
  const needF = new Uint8Array(n);
  const needO = new Uint8Array(n);
  for (let px = 0; px < W; px++) {
    const k = cis[px] - iMin;
    needF.fill(1, k - 2, k + 3);
    needO.fill(1, k - 1, k + 2);
  }
  const fCols = Int32Array.from(needF.keys()).filter((k) => needF[k] === 1);
  const oCols = Int32Array.from(needO.keys()).filter((k) => needO[k] === 1);
  const rows = new LatticeRows(S, W, Hh, gs, ls, iMin, n, fCols, oCols);
  const { FX, FY, OX, OY } = rows;

  // The offsets from the sample to the nearest point of each of the 9 segments.
  const EX = new Float64Array(9), EY = new Float64Array(9), E2 = new Float64Array(9);
  let fDone = -Infinity, oDone = -Infinity;
  for (let py = 0; py < Hh; py++) {
    const y = (py * f) / gs;
    const cj = Math.floor(y);
    for (let j = Math.max(fDone + 1, cj - 2); j <= cj + 2; j++) rows.features(j);
    for (let j = Math.max(oDone + 1, cj - 1); j <= cj + 1; j++) rows.outlets(j);
    fDone = cj + 2;
    oDone = cj + 1;
    for (let px = 0; px < W; px++) {
      const x = xs[px];
      const k0 = cis[px] - iMin;
      let m = Infinity;
      for (let dj = -1, s = 0; dj <= 1; dj++) {
        const r = ((cj + dj) & 7) * n + k0;
        for (let di = -1; di <= 1; di++, s++) {
          const ax = FX[r + di], ay = FY[r + di];
          const dx = OX[r + di] - ax;
          const dy = OY[r + di] - ay;
          const len2 = dx * dx + dy * dy;
          let t = 0;
          if (len2 > 0) {
            t = ((x - ax) * dx + (y - ay) * dy) / len2;
            t = t < 0 ? 0 : t > 1 ? 1 : t; // clamp01, by hand: this loop calls nothing
          }
          const ex = (EX[s] = x - (ax + t * dx));
          const ey = (EY[s] = y - (ay + t * dy));
          const e2 = (E2[s] = ex * ex + ey * ey);
          if (e2 < m) m = e2;
        }
      }
      // The result is clamp01 of the least Math.hypot, stored as Float32. A segment whose
      // square (exact to a few parts in 10¹⁶) exceeds the least square, or 1, by a part in
      // 10⁶ has a larger distance, or one above 1, and cannot change it: it is skipped.
      // NaN never is.
      const lim = Math.min(Math.max(m, 1e-200), 1) * 1.000001;
      let near = 0;
      for (let s = 0; s < 9; s++) if (!(E2[s] > lim)) near++;
      // One segment decides and its distance lies well inside 0..1: Math.hypot is within
      // a few parts in 10¹⁶ of sqrt(m), so where Float32 rounds both ends of sqrt(m) ± a
      // part in 10⁹ to the same value, that is the stored Math.hypot too.
      if (near === 1 && m > 1e-200 && m < 0.99) {
        const r = Math.sqrt(m);
        const lo = Math.fround(r * (1 - 1e-9));
        if (lo === Math.fround(r * (1 + 1e-9))) {
          out[py * W + px] = lo;
          continue;
        }
      }
      let d = Infinity;
      for (let s = 0; s < 9; s++) if (!(E2[s] > lim)) d = Math.min(d, Math.hypot(EX[s], EY[s]));
      out[py * W + px] = clamp01(d);
    }
  }
  return out;
}

function erode(G: Float32Array, W: number, Hh: number, p: RealizeParams, progress: (f: number) => void): void {
  const R = Math.max(1, roundHalfUp(p.erosionRadius));
  const brush: [number, number, number][] = [];
  let wsum = 0;
  for (let dy = -R; dy <= R; dy++)
    for (let dx = -R; dx <= R; dx++) {
      const d = Math.hypot(dx, dy);
      if (d < R) {
        brush.push([dx, dy, 1 - d / R]);
        wsum += 1 - d / R;
      }
    }
  for (const b of brush) b[2] /= wsum;
  // The same brush in flat arrays for the droplet loop (destructuring there is slow).
  const bDx = Int32Array.from(brush, (b) => b[0]);
  const bDy = Int32Array.from(brush, (b) => b[1]);
  const bW = Float64Array.from(brush, (b) => b[2]);
  const rnd = mulberry32(p.seed + 31);
  const N = Math.max(1, roundHalfUp(W * Hh * p.dropletDensity));
  const every = Math.max(1, Math.floor(N / 40));
  const sample = (x: number, y: number) => {
    const cx = Math.min(W - 2, Math.max(0, Math.floor(x)));
    const cy = Math.min(Hh - 2, Math.max(0, Math.floor(y)));
    const fx = x - cx;
    const fy = y - cy;
    const i = cy * W + cx;
    const h00 = G[i], h10 = G[i + 1], h01 = G[i + W], h11 = G[i + W + 1];
    return {
      cx, cy, fx, fy,
      h: h00 * (1 - fx) * (1 - fy) + h10 * fx * (1 - fy) + h01 * (1 - fx) * fy + h11 * fx * fy,
      gx: (h10 - h00) * (1 - fy) + (h11 - h01) * fy,
      gy: (h01 - h00) * (1 - fx) + (h11 - h10) * fx,
    };
  };
  for (let n = 0; n < N; n++) {
    if (n % every === 0 && n > 0) progress(n / N);
    let x = 1 + rnd() * (W - 2);
    let y = 1 + rnd() * (Hh - 2);
    if (W < 3 || Hh < 3 || G[Math.floor(y) * W + Math.floor(x)] <= -8) continue;
    let dirX = 0, dirY = 0, speed = p.initialSpeed, water = p.initialWaterVolume, sediment = 0;
    for (let life = 0; life < p.dropletLifetime; life++) {
      const s = sample(x, y);
      dirX = dirX * p.inertia - s.gx * (1 - p.inertia);
      dirY = dirY * p.inertia - s.gy * (1 - p.inertia);
      const len = Math.hypot(dirX, dirY);
      if (len === 0) break;
      dirX /= len;
      dirY /= len;
      const nx = x + dirX;
      const ny = y + dirY;
      if (nx < 1 || nx >= W - 1 || ny < 1 || ny >= Hh - 1) break;
      const f = s.h >= p.heightFalloff ? 1 : Math.max(0, s.h / p.heightFalloff);
      const dh = (sample(nx, ny).h - s.h) * f;
      const cap = Math.max(-dh * speed * water * p.sedimentCapacityFactor, p.minSedimentCapacity);
      if (sediment > cap || dh > 0) {
        const dep = dh > 0 ? Math.min(dh, sediment) : (sediment - cap) * p.depositSpeed;
        sediment -= dep;
        const i = s.cy * W + s.cx;
        G[i] += dep * (1 - s.fx) * (1 - s.fy);
        G[i + 1] += dep * s.fx * (1 - s.fy);
        G[i + W] += dep * (1 - s.fx) * s.fy;
        G[i + W + 1] += dep * s.fx * s.fy;
      } else {
        const amount = Math.min((cap - sediment) * p.erodeSpeed, -dh);
        for (let b = 0; b < bW.length; b++) {
          const bx = s.cx + bDx[b];
          const by = s.cy + bDy[b];
          const w = bW[b];
          if (bx < 0 || by < 0 || bx >= W || by >= Hh) continue;
          G[by * W + bx] -= amount * w;
          sediment += amount * w;
        }
      }
      const v2 = speed * speed + dh * p.gravity;
      if (v2 <= 0) break;
      speed = Math.sqrt(v2);
      water *= 1 - p.evaporateSpeed;
      x = nx;
      y = ny;
    }
  }
}
