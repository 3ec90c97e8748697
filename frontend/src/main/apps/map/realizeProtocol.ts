// Messages between the page and the realization worker, and the handler both share.
import { realize, type Stage } from "./realize";
import type { RealizeParams } from "./tables";

export interface RealizeRequest {
  heights: Float32Array;
  width: number;
  height: number;
  params: RealizeParams;
}

export type RealizeReply =
  | { type: "progress"; stage: Stage; frac: number }
  | { type: "done"; heights: Int16Array }
  | { type: "error"; message: string };

export function handleRealize(r: RealizeRequest, post: (m: RealizeReply) => void): void {
  try {
    const heights = realize(r.heights, r.width, r.height, r.params, (stage, frac) => post({ type: "progress", stage, frac }));
    post({ type: "done", heights });
  } catch (e) {
    post({ type: "error", message: String(e) });
  }
}
