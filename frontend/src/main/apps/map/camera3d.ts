// The fly camera of the 3D view: an eye with yaw and pitch, a velocity that eases
// toward the wanted one, and a target on the ground plane that the shadows and the
// fog follow. Pure: the caller passes the frame time and the held keys.
import type { Vec3 } from "./timeOfDay";

export interface Camera {
  eye: Vec3;
  yaw: number;
  pitch: number;
  vel: Vec3;
  speed: number;
  groundY: number;
  target: Vec3;
  radius: number;
}

export interface Bounds {
  x0: number;
  z0: number;
  x1: number;
  z1: number;
}

export interface Held {
  forward: boolean;
  back: boolean;
  left: boolean;
  right: boolean;
  up: boolean;
  down: boolean;
}

export const PITCH_MAX = 1.553;
export const SPEED_MIN = 0.15;
export const SPEED_MAX = 200;
const DAMP = 0.969;
const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

export function newCamera(bounds: Bounds, waterY: number): Camera {
  const cam: Camera = { eye: [0, 60, 60], yaw: Math.PI, pitch: -0.7, vel: [0, 0, 0], speed: 0.5, groundY: waterY, target: [0, 0, 0], radius: 1 };
  overview(cam, bounds, waterY);
  return cam;
}

/** "回到全景": the whole map from the south-east, at a distance that fits it. */
export function overview(cam: Camera, b: Bounds, waterY: number): void {
  const cx = (b.x0 + b.x1) / 2;
  const cz = (b.z0 + b.z1) / 2;
  const e = Math.max(b.x1 - b.x0, b.z1 - b.z0, 8);
  const d = clamp(1.15 * e, 3, 4000);
  cam.eye = [cx + d * Math.sin(1.15) * Math.sin(Math.PI / 4), waterY + d * Math.cos(1.15), cz + d * Math.sin(1.15) * Math.cos(Math.PI / 4)];
  const dx = cx - cam.eye[0];
  const dy = waterY - cam.eye[1];
  const dz = cz - cam.eye[2];
  cam.yaw = Math.atan2(dx, dz);
  cam.pitch = clamp(Math.atan2(dy, Math.hypot(dx, dz)), -PITCH_MAX, PITCH_MAX);
  cam.vel = [0, 0, 0];
  cam.speed = clamp(0.005 * d, SPEED_MIN, SPEED_MAX);
  cam.groundY = waterY;
  cam.target = [cx, waterY, cz];
  cam.radius = d;
}

export function lookDir(cam: Camera): Vec3 {
  const c = Math.cos(cam.pitch);
  return [Math.sin(cam.yaw) * c, Math.sin(cam.pitch), Math.cos(cam.yaw) * c];
}

/** One frame of `dt` milliseconds. */
export function stepCamera(cam: Camera, dt: number, held: Held): void {
  const n = clamp(dt / (1000 / 60), 0.25, 4);
  const fx = Math.sin(cam.yaw);
  const fz = Math.cos(cam.yaw);
  const dir: Vec3 = [0, 0, 0];
  const add = (on: boolean, x: number, y: number, z: number) => {
    if (!on) return;
    dir[0] += x;
    dir[1] += y;
    dir[2] += z;
  };
  add(held.forward, fx, 0, fz);
  add(held.back, -fx, 0, -fz);
  add(held.right, -fz, 0, fx);
  add(held.left, fz, 0, -fx);
  add(held.up, 0, 1, 0);
  add(held.down, 0, -1, 0);
  const len = Math.hypot(...dir);
  const keep = Math.pow(DAMP, n);
  for (let i = 0; i < 3; i++) {
    if (len > 0) cam.vel[i] += ((dir[i] / len) * cam.speed - cam.vel[i]) * (1 - keep);
    else {
      cam.vel[i] *= keep;
      if (Math.abs(cam.vel[i]) < 0.0001) cam.vel[i] = 0;
    }
    cam.eye[i] += cam.vel[i] * n;
  }
  cam.eye[1] = clamp(cam.eye[1], cam.groundY - 400, cam.groundY + 4000);
  cam.radius = clamp(2.4 * Math.max(cam.eye[1] - cam.groundY, 2), 3, 4000);
  const d = lookDir(cam);
  const p = Math.max(3 * cam.radius, 40);
  let t = p;
  if (d[1] < -0.02) {
    const hit = (cam.groundY - cam.eye[1]) / d[1];
    if (hit > 0) t = Math.min(hit, p);
  }
  cam.target = [cam.eye[0] + d[0] * t, cam.eye[1] + d[1] * t, cam.eye[2] + d[2] * t];
}

/** Mouse movement turns the view; one step is clamped so that a jump cannot spin it. */
export function turn(cam: Camera, dx: number, dy: number): void {
  cam.yaw -= clamp(dx, -200, 200) * 0.0032;
  cam.pitch = clamp(cam.pitch - clamp(dy, -200, 200) * 0.0028, -PITCH_MAX, PITCH_MAX);
}

/** Wheel away (deltaY < 0) speeds up, toward slows down. */
export function wheelSpeed(speed: number, deltaY: number): number {
  if (deltaY === 0) return speed;
  return clamp(deltaY < 0 ? speed * 1.12 : speed / 1.12, SPEED_MIN, SPEED_MAX);
}

/** The logarithmic speed slider: position 0..1 and back. */
export const speedToSlider = (s: number): number => (Math.log(s) - Math.log(SPEED_MIN)) / (Math.log(SPEED_MAX) - Math.log(SPEED_MIN));
export const sliderToSpeed = (p: number): number => clamp(Math.exp(Math.log(SPEED_MIN) + clamp(p, 0, 1) * (Math.log(SPEED_MAX) - Math.log(SPEED_MIN))), SPEED_MIN, SPEED_MAX);

/** The movement key a key code holds, if any. */
export function keyOf(code: string): keyof Held | null {
  switch (code) {
    case "KeyW":
      return "forward";
    case "KeyS":
      return "back";
    case "KeyA":
      return "left";
    case "KeyD":
      return "right";
    case "Space":
      return "up";
    case "ShiftLeft":
    case "ShiftRight":
      return "down";
    default:
      return null;
  }
}

const NOT_TEXT = new Set(["range", "checkbox", "radio", "button", "submit", "reset", "color", "file", "image"]);

/** The part of the focused element the key routing reads. */
export interface Focused {
  tagName?: string;
  type?: string;
  isContentEditable?: boolean;
  getAttribute?(name: string): string | null;
}

/** Keys are ignored while the focus is where the user types (sliders and buttons do not count). */
export function isTypingTarget(el: Focused | null): boolean {
  if (!el) return false;
  const tag = (el.tagName ?? "").toUpperCase();
  if (tag === "INPUT") return !NOT_TEXT.has((el.type ?? "text").toLowerCase());
  return tag === "TEXTAREA" || el.isContentEditable === true;
}

const CONTROL_TAGS = new Set(["BUTTON", "INPUT", "SELECT", "SUMMARY"]);
const CONTROL_ROLES = new Set(["button", "checkbox", "radio", "switch", "menuitem", "menuitemcheckbox", "menuitemradio", "tab", "option", "link"]);

/**
 * Whether the focused element keeps a key from the flight: every key where the
 * user types, and Space on any control (it presses a button, ticks a box); the
 * other flight keys still fly while a button has the focus.
 */
export function focusKeepsKey(el: Focused | null, code: string): boolean {
  if (!el) return false;
  if (isTypingTarget(el)) return true;
  if (code !== "Space") return false;
  const tag = (el.tagName ?? "").toUpperCase();
  if (CONTROL_TAGS.has(tag) || (tag === "A" && el.getAttribute?.("href") != null)) return true;
  return CONTROL_ROLES.has(el.getAttribute?.("role") ?? "");
}

/** One delivered move of the locked pointer, or one of the moves it stands for. */
export interface Move {
  movementX: number;
  movementY: number;
}

const FLOOD_MOVES = 32;

/**
 * A locked pointer that delivers dozens of moves at once, none of which moved,
 * is the browser warping its own cursor over and over (a browser without a
 * screen does so without end): the lock is worth nothing there and floods the
 * page. A hand on a mouse moves it, or sends nothing.
 */
export function lockFloods(moves: readonly Move[]): boolean {
  return moves.length >= FLOOD_MOVES && moves.every((m) => m.movementX === 0 && m.movementY === 0);
}

export const noKeys = (): Held => ({ forward: false, back: false, left: false, right: false, up: false, down: false });
