// View maths of the 2D canvas: world ↔ screen, zoom easing around an anchor, fit and
// the visible chunk range. All in CSS pixels.
import { CHUNK, parseKey } from "./mapColor";

export const MIN_SCALE = 0.04;
export const MAX_SCALE = 64;
export const WHEEL_FACTOR = 1.12;

export interface View {
  scale: number;
  targetScale: number;
  offsetX: number;
  offsetY: number;
  anchor: { sx: number; sy: number; wx: number; wy: number } | null;
  panVX: number;
  panVY: number;
}

export const newView = (): View => ({ scale: 16, targetScale: 16, offsetX: 0, offsetY: 0, anchor: null, panVX: 0, panVY: 0 });

export const toScreen = (v: View, x: number, y: number): [number, number] => [x * v.scale + v.offsetX, y * v.scale + v.offsetY];
export const toWorld = (v: View, sx: number, sy: number): [number, number] => [(sx - v.offsetX) / v.scale, (sy - v.offsetY) / v.scale];

/** The cell a world point addresses (halves up). */
export const addressedCell = (x: number, y: number): [number, number] => [Math.floor(x + 0.5), Math.floor(y + 0.5)];

export function wheel(v: View, deltaY: number, sx: number, sy: number): void {
  const [wx, wy] = toWorld(v, sx, sy);
  v.anchor = { sx, sy, wx, wy };
  const f = deltaY < 0 ? WHEEL_FACTOR : 1 / WHEEL_FACTOR;
  v.targetScale = Math.max(MIN_SCALE, Math.min(MAX_SCALE, v.targetScale * f));
}

/** One frame of easing and inertial drift. */
export function easeFrame(v: View, panning: boolean): void {
  v.scale += (v.targetScale - v.scale) * 0.15;
  if (Math.abs(v.scale - v.targetScale) > 0.0005 && v.anchor) {
    v.offsetX = v.anchor.sx - v.anchor.wx * v.scale;
    v.offsetY = v.anchor.sy - v.anchor.wy * v.scale;
  }
  if (!panning && (Math.abs(v.panVX) > 0.02 || Math.abs(v.panVY) > 0.02)) {
    v.offsetX += v.panVX;
    v.offsetY += v.panVY;
    v.panVX *= 0.9;
    v.panVY *= 0.9;
  }
}

/** Scales and centres the view on the bounding box of the known chunks. */
export function fit(v: View, keys: Iterable<string>, viewW: number, viewH: number): boolean {
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  for (const k of keys) {
    const [cx, cy] = parseKey(k);
    minX = Math.min(minX, cx);
    minY = Math.min(minY, cy);
    maxX = Math.max(maxX, cx);
    maxY = Math.max(maxY, cy);
  }
  if (minX === Infinity) return false;
  const W = (maxX - minX + 1) * CHUNK;
  const H = (maxY - minY + 1) * CHUNK;
  v.scale = v.targetScale = Math.max(MIN_SCALE, Math.min(8, Math.min(viewW / W, viewH / H) * 0.9));
  v.offsetX = viewW / 2 - (minX * CHUNK + W / 2) * v.scale;
  v.offsetY = viewH / 2 - (minY * CHUNK + H / 2) * v.scale;
  v.anchor = null;
  return true;
}

export function visibleRange(v: View, viewW: number, viewH: number): [number, number, number, number] {
  const per = v.scale * CHUNK;
  return [
    Math.floor(-v.offsetX / per) - 1,
    Math.floor(-v.offsetY / per) - 1,
    Math.floor((viewW - v.offsetX) / per) + 1,
    Math.floor((viewH - v.offsetY) / per) + 1,
  ];
}

/** Pointer travel under which a release counts as a click. */
export const CLICK_TRAVEL = 4;

/** What a pointer press starts: button 0 left, 1 middle, 2 right. */
export function pressAction(button: number, tool: string, scale: number): "pan" | "notice" | "stroke" | "none" {
  if (button === 1 || button === 2) return "pan";
  if (button !== 0 || tool === "pin") return "none";
  return scale < 1 ? "notice" : "stroke";
}

/** A left release with the pin tool opens the prompt only when the pointer barely moved. */
export const opensPinPrompt = (button: number, tool: string, travel: number): boolean => button === 0 && tool === "pin" && travel < CLICK_TRAVEL;

/** The first pin whose centre lies within 8 px of the screen point. */
export function pinAt<P extends { cell_x: number; cell_y: number }>(v: View, pins: readonly P[], sx: number, sy: number): P | undefined {
  return pins.find((p) => {
    const [px, py] = toScreen(v, p.cell_x + 0.5, p.cell_y + 0.5);
    return Math.hypot(px - sx, py - sy) <= 8;
  });
}
