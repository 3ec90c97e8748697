// The server-made overview images (levels 1..3, 2^level pixels per chunk), kept as RGBA
// buffers; edited chunks are written into them in place, growing an image when needed.
import type { MapOverview } from "../../api/mapApi";
import { decodeBase64 } from "./mapStream";
import { CHUNK, type Chunk } from "./mapColor";
import { tableHolder } from "./lookup";
import type { Brush } from "./tables";

export interface OverviewImage {
  originCx: number;
  originCy: number;
  /** Pixels per chunk. */
  ppc: number;
  w: number;
  h: number;
  rgba: Uint8ClampedArray<ArrayBuffer>;
  /** Bumped on every change, so that the canvas redraws its copy. */
  rev: number;
}

const GROW_MARGIN = 8;
const table = tableHolder();

export class OverviewLayer {
  levels = new Map<number, OverviewImage>();
  fade = 0;
  private epoch = 0;

  constructor(
    private mapId: string,
    private fetch: (mapId: string, level: number) => Promise<MapOverview | null>,
    private idle: (run: () => void) => void = defaultIdle,
  ) {}

  async load(): Promise<void> {
    const epoch = this.epoch;
    await this.loadLevel(1, epoch);
    this.idle(() => void this.loadLevel(2, epoch));
    this.idle(() => void this.loadLevel(3, epoch));
  }

  async loadLevel(level: number, epoch = this.epoch): Promise<void> {
    const o = await this.fetch(this.mapId, level);
    if (epoch !== this.epoch || !o || !o.w || !o.h) return;
    const rgb = decodeBase64(o.rgb_b64);
    const rgba = new Uint8ClampedArray(o.w * o.h * 4);
    for (let i = 0, n = o.w * o.h; i < n; i++) {
      rgba[i * 4] = rgb[i * 3];
      rgba[i * 4 + 1] = rgb[i * 3 + 1];
      rgba[i * 4 + 2] = rgb[i * 3 + 2];
      rgba[i * 4 + 3] = 255;
    }
    this.levels.set(level, { originCx: o.origin_cx, originCy: o.origin_cy, ppc: 2 ** level, w: o.w, h: o.h, rgba, rev: 1 });
  }

  ready(): boolean {
    return this.levels.size > 0;
  }

  /** p: screen pixels per chunk. */
  pickLevel(p: number): OverviewImage | null {
    for (const l of [1, 2, 3]) {
      const img = this.levels.get(l);
      if (img && img.ppc >= p) return img;
    }
    let best: OverviewImage | null = null;
    for (const img of this.levels.values()) if (!best || img.ppc > best.ppc) best = img;
    return best;
  }

  tick(scale: number, dt: number): void {
    const target = this.ready() && scale < 1 ? 1 : 0;
    this.fade += (target - this.fade) * Math.min(1, dt / 150);
    if (Math.abs(target - this.fade) < 0.01) this.fade = target;
  }

  updateCell(cx: number, cy: number, chunk: Chunk, palette: readonly Brush[], hypso: number): void {
    const t = table(palette, hypso);
    for (const img of this.levels.values()) {
      grow(img, cx, cy);
      const b = CHUNK / img.ppc;
      const px0 = (cx - img.originCx) * img.ppc;
      const py0 = (cy - img.originCy) * img.ppc;
      for (let py = 0; py < img.ppc; py++) {
        for (let px = 0; px < img.ppc; px++) {
          let r = 0, g = 0, bl = 0;
          for (let y = py * b; y < (py + 1) * b; y++) {
            for (let x = px * b; x < (px + 1) * b; x++) {
              const i = y * CHUNK + x;
              const row = t.row(chunk.overlay[i]);
              const c = t.index(chunk.heights[i]) * 3;
              r += row[c];
              g += row[c + 1];
              bl += row[c + 2];
            }
          }
          const n = b * b;
          const o = ((py0 + py) * img.w + px0 + px) * 4;
          img.rgba[o] = Math.floor(r / n + 0.5);
          img.rgba[o + 1] = Math.floor(g / n + 0.5);
          img.rgba[o + 2] = Math.floor(bl / n + 0.5);
          img.rgba[o + 3] = 255;
        }
      }
      img.rev++;
    }
  }

  invalidate(): void {
    this.epoch++;
    this.levels.clear();
    this.fade = 0;
  }
}

/** Makes room for chunk (cx, cy), adding the overshoot and a margin on the short side. */
export function grow(img: OverviewImage, cx: number, cy: number): void {
  const wc = img.w / img.ppc;
  const hc = img.h / img.ppc;
  const left = cx < img.originCx ? img.originCx - cx + GROW_MARGIN : 0;
  const top = cy < img.originCy ? img.originCy - cy + GROW_MARGIN : 0;
  const right = cx >= img.originCx + wc ? cx - (img.originCx + wc) + 1 + GROW_MARGIN : 0;
  const bottom = cy >= img.originCy + hc ? cy - (img.originCy + hc) + 1 + GROW_MARGIN : 0;
  if (!left && !top && !right && !bottom) return;
  const w = (wc + left + right) * img.ppc;
  const h = (hc + top + bottom) * img.ppc;
  const rgba = new Uint8ClampedArray(w * h * 4);
  const dx = left * img.ppc;
  const dy = top * img.ppc;
  for (let y = 0; y < img.h; y++) rgba.set(img.rgba.subarray(y * img.w * 4, (y + 1) * img.w * 4), ((y + dy) * w + dx) * 4);
  img.rgba = rgba;
  img.w = w;
  img.h = h;
  img.originCx -= left;
  img.originCy -= top;
}

function defaultIdle(run: () => void): void {
  const ric = (globalThis as { requestIdleCallback?: (f: () => void) => void }).requestIdleCallback;
  if (ric) ric(run);
  else setTimeout(run, 200);
}
