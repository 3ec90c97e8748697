// "导出 PNG": the level-3 overview of a large map, else the chunks in memory at 4 px
// per cell. The download is a blob link clicked once.
import { decodeBase64 } from "./mapStream";
import { CHUNK, chunkKey, parseKey } from "./mapColor";
import { tableHolder } from "./lookup";
import type { MapModel } from "./model";
import { renderTile } from "./tile";
import { M } from "./tables";
import { fill } from "../../texts";

const tables = tableHolder();

export function downloadBlob(blob: Blob, name: string, releaseMs = 10_000): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), releaseMs);
}

const toBlob = (c: HTMLCanvasElement) => new Promise<Blob | null>((r) => c.toBlob(r, "image/png"));

export async function exportPng(model: MapModel): Promise<boolean> {
  let canvas: HTMLCanvasElement | null = null;
  if (model.large && model.mapId) {
    const o = await model.api.getMapOverview(model.mapId, 3);
    if (o && o.w && o.h) {
      const rgb = decodeBase64(o.rgb_b64);
      const rgba = new Uint8ClampedArray(o.w * o.h * 4);
      for (let i = 0; i < o.w * o.h; i++) rgba.set([rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], 255], i * 4);
      canvas = document.createElement("canvas");
      canvas.width = o.w;
      canvas.height = o.h;
      canvas.getContext("2d")!.putImageData(new ImageData(rgba, o.w, o.h), 0, 0);
    } else console.warn(M.pngBigFail);
  }
  if (!canvas) {
    if (model.store.size === 0) {
      console.warn(M.pngEmpty);
      return false;
    }
    let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
    for (const k of model.store.keys()) {
      const [cx, cy] = parseKey(k);
      minX = Math.min(minX, cx);
      minY = Math.min(minY, cy);
      maxX = Math.max(maxX, cx);
      maxY = Math.max(maxY, cy);
    }
    const px = 4 * CHUNK;
    canvas = document.createElement("canvas");
    canvas.width = (maxX - minX + 1) * px;
    canvas.height = (maxY - minY + 1) * px;
    const ctx = canvas.getContext("2d")!;
    ctx.imageSmoothingEnabled = false;
    const tile = document.createElement("canvas");
    tile.width = tile.height = CHUNK;
    const tctx = tile.getContext("2d")!;
    const table = tables(model.palette, model.hypsoScale);
    for (const [k, c] of model.store.entries()) {
      const [cx, cy] = parseKey(k);
      tctx.putImageData(new ImageData(renderTile(c, model.store.peek(chunkKey(cx + 1, cy)), model.store.peek(chunkKey(cx, cy + 1)), table), CHUNK, CHUNK), 0, 0);
      ctx.drawImage(tile, (cx - minX) * px, (cy - minY) * px, px, px);
    }
  }
  const blob = await toBlob(canvas);
  if (!blob) return false;
  downloadBlob(blob, fill(M.pngFile, { timestamp: Date.now() }));
  return true;
}
