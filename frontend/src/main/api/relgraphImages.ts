// Pictures of the relationship graph: scaled in the page, stored by the back-end under
// rel_images/, shown through the asset protocol.
import { appDataDir, convertFileSrc, invoke, join } from "../../shell";
import { demoRelgraphPicture } from "../../shared/demoHooks";
import texts from "../apps/relgraph/texts.gen.json";

export type RelImageKind = "avatar" | "bg";
const ACCEPTED = ["image/png", "image/jpeg", "image/webp"];

/** Longer side at most `limit`, never enlarged, at least 1px each way. */
export function scaledSize(w: number, h: number, limit: number): { width: number; height: number } {
  const k = Math.min(1, limit / Math.max(w, h));
  return { width: Math.max(1, Math.round(w * k)), height: Math.max(1, Math.round(h * k)) };
}

export async function storeRelgraphImage(file: File, kind: RelImageKind): Promise<string> {
  if (!ACCEPTED.includes(file.type)) throw texts.imageType;
  let bytes: ArrayBuffer;
  try {
    bytes = await file.arrayBuffer();
  } catch {
    throw texts.imageRead;
  }
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(new Blob([bytes], { type: file.type }));
  } catch {
    throw texts.imageDecode;
  }
  const { width, height } = scaledSize(bitmap.width, bitmap.height, kind === "avatar" ? 256 : 1600);
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw texts.imageNoCanvas;
  ctx.drawImage(bitmap, 0, 0, width, height);
  bitmap.close();
  return invoke<string>("save_relgraph_image", { kind, dataB64: canvas.toDataURL("image/png") });
}

export async function resolveRelgraphImage(file: string): Promise<string> {
  // The browser demo keeps its pictures in the page.
  const demo = demoRelgraphPicture(file);
  if (demo !== null) return demo;
  return convertFileSrc(join(await appDataDir(), "rel_images", file));
}

export async function deleteRelgraphImage(file: string | null | undefined): Promise<void> {
  if (file) await invoke("delete_relgraph_image", { file });
}
