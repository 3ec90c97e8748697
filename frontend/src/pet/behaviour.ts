// The pixel pet's small life: it greets when shown, walks while its window is
// dragged, cheers when its OC's queued reply arrives (more likely the better its
// mood), now and then varies its idle pose or drinks tea, and falls asleep at
// night or after half an hour without interaction.  Clock, random source and
// timers are injectable so tests can pin them.
import { useEffect, useReducer, useRef } from "react";
import { useShellEvent } from "../main/useShellEvent";
import { PIXEL_SPRITE_ROWS, type RowKey } from "./sprites";

export interface BehaviourDeps {
  now: () => number;
  /** 0 <= r < 1 */
  random: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (id: unknown) => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (id: unknown) => void;
}

export const realDeps: BehaviourDeps = {
  now: () => Date.now(),
  random: () => Math.random(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (id) => window.clearTimeout(id as number),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (id) => window.clearInterval(id as number),
};

export type PetState = "idle" | "walking" | "sleeping" | "celebrating" | "greeting" | "tea";
export type IdleVariant = "main" | "fold" | "tilt" | "gazeA" | "gazeB";
export type Direction = "left" | "right" | null;

export const SLEEP_CHECK_MS = 15_000;
export const SLEEP_AFTER_QUIET_MS = 30 * 60_000;
export const GAZE_HOLD_MS = 700;
const VARIATION_MIN_MS = 8_000;
const VARIATION_SPAN_MS = 12_000;
const TEA_MIN_MS = 5 * 60_000;
const TEA_SPAN_MS = 10 * 60_000;

const VARIANT_ROW: Record<IdleVariant, RowKey> = {
  main: "idle",
  fold: "idleFold",
  tilt: "idleTilt",
  gazeA: "gazeDirs",
  gazeB: "gazeBack",
};
const STATE_ROW: Record<Exclude<PetState, "idle" | "walking">, RowKey> = {
  sleeping: "sleep",
  celebrating: "cheer",
  greeting: "greet",
  tea: "tea",
};

/** The idle variant for a draw r in [0, 1). */
export function variantFor(r: number): IdleVariant {
  if (r < 0.5) return "main";
  if (r < 0.68) return "fold";
  if (r < 0.86) return "tilt";
  if (r < 0.93) return "gazeA";
  return "gazeB";
}

/** The chance that a delivered reply makes the pet celebrate, by its last valence. */
export function celebrationChance(valence: number | null): number {
  if (valence === null) return 0.3;
  if (valence >= 70) return 1;
  if (valence < 40) return 0;
  return (valence - 40) / 30;
}

/** Night hours, when an idle pet falls asleep. */
export function isNightHour(hour: number): boolean {
  return hour >= 23 || hour < 7;
}

/**
 * The behaviour's state and its rules, apart from React: inputs are method
 * calls, the timers come from the deps, and `onChange` tells the host to draw.
 */
export class PixelPetBehaviour {
  state: PetState = "idle";
  variant: IdleVariant = "main";
  staticFrame: number | null = null;
  lastInteraction: number;
  lastValence: number | null = null;
  direction: Direction = null;
  visible = false;
  enabled = true;
  onChange: () => void = () => {};
  private sleepTimer: unknown = null;
  private variationTimer: unknown = null;
  private variantEndTimer: unknown = null;
  private teaTimer: unknown = null;

  constructor(private readonly deps: BehaviourDeps) {
    this.lastInteraction = deps.now();
  }

  /** The row to play and, for a gaze, the one frame to hold. */
  row(): { row: RowKey; staticFrame: number | null } {
    if (this.state === "walking") {
      const row = this.direction === "left" ? "walkLeft" : this.direction === "right" ? "walkRight" : "idle";
      return { row, staticFrame: null };
    }
    if (this.state !== "idle") return { row: STATE_ROW[this.state], staticFrame: null };
    const gaze = this.variant === "gazeA" || this.variant === "gazeB";
    return { row: VARIANT_ROW[this.variant], staticFrame: gaze ? this.staticFrame : null };
  }

  notifyInteraction(): void {
    if (!this.enabled) return;
    this.lastInteraction = this.deps.now();
    if (this.state === "sleeping") this.setState("idle");
  }

  notifyAnimationComplete(): void {
    if (!this.enabled) return;
    if (this.state === "greeting" || this.state === "celebrating" || this.state === "tea") this.setState("idle");
  }

  setMoving(moving: boolean, direction: Direction): void {
    if (!this.enabled) return;
    this.direction = direction;
    if (moving) {
      this.lastInteraction = this.deps.now();
      this.setState("walking");
    } else if (this.state === "walking") {
      this.setState("idle");
    } else {
      this.onChange();
    }
  }

  setDirection(direction: Direction): void {
    if (!this.enabled || direction === this.direction) return;
    this.direction = direction;
    this.onChange();
  }

  /** The window turned visible (or the pet mounted visible) or hidden. */
  setVisible(visible: boolean): void {
    if (!visible) {
      this.visible = false;
      this.stopTimers();
      return;
    }
    if (!this.enabled || this.visible) return;
    this.visible = true;
    this.setState("greeting");
    this.sleepTimer = this.deps.setInterval(() => this.sleepCheck(), SLEEP_CHECK_MS);
    this.scheduleVariation();
    this.scheduleTea();
  }

  emotionChanged(valence: unknown): void {
    if (!this.enabled || typeof valence !== "number" || !Number.isFinite(valence)) return;
    this.lastValence = valence;
  }

  queueSettled(userId: unknown, ocId: string): void {
    if (!this.enabled || !this.visible || userId !== ocId) return;
    if (this.state === "walking" || this.state === "sleeping") return;
    if (this.deps.random() < celebrationChance(this.lastValence)) this.setState("celebrating");
  }

  stopTimers(): void {
    this.deps.clearInterval(this.sleepTimer);
    this.deps.clearTimeout(this.variationTimer);
    this.deps.clearTimeout(this.variantEndTimer);
    this.deps.clearTimeout(this.teaTimer);
    this.sleepTimer = this.variationTimer = this.variantEndTimer = this.teaTimer = null;
  }

  private sleepCheck(): void {
    if (!this.enabled || this.state !== "idle") return;
    const now = this.deps.now();
    if (isNightHour(new Date(now).getHours()) || now - this.lastInteraction >= SLEEP_AFTER_QUIET_MS) this.setState("sleeping");
  }

  private scheduleVariation(): void {
    const delay = VARIATION_MIN_MS + this.deps.random() * VARIATION_SPAN_MS;
    this.variationTimer = this.deps.setTimeout(() => {
      if (this.enabled && this.state === "idle") this.startVariant(variantFor(this.deps.random()));
      this.scheduleVariation();
    }, delay);
  }

  private startVariant(variant: IdleVariant): void {
    this.deps.clearTimeout(this.variantEndTimer);
    this.variantEndTimer = null;
    this.variant = variant;
    this.staticFrame = null;
    let hold: number | null = null;
    if (variant === "gazeA" || variant === "gazeB") {
      const frames = PIXEL_SPRITE_ROWS[VARIANT_ROW[variant]].frames;
      this.staticFrame = Math.min(frames - 1, Math.floor(this.deps.random() * frames));
      hold = GAZE_HOLD_MS;
    } else if (variant !== "main") {
      const played = PIXEL_SPRITE_ROWS[VARIANT_ROW[variant]];
      hold = (played.frames / played.fps) * 1000;
    }
    if (hold !== null)
      this.variantEndTimer = this.deps.setTimeout(() => {
        this.variantEndTimer = null;
        if (this.state === "idle") this.startVariant("main");
      }, hold);
    this.onChange();
  }

  private scheduleTea(): void {
    const delay = TEA_MIN_MS + this.deps.random() * TEA_SPAN_MS;
    this.teaTimer = this.deps.setTimeout(() => {
      if (this.enabled && this.state === "idle") this.setState("tea");
      this.scheduleTea();
    }, delay);
  }

  private setState(state: PetState): void {
    this.state = state;
    if (state !== "idle" && this.variant !== "main") {
      this.variant = "main";
      this.staticFrame = null;
      this.deps.clearTimeout(this.variantEndTimer);
      this.variantEndTimer = null;
    }
    this.onChange();
  }
}

interface Input {
  visible: boolean;
  moving: boolean;
  direction: Direction;
  enabled: boolean;
  ocId: string;
  deps?: BehaviourDeps;
}

/** The pixel pet's behaviour for one mount of the pixel host. */
export function usePixelPetBehaviour({ visible, moving, direction, enabled, ocId, deps = realDeps }: Input) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const ref = useRef<PixelPetBehaviour | null>(null);
  ref.current ??= new PixelPetBehaviour(deps);
  const b = ref.current;
  b.enabled = enabled;
  b.onChange = redraw;

  // Shown: greet and run the timers; hidden or unmounted: stop them.
  useEffect(() => {
    if (!visible) return;
    b.setVisible(true);
    return () => b.setVisible(false);
  }, [b, visible]);
  const directionRef = useRef(direction);
  directionRef.current = direction;
  useEffect(() => {
    b.setMoving(moving, directionRef.current);
  }, [b, moving]);
  useEffect(() => {
    b.setDirection(direction);
  }, [b, direction]);

  useShellEvent<{ v?: unknown }>("emotion-changed", (e) => b.emotionChanged(e.payload?.v));
  useShellEvent<{ user_id?: unknown }>("queue-settled", (e) => b.queueSettled(e.payload?.user_id, ocId));

  const { row, staticFrame } = b.row();
  return {
    row,
    staticFrame,
    notifyInteraction: () => b.notifyInteraction(),
    notifyAnimationComplete: () => b.notifyAnimationComplete(),
  };
}
