// Messages between the page and the interpretation worker, and the handler the worker
// and the page-mode fallback share.
import { interpret } from "./terrain";
import type { TerrainStyle } from "./tables";

export interface InterpretRequest {
  id: number;
  cx: number;
  cy: number;
  heights: Float32Array;
  overlay: Uint8Array;
  hypso: number;
  seed: number;
  style: TerrainStyle;
}

export type InterpretReply =
  | { type: "done"; id: number; cx: number; cy: number; field: Float32Array }
  | { type: "error"; id: number; cx: number; cy: number; message: string };

export function handleInterpret(r: InterpretRequest): InterpretReply {
  try {
    const field = interpret({ heights: r.heights, overlay: r.overlay }, r.cx, r.cy, r.hypso, r.seed, r.style);
    return { type: "done", id: r.id, cx: r.cx, cy: r.cy, field };
  } catch (e) {
    return { type: "error", id: r.id, cx: r.cx, cy: r.cy, message: String(e) };
  }
}
