// The pet's configuration as the back-end sends it, and the limits the quick
// settings keep (the same numbers as the back-end's commands).

export type PetStyle = "pixel" | "live2d" | "shimeji";

export interface PetConfig {
  ocId: string;
  style: string;
  modelPath: string | null;
  scale: number;
  offsetX: number;
  offsetY: number;
}

export interface PetWindowState {
  enabled: boolean;
  visible: boolean;
  persistedAlwaysOnTop: boolean;
  effectiveAlwaysOnTop: boolean;
}

export const DEFAULT_CONFIG: PetConfig = { ocId: "", style: "pixel", modelPath: null, scale: 1, offsetX: 0, offsetY: 0 };
export const INITIAL_WINDOW_STATE: PetWindowState = {
  enabled: false,
  visible: false,
  persistedAlwaysOnTop: true,
  effectiveAlwaysOnTop: true,
};

export const MIN_SCALE = 0.5;
export const OFFSET_X_LIMIT = 120;
export const OFFSET_Y_LIMIT = 500;

/**
 * The renderer a stored style asks for; the legacy "vrm" is the model pet, and
 * an unknown style is the model pet when a model is set, else the pixel pet.
 */
export function normalizeStyle(style: string, modelPath: string | null = null): PetStyle {
  if (style === "shimeji" || style === "pixel") return style;
  if (style === "live2d" || style === "vrm") return "live2d";
  return modelPath ? "live2d" : "pixel";
}

export function maxScale(style: string): number {
  if (style === "pixel") return 1.7;
  if (style === "shimeji") return 1.2;
  return 2.0;
}

export function clampScale(value: number, style: string): number {
  const v = Number.isFinite(value) ? value : 1;
  return Math.min(Math.max(v, MIN_SCALE), maxScale(style));
}

function clampOffset(value: number, limit: number): number {
  const v = Number.isFinite(value) ? Math.round(value) : 0;
  return Math.min(Math.max(v, -limit), limit) + 0; // + 0 turns -0 into 0
}

export const clampOffsetX = (v: number) => clampOffset(v, OFFSET_X_LIMIT);
export const clampOffsetY = (v: number) => clampOffset(v, OFFSET_Y_LIMIT);

export function scaleText(scale: number): string {
  return `${Math.round(scale * 100)}%`;
}

export function offsetText(offset: number): string {
  const v = Math.round(offset) + 0;
  return `${v > 0 ? "+" : ""}${v}px`;
}

/**
 * One axis of the pet kept at least a quarter inside the window: the pet spans
 * [a, b] before the offset, the window is s wide; o is the wanted offset.
 */
export function clampVisibleOffset(a: number, b: number, s: number, o: number): number {
  const offset = Number.isFinite(o) ? o : 0;
  const d = Math.max(b - a, 1) * 0.25;
  const low = d - b;
  const high = s - d - a;
  return Math.min(Math.max(offset, low), high);
}

/** Whether a value read from the back-end is a PetConfig. */
export function isPetConfig(v: unknown): v is PetConfig {
  if (typeof v !== "object" || v === null) return false;
  const c = v as Record<string, unknown>;
  return (
    typeof c.ocId === "string" &&
    typeof c.style === "string" &&
    (c.modelPath === null || typeof c.modelPath === "string") &&
    typeof c.scale === "number" &&
    typeof c.offsetX === "number" &&
    typeof c.offsetY === "number"
  );
}

/** A pet-window command's error: {message, state} carries the restored state. */
export function petCommandError(e: unknown): { message: string; state: PetWindowState | null } {
  if (typeof e === "object" && e !== null && "message" in e && "state" in e) {
    const { message, state } = e as { message: unknown; state: unknown };
    return { message: String(message), state: state as PetWindowState };
  }
  if (e instanceof Error) return { message: e.message, state: null };
  return { message: typeof e === "string" ? e : String(e), state: null };
}
