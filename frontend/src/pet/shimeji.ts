// The shimeji pet: a package of separate frame images (pet.json, actions.json,
// behaviors.json and a sprites folder) whose clips show the pet holding on to
// the top edge of another window.  This file validates a package, resolves its
// frame URLs and holds the pure phase logic the canvas plays.
import messages from "./messages.gen.json";

const M = messages.shimeji;

export interface Point {
  x: number;
  y: number;
}
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}
export interface ShimejiFrame {
  src: string;
  anchor: Point;
  durationMs?: number;
}
export type ClipName = "cling_start" | "cling_loop" | "cling_end";
export interface ShimejiClip {
  name: ClipName;
  loop: boolean;
  fps: number;
  allowHorizontalFlip: boolean;
  frames: ShimejiFrame[];
}
export interface ShimejiManifest {
  protocolVersion: 1;
  packageId: string;
  assetVersion: string;
  development: false;
  canvas: { width: number; height: number; mountPoint: Point };
  visibleBounds: Rect;
  hitRegions: Rect[];
  detachedFallbackFrame: ShimejiFrame;
  clips: { cling_start: ShimejiClip; cling_loop: ShimejiClip; cling_end?: ShimejiClip };
}
export interface ShimejiPackage {
  manifest: ShimejiManifest;
  assetBaseUrl: string;
}

export class ShimejiManifestError extends Error {
  constructor(message: string) {
    super(message);
    this.name = M.errorName;
  }
}

const MAX_PACKAGE_BYTES = 131072;
const MAX_FRAMES = 64;
const MAX_ASSET_BYTES = 4194304;
const MAX_TOTAL_ASSET_BYTES = 16777216;
const PACKAGE_ID = /^[a-z0-9][a-z0-9_-]{0,63}$/;
const BASE_URL = /^\/(pets\/shimeji|_local_pets)\/[a-z0-9][a-z0-9_-]{0,63}\/$/;
export const RELEASE_BASE_URL = "/pets/shimeji/owned/";

function fail(form: string, fields: Record<string, string> = {}): never {
  throw new ShimejiManifestError(form.replace(/\{(\w+)\}/g, (_, k: string) => fields[k] ?? `{${k}}`));
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function object(v: unknown, label: string): Record<string, unknown> {
  if (!isObject(v)) fail(M.notObject, { label });
  return v;
}

function number(v: unknown, min: number, max: number, label: string): number {
  if (typeof v !== "number" || !Number.isFinite(v) || v < min || v > max) fail(M.notInRange, { label });
  return v;
}

function text(v: unknown, maxLength: number, pattern: RegExp | null, label: string): string {
  if (typeof v !== "string" || v.length === 0 || v.length > maxLength || (pattern && !pattern.test(v)))
    fail(M.invalid, { label });
  return v;
}

/** A path inside the package: relative, no scheme or drive, no empty, "." or ".." segment. */
export function isSafeRelativePath(path: unknown): path is string {
  if (typeof path !== "string" || path.length < 1 || path.length > 240) return false;
  if (path.startsWith("/") || path.startsWith("\\") || path.includes("\\") || path.includes("//")) return false;
  if (/^[A-Za-z]:/.test(path) || /^[A-Za-z][A-Za-z0-9+.-]*:/.test(path)) return false;
  return path.split("/").every((s) => s !== "" && s !== "." && s !== "..");
}

/** The URL of a frame: the base followed by the path's segments, each encoded. */
export function resolveAssetUrl(base: string, src: string): string {
  if (!BASE_URL.test(base)) fail(M.baseNotAllowed);
  if (!isSafeRelativePath(src)) fail(M.unsafePath);
  return base + src.split("/").map(encodeURIComponent).join("/");
}

interface Size {
  width: number;
  height: number;
}

function point(v: unknown, size: Size, label: string): Point {
  const o = object(v, label);
  return { x: number(o.x, 0, size.width, `${label}.x`), y: number(o.y, 0, size.height, `${label}.y`) };
}

function rect(v: unknown, size: Size, label: string): Rect {
  const o = object(v, label);
  const r = {
    x: number(o.x, 0, size.width, `${label}.x`),
    y: number(o.y, 0, size.height, `${label}.y`),
    width: number(o.width, 1, size.width, `${label}.width`),
    height: number(o.height, 1, size.height, `${label}.height`),
  };
  if (r.x + r.width > size.width || r.y + r.height > size.height) fail(M.escapes, { label });
  return r;
}

function frame(v: unknown, size: Size, label: string): ShimejiFrame {
  const o = object(v, label);
  if (!isSafeRelativePath(o.src)) fail(M.srcInvalid, { label });
  const f: ShimejiFrame = { src: o.src, anchor: point(o.anchor, size, `${label}.anchor`) };
  if (o.durationMs !== undefined) f.durationMs = number(o.durationMs, 16, 10000, `${label}.durationMs`);
  return f;
}

function clip(v: unknown, name: ClipName, size: Size): ShimejiClip {
  const label = `clips.${name}`;
  const o = object(v, label);
  if (typeof o.loop !== "boolean") fail(M.loopType, { name });
  const fps = number(o.fps, 1, 60, `${label}.fps`);
  if (!Array.isArray(o.frames) || o.frames.length < 1 || o.frames.length > MAX_FRAMES) fail(M.framesInvalid, { name });
  const frames = o.frames.map((f, i) => frame(f, size, `${label}.frames[${i}]`));
  return { name, loop: o.loop, fps, allowHorizontalFlip: o.allowHorizontalFlip === true, frames };
}

export interface ValidateOptions {
  mode: "development" | "release";
  assetBaseUrl?: string;
  /** Frame path -> byte size, when the sizes are known. */
  assetByteLengths?: Record<string, number>;
}

/** Every frame of a manifest, the fallback first, then the clips in order. */
export function allFrames(m: ShimejiManifest): ShimejiFrame[] {
  const { cling_start, cling_loop, cling_end } = m.clips;
  return [m.detachedFallbackFrame, ...cling_start.frames, ...cling_loop.frames, ...(cling_end?.frames ?? [])];
}

/** Checks a package {pet, actions, behaviors}; the first fault throws a ShimejiManifestError. */
export function validateShimejiPackage(pkg: unknown, options: ValidateOptions): ShimejiPackage {
  const whole = object(pkg, "package");
  const pet = object(whole.pet, "pet.json");
  if (new TextEncoder().encode(JSON.stringify(pkg)).length > MAX_PACKAGE_BYTES) fail(M.sizeLimit);
  if (pet.protocolVersion !== 1) fail(M.protocol);
  const packageId = text(pet.packageId, 64, PACKAGE_ID, "packageId");
  const assetVersion = text(pet.assetVersion, 128, null, "assetVersion");
  if (typeof pet.development !== "boolean") fail(M.developmentType);
  if (pet.development) fail(M.developmentRefused);

  const canvasIn = object(pet.canvas, "canvas");
  const size = {
    width: number(canvasIn.width, 1, 4096, "canvas.width"),
    height: number(canvasIn.height, 1, 4096, "canvas.height"),
  };
  const mountPoint = point(canvasIn.mountPoint, size, "canvas.mountPoint");
  const visibleBounds = rect(pet.visibleBounds, size, "visibleBounds");
  if (!Array.isArray(pet.hitRegions) || pet.hitRegions.length < 1 || pet.hitRegions.length > 8) fail(M.hitRegions);
  const hitRegions = pet.hitRegions.map((r, i) => rect(r, size, `hitRegions[${i}]`));

  let fallback: ShimejiFrame;
  const fb = pet.detachedFallbackFrame;
  if (typeof fb === "string") {
    if (!isSafeRelativePath(fb)) fail(M.fallback);
    fallback = { src: fb, anchor: { ...mountPoint } };
  } else {
    if (isObject(fb) && !isSafeRelativePath(fb.src)) fail(M.fallback);
    fallback = frame(fb, size, "detachedFallbackFrame");
  }

  const actions = object(whole.actions, "actions.json");
  const clipsIn = object(actions.clips, "actions.clips");
  for (const name of ["cling_start", "cling_loop"] as const)
    if (clipsIn[name] === undefined) fail(M.capability, { name });
  const clips: ShimejiManifest["clips"] = {
    cling_start: clip(clipsIn.cling_start, "cling_start", size),
    cling_loop: clip(clipsIn.cling_loop, "cling_loop", size),
  };
  if (clipsIn.cling_end !== undefined) clips.cling_end = clip(clipsIn.cling_end, "cling_end", size);

  const manifest: ShimejiManifest = {
    protocolVersion: 1,
    packageId,
    assetVersion,
    development: false,
    canvas: { ...size, mountPoint },
    visibleBounds,
    hitRegions,
    detachedFallbackFrame: fallback,
    clips,
  };
  const frames = allFrames(manifest);
  if (frames.length > MAX_FRAMES) fail(M.tooManyFrames);

  if (options.assetByteLengths) {
    let total = 0;
    for (const f of frames) {
      if (!Object.hasOwn(options.assetByteLengths, f.src)) continue;
      const bytes = options.assetByteLengths[f.src];
      if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0 || bytes > MAX_ASSET_BYTES)
        fail(M.assetSize, { src: f.src });
      total += bytes;
      if (total > MAX_TOTAL_ASSET_BYTES) fail(M.assetTotal);
    }
  }

  const assetBaseUrl =
    options.assetBaseUrl ?? (options.mode === "development" ? `/_local_pets/${packageId}/` : `/pets/shimeji/${packageId}/`);
  resolveAssetUrl(assetBaseUrl, fallback.src);
  return { manifest, assetBaseUrl };
}

type Fetch = (url: string, init?: RequestInit) => Promise<Pick<Response, "ok" | "json">>;

/** Fetches the shipped package's three files (past the cache) and validates them. */
export async function loadReleaseShimejiPackage(fetchFn: Fetch = (u, i) => fetch(u, i)): Promise<ShimejiPackage> {
  const files = ["pet.json", "actions.json", "behaviors.json"] as const;
  const [pet, actions, behaviors] = await Promise.all(
    files.map(async (file) => {
      const res = await fetchFn(RELEASE_BASE_URL + file, { cache: "no-store" });
      if (!res.ok) throw new Error(M.releaseUnavailable.replace("{file}", file));
      return res.json() as Promise<unknown>;
    }),
  );
  return validateShimejiPackage({ pet, actions, behaviors }, { mode: "release", assetBaseUrl: RELEASE_BASE_URL });
}

// ---- phases -------------------------------------------------------------

export type AttachmentState = "detached" | "attaching" | "dragging" | "detaching";
export type PhaseName = "detached" | ClipName;
export interface Phase {
  name: PhaseName;
  frame: number;
}
export const DETACHED: Phase = { name: "detached", frame: 0 };

function clipOf(m: ShimejiManifest, name: PhaseName): ShimejiClip | undefined {
  return name === "detached" ? undefined : m.clips[name];
}

function start(m: ShimejiManifest, name: ClipName): Phase {
  return m.clips[name] ? { name, frame: 0 } : DETACHED;
}

/** The phase after the attachment state changed to `state`. */
export function phaseForAttachment(m: ShimejiManifest, phase: Phase, state: AttachmentState): Phase {
  switch (state) {
    case "attaching":
      return start(m, "cling_start");
    case "detaching":
      return start(m, "cling_end");
    case "dragging":
      return DETACHED;
    case "detached":
      return phase.name === "detached" ? phase : start(m, "cling_end");
  }
}

/** The phase after the current frame's time ran out. */
export function advancePhase(m: ShimejiManifest, phase: Phase): Phase {
  const c = clipOf(m, phase.name);
  if (!c) return DETACHED;
  if (phase.frame + 1 < c.frames.length) return { name: phase.name, frame: phase.frame + 1 };
  if (c.loop) return { name: phase.name, frame: 0 };
  if (phase.name === "cling_start") return start(m, "cling_loop");
  if (phase.name === "cling_end") return DETACHED;
  return phase;
}

/** The frame a phase draws: the fallback when detached or when its clip is missing. */
export function frameOfPhase(m: ShimejiManifest, phase: Phase): ShimejiFrame {
  const c = clipOf(m, phase.name);
  if (!c) return m.detachedFallbackFrame;
  return c.frames[Math.min(phase.frame, c.frames.length - 1)] ?? m.detachedFallbackFrame;
}

/** How long the phase's current frame shows; null when nothing advances. */
export function phaseDelayMs(m: ShimejiManifest, phase: Phase): number | null {
  const c = clipOf(m, phase.name);
  if (!c) return null;
  return frameOfPhase(m, phase).durationMs ?? 1000 / c.fps;
}

/** Where a frame's image goes so that its anchor lands on the mount point. */
export function framePlacement(m: ShimejiManifest, f: ShimejiFrame, scale: number, mirrored: boolean) {
  const anchorX = mirrored ? m.canvas.width - f.anchor.x : f.anchor.x;
  return {
    x: (m.canvas.mountPoint.x - anchorX) * scale,
    y: (m.canvas.mountPoint.y - f.anchor.y) * scale,
    width: m.canvas.width * scale,
    height: m.canvas.height * scale,
  };
}

/** Whether a press at (x, y) on the canvas lies inside a hit region (edges included). */
export function insideHitRegion(m: ShimejiManifest, x: number, y: number, scale: number): boolean {
  return m.hitRegions.some(
    (r) => x >= r.x * scale && x <= (r.x + r.width) * scale && y >= r.y * scale && y <= (r.y + r.height) * scale,
  );
}

/** Every frame URL of a package, without repeats. */
export function frameUrls(pkg: ShimejiPackage): string[] {
  return [...new Set(allFrames(pkg.manifest).map((f) => resolveAssetUrl(pkg.assetBaseUrl, f.src)))];
}
