// The canvas view: scale and offsets, wheel zoom eased around its anchor, pan
// inertia and the auto-fit of the first frames. Plain numbers, no drawing.
import type { Point } from "./model";

export interface View {
  scale: number;
  targetScale: number;
  ox: number;
  oy: number;
  anchor: Point | null;
  panVx: number;
  panVy: number;
}

export const ZOOM_STEP = 1.12;
export const SCALE_MIN = 0.2;
export const SCALE_MAX = 3;
const SCALE_EASE = 0.15;
const PAN_FRICTION = 0.9;
const PAN_STOP = 0.02;
export const AUTO_FIT_FRAMES = 90;

export function newView(width: number, height: number): View {
  return { scale: 1, targetScale: 1, ox: width / 2, oy: height / 2, anchor: null, panVx: 0, panVy: 0 };
}

export const toScreen = (v: View, p: Point): Point => ({ x: p.x * v.scale + v.ox, y: p.y * v.scale + v.oy });
export const toWorld = (v: View, p: Point): Point => ({ x: (p.x - v.ox) / v.scale, y: (p.y - v.oy) / v.scale });

/** Zoom compensation: nodes and names grow slower than the view. */
export const compensation = (scale: number): number => Math.sqrt(1 / scale);

/** A wheel turn: in (`deltaY` < 0) or out by one step around the pointer. */
export function wheel(v: View, deltaY: number, at: Point): void {
  const next = deltaY < 0 ? v.targetScale * ZOOM_STEP : v.targetScale / ZOOM_STEP;
  v.targetScale = Math.min(SCALE_MAX, Math.max(SCALE_MIN, next));
  v.anchor = at;
}

/** One frame: the scale eases toward its target with the anchor held; a released pan drifts. */
export function stepView(v: View, panning: boolean): void {
  if (v.scale !== v.targetScale) {
    const anchor = v.anchor ?? { x: 0, y: 0 };
    const w = toWorld(v, anchor);
    const diff = v.targetScale - v.scale;
    v.scale = Math.abs(diff) > 1e-4 ? v.scale + diff * SCALE_EASE : v.targetScale;
    v.ox = anchor.x - w.x * v.scale;
    v.oy = anchor.y - w.y * v.scale;
  }
  if (!panning && Math.hypot(v.panVx, v.panVy) > PAN_STOP) {
    v.ox += v.panVx;
    v.oy += v.panVy;
    v.panVx *= PAN_FRICTION;
    v.panVy *= PAN_FRICTION;
  }
}

export interface FitBox {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

/** One auto-fit frame toward showing `box` (world units) in a view of the given size. */
export function autoFit(v: View, box: FitBox, width: number, height: number): void {
  const bw = Math.max(1, box.maxX - box.minX);
  const bh = Math.max(1, box.maxY - box.minY);
  v.targetScale = Math.min(2, Math.max(0.25, 0.6 * Math.min(width / bw, height / bh)));
  v.anchor = { x: width / 2, y: height / 2 };
  const cx = (box.minX + box.maxX) / 2;
  const cy = (box.minY + box.maxY) / 2;
  v.ox += (width / 2 - cx * v.scale - v.ox) * 0.12;
  v.oy += (height / 2 - cy * v.scale - v.oy) * 0.12;
}
