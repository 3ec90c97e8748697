// What stands on the 3D terrain: trees on forest cells, houses on town cells, pin
// poles with name labels; and the texts of the view (cell size, screenshot caption
// and file name). Pure: heights and overlays come through the caller.
import { CHUNK, parseKey } from "./mapColor";
import { columnTop, FLOOR_Y } from "./mesher";
import { M } from "./tables";
import { hash } from "./terrain";
import { hourText } from "./timeOfDay";

export const TREE_SLOT = 1;
export const HOUSE_SLOT = 8;
export const DECOR_MAX = 40000;
export const DECOR_CACHE = 256;
export const NEAR_CHUNKS = 4;

/** One instance: position of its foot, height, colour. */
export interface Item {
  x: number;
  y: number;
  z: number;
  h: number;
  r: number;
  g: number;
  b: number;
}

export interface ChunkDecor {
  trees: Item[];
  houses: Item[];
}

/** Trees and houses of one loaded chunk. */
export function chunkDecor(cx: number, cy: number, heights: ArrayLike<number>, overlay: ArrayLike<number>, k: number): ChunkDecor {
  const trees: Item[] = [];
  const houses: Item[] = [];
  for (let i = 0; i < CHUNK * CHUNK; i++) {
    const slot = overlay[i];
    if ((slot !== TREE_SLOT && slot !== HOUSE_SLOT) || !(heights[i] >= 0)) continue;
    const x = cx * CHUNK + (i % CHUNK);
    const z = cy * CHUNK + Math.floor(i / CHUNK);
    if (hash(x, z, 7) >= 0.6) continue;
    const tree = slot === TREE_SLOT;
    const n = (tree ? 2 : 1) + Math.floor(2 * hash(x, z, 11));
    const y = columnTop(heights[i], k);
    for (let b = 0; b < n; b++) {
      const px = x + 0.5 + (hash(x, z, 23 + 7 * b) - 0.5) * 0.62;
      const pz = z + 0.5 + (hash(x, z, 41 + 7 * b) - 0.5) * 0.62;
      const u = hash(x, z, 61 + 7 * b);
      if (tree) {
        const a = 0.85 + 0.3 * hash(x, z, 83 + 7 * b);
        trees.push({ x: px, y, z: pz, h: 0.5 + 0.5 * u, r: a * 0.11, g: a * 0.26, b: a * 0.13 });
      } else {
        const a = 0.9 + 0.18 * hash(x, z, 97 + 7 * b);
        houses.push({ x: px, y, z: pz, h: 0.3 + 0.25 * u, r: a * 0.84, g: a * 0.8, b: a * 0.72 });
      }
    }
  }
  return { trees, houses };
}

/** Per-chunk decor, at most 256 chunks, the oldest dropped first. */
export class DecorCache {
  private map = new Map<string, ChunkDecor>();
  private sig = "";

  /** Empties the cache when its inputs (height scale, hypso, mesh epoch, store) changed. */
  reset(sig: string): void {
    if (sig !== this.sig) this.map.clear();
    this.sig = sig;
  }

  get(key: string, make: () => ChunkDecor | null): ChunkDecor | null {
    const hit = this.map.get(key);
    if (hit) return hit;
    const d = make();
    if (!d) return null;
    this.map.set(key, d);
    if (this.map.size > DECOR_CACHE) this.map.delete(this.map.keys().next().value!);
    return d;
  }
}

/** The chunks whose decor is shown: all on a small map, near the camera (nearest first) on a big one. */
export function decorChunks(storeKeys: Iterable<string>, big: boolean, cam: [number, number]): string[] {
  const keys = [...storeKeys];
  if (!big) return keys;
  const d = (k: string) => {
    const [cx, cy] = parseKey(k);
    return Math.max(Math.abs(cx - cam[0]), Math.abs(cy - cam[1]));
  };
  return keys
    .map((k) => [k, d(k)] as const)
    .filter(([, dist]) => dist <= NEAR_CHUNKS)
    .sort((a, b) => a[1] - b[1])
    .map(([k]) => k);
}

/** Gathers items chunk by chunk; a chunk that would pass a limit adds none of its items. */
export function gatherDecor(keys: string[], decorOf: (key: string) => ChunkDecor | null): ChunkDecor {
  const trees: Item[] = [];
  const houses: Item[] = [];
  for (const key of keys) {
    const d = decorOf(key);
    if (!d) continue;
    if (trees.length + d.trees.length <= DECOR_MAX) trees.push(...d.trees);
    if (houses.length + d.houses.length <= DECOR_MAX) houses.push(...d.houses);
  }
  return { trees, houses };
}

/** The foot of a pin's pole: the column top of its cell, never under the water. */
export function poleFoot(cellX: number, cellY: number, heightAt: (x: number, y: number) => number | null, k: number): number {
  const h = heightAt(cellX, cellY);
  return Math.max(h === null ? FLOOR_Y : columnTop(h, k), columnTop(0, k));
}

export const LABEL_CHARS = 12;
export const ATLAS_W = 512;
export const ROW_H = 36;
export const ROW_STEP = 40;

export const labelText = (name: string | null | undefined): string => Array.from(name?.length ? name : M.v3Unnamed).slice(0, LABEL_CHARS).join("");

export interface LabelRect {
  text: string;
  x: number;
  y: number;
  w: number;
}

/** Packs labels left to right in rows; one that does not fit the atlas is left out (null). */
export function packLabels(texts: string[], measure: (t: string) => number): { rects: (LabelRect | null)[]; height: number } {
  const rects: (LabelRect | null)[] = [];
  let x = 0;
  let y = 0;
  for (const text of texts) {
    const w = Math.min(ATLAS_W, Math.ceil(measure(text)) + 28);
    if (x > 0 && x + w > ATLAS_W) {
      x = 0;
      y += ROW_STEP;
    }
    if (y + ROW_H > 2048) {
      rects.push(null);
      continue;
    }
    rects.push({ text, x, y, w });
    x += w + 2;
  }
  return { rects, height: Math.min(2048, Math.max(40, y + 40)) };
}

/** "1 格 = " text of a cell size in km: metres under 1 km, else km as given ("—" when not positive). */
export function cellSizeText(km: number, twoDecimals: boolean): string {
  if (!(km > 0)) return M.v3NoCell;
  if (km < 1) return `${Math.round(km * 1000)}${M.unitM}`;
  if (!twoDecimals || Number.isInteger(km)) return `${km}${M.unitKm}`;
  return `${km.toFixed(2)}${M.unitKm}`;
}

export const shotCaption = (cellKm: number, hour: number): string => `${M.cellIs}${cellSizeText(cellKm, true)}${M.v3Sep}${hourText(hour)}`;

const two = (n: number) => String(n).padStart(2, "0");
export const shotFileName = (d: Date): string =>
  `${M.v3ShotFile}${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}${M.v3ShotExt}`;

