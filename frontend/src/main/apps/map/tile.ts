// One chunk as a 32 × 32 RGBA image with relief and contour shading.
import { CHUNK, type Chunk } from "./mapColor";
import type { ColorTable } from "./lookup";

const rows: (Uint8Array | undefined)[] = new Array(256);

const scaleOf = (table: ColorTable) => (table.hypso > 0 ? table.hypso : 1);

// The relief factor of d = (h − hr) + (h − hd), with the contour's 0.88 when
// `contour`.  Every path computes it through this one expression.
function shadeFactor(d: number, hypso: number, contour: boolean): number {
  const s = d / hypso;
  let f = 1 + (s > 3.6 ? 0.18 : s < -3.6 ? -0.18 : 0.05 * s);
  if (contour) f *= 0.88;
  return f;
}

const shadeChannel = (v: number, f: number) => Math.floor(v * f + 0.5); // the caller's Uint8ClampedArray clamps

// Where a height's colour starts in a lookup-table row (colour level + 128, × 3).
function levelIndex(h: number, hypso: number): number {
  const level = Math.floor(h / hypso + 0.5);
  return level < -128 ? 0 : level > 127 ? 765 : (level + 128) * 3;
}

/** The rule written out cell by cell: the reference for `renderTile`, and its path for very large hypso scales. */
export function renderTilePlain(chunk: Chunk, right: Chunk | undefined, down: Chunk | undefined, table: ColorTable, out: Uint8ClampedArray<ArrayBuffer> = new Uint8ClampedArray(CHUNK * CHUNK * 4)): Uint8ClampedArray<ArrayBuffer> {
  const hypso = scaleOf(table);
  const interval = 16 * hypso;
  const { heights, overlay } = chunk;
  rows.fill(undefined);
  for (let y = 0; y < CHUNK; y++) {
    for (let x = 0; x < CHUNK; x++) {
      const i = y * CHUNK + x;
      const h = heights[i];
      const slot = overlay[i];
      const row = rows[slot] ?? (rows[slot] = table.row(slot));
      const li = levelIndex(h, hypso);
      let r = row[li], g = row[li + 1], b = row[li + 2];
      if (h >= 0) {
        const hr = x < CHUNK - 1 ? heights[i + 1] : right ? right.heights[y * CHUNK] : h;
        const hd = y < CHUNK - 1 ? heights[i + CHUNK] : down ? down.heights[x] : h;
        const contour = h >= 1 && (Math.floor(h / interval) !== Math.floor(hr / interval) || Math.floor(h / interval) !== Math.floor(hd / interval));
        const f = shadeFactor(h - hr + (h - hd), hypso, contour);
        if (f !== 1) {
          r = shadeChannel(r, f);
          g = shadeChannel(g, f);
          b = shadeChannel(b, f);
        }
      }
      const o = i * 4;
      out[o] = r;
      out[o + 1] = g;
      out[o + 2] = b;
      out[o + 3] = 255;
    }
  }
  return out;
}

// Per hypso scale, every division of the rule done once for all 65536 heights:
// the colour row index, the contour band, and for each relief value d (clamped
// to ±reach, past which the factor no longer changes) with and without the
// contour, the shaded value of every channel value 0..255.
interface TileLuts {
  level: Uint16Array;
  band: Int32Array;
  reach: number;
  shade: Uint8Array;
}

const OFFSET = 32768;
// Past this the shade table (reach × 1 KiB) is not worth its memory; such
// scales, and scales so small that a band number would not fit in 32 bits,
// take the plain path.
const MAX_REACH = 512;
let luts: TileLuts | null | undefined;
let lutsHypso = NaN;

function tileLuts(hypso: number): TileLuts | null {
  if (luts !== undefined && lutsHypso === hypso) return luts;
  lutsHypso = hypso;
  let reach = 0;
  while (!(reach / hypso > 3.6) && reach <= MAX_REACH) reach++;
  const interval = 16 * hypso;
  if (reach > MAX_REACH || !(interval > 1 / 65536)) return (luts = null);
  const level = new Uint16Array(65536);
  const band = new Int32Array(65536);
  for (let i = 0; i < 65536; i++) {
    const h = i - OFFSET;
    level[i] = levelIndex(h, hypso);
    band[i] = Math.floor(h / interval);
  }
  const shade = new Uint8Array((2 * reach + 1) * 2 * 256);
  for (let d = -reach; d <= reach; d++)
    for (let c = 0; c < 2; c++) {
      const f = shadeFactor(d, hypso, c === 1);
      const at = ((d + reach) * 2 + c) * 256;
      for (let v = 0; v < 256; v++) shade[at + v] = Math.min(255, shadeChannel(v, f));
    }
  return (luts = { level, band, reach, shade });
}

// The chunk's heights, 33 to a row, with the right neighbour's first column and
// the lower neighbour's first row beside them: every cell reads its neighbours
// without a test.
const EXT = CHUNK + 1;
const ext = new Int16Array(EXT * EXT);

/** The chunk's tile with the right and lower neighbours (either may be absent); pixel for pixel `renderTilePlain`. */
export function renderTile(chunk: Chunk, right: Chunk | undefined, down: Chunk | undefined, table: ColorTable, out: Uint8ClampedArray<ArrayBuffer> = new Uint8ClampedArray(CHUNK * CHUNK * 4)): Uint8ClampedArray<ArrayBuffer> {
  const t = tileLuts(scaleOf(table));
  if (!t) return renderTilePlain(chunk, right, down, table, out);
  const { level, band, reach, shade } = t;
  const flat = reach * 2 * 256; // d = 0 without contour: the colour as it is
  const { heights, overlay } = chunk;
  // A missing neighbour repeats the cell's own height (no relief from that side).
  for (let y = 0; y < CHUNK; y++) {
    const src = y * CHUNK, dst = y * EXT;
    for (let x = 0; x < CHUNK; x++) ext[dst + x] = heights[src + x];
    ext[dst + CHUNK] = right ? right.heights[src] : heights[src + CHUNK - 1];
  }
  for (let x = 0; x < CHUNK; x++) ext[CHUNK * EXT + x] = down ? down.heights[x] : heights[(CHUNK - 1) * CHUNK + x];
  rows.fill(undefined);
  let i = 0;
  for (let y = 0; y < CHUNK; y++) {
    for (let j = y * EXT, end = j + CHUNK; j < end; j++, i++) {
      const h = ext[j];
      const slot = overlay[i];
      const row = rows[slot] ?? (rows[slot] = table.row(slot));
      const li = level[h + OFFSET];
      let r = row[li], g = row[li + 1], b = row[li + 2];
      if (h >= 0) {
        const hr = ext[j + 1];
        const hd = ext[j + EXT];
        let d = h - hr + (h - hd);
        d = d < -reach ? -reach : d > reach ? reach : d;
        let k = (d + reach) * 512;
        if (h >= 1) {
          const bh = band[h + OFFSET];
          if (bh !== band[hr + OFFSET] || bh !== band[hd + OFFSET]) k += 256;
        }
        if (k !== flat) {
          r = shade[k + r];
          g = shade[k + g];
          b = shade[k + b];
        }
      }
      const o = i * 4;
      out[o] = r;
      out[o + 1] = g;
      out[o + 2] = b;
      out[o + 3] = 255;
    }
  }
  return out;
}
