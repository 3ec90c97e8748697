// The pixel pet's small life: it greets when shown, walks while its window is
// dragged, cheers when its OC's queued reply arrives, now and then varies its
// idle pose or drinks tea, and falls asleep at night after a long quiet.  Clock,
// random source and timers are injectable so tests can pin them.
import { useEffect, useRef, useState } from "react";
import { PIXEL_SPRITE_ROWS, type RowKey } from "./sprites";

export interface BehaviourDeps {
  now: () => number;
  random: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (id: unknown) => void;
  hour: () => number;
}

export const realDeps: BehaviourDeps = {
  now: () => Date.now(),
  random: () => Math.random(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (id) => window.clearTimeout(id as number),
  hour: () => new Date().getHours(),
};

const IDLE_VARIATIONS: RowKey[] = ["idleFold", "idleTilt", "tea", "gazeBack"];
export const VARIATION_MS = 20_000;
export const SLEEP_AFTER_MS = 10 * 60_000;

/** The row the pet rests in between events. */
export function restingRow(quietMs: number, hour: number): RowKey {
  const night = hour >= 23 || hour < 5;
  return night && quietMs >= SLEEP_AFTER_MS ? "sleep" : "idle";
}

/** The idle variation for a random draw in [0, 1). */
export function variationFor(r: number): RowKey {
  return IDLE_VARIATIONS[Math.min(IDLE_VARIATIONS.length - 1, Math.floor(r * IDLE_VARIATIONS.length))];
}

interface Input {
  visible: boolean;
  moving: boolean;
  direction: "left" | "right" | null;
  celebrate: number; // raised when the OC's reply was delivered
  deps?: BehaviourDeps;
}

export function usePixelPetBehaviour({ visible, moving, direction, celebrate, deps = realDeps }: Input) {
  const [event, setEvent] = useState<RowKey | null>("greet");
  const lastInteraction = useRef(deps.now());
  const [tick, setTick] = useState(0);

  useEffect(() => {
    if (visible) setEvent("greet");
  }, [visible]);
  useEffect(() => {
    if (celebrate > 0) setEvent("cheer");
  }, [celebrate]);
  useEffect(() => {
    if (!visible) return;
    const id = deps.setTimeout(() => {
      // A looping variation ends at the next turn; a resting pet may start one.
      if (event === null) {
        if (deps.random() < 0.5) setEvent(variationFor(deps.random()));
      } else if (PIXEL_SPRITE_ROWS[event].loop) {
        setEvent(null);
      }
      setTick((t) => t + 1);
    }, VARIATION_MS);
    return () => deps.clearTimeout(id);
  }, [visible, event, tick, deps]);

  let row: RowKey;
  if (moving) row = direction === "left" ? "walkLeft" : "walkRight";
  else if (event) row = event;
  else row = restingRow(deps.now() - lastInteraction.current, deps.hour());

  return {
    row,
    notifyInteraction: () => {
      lastInteraction.current = deps.now();
      setTick((t) => t + 1);
    },
    notifyAnimationComplete: () => setEvent(null),
  };
}
