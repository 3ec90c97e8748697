import { describe, expect, it } from "vitest";
import {
  celebrationChance,
  GAZE_HOLD_MS,
  PixelPetBehaviour,
  SLEEP_AFTER_QUIET_MS,
  SLEEP_CHECK_MS,
  variantFor,
  type BehaviourDeps,
} from "./behaviour";

/** A pinned clock, a scripted random source and timers that run when the clock is advanced. */
function pinned(start: Date, draws: number[] = []) {
  let now = start.getTime();
  let nextId = 1;
  const timers = new Map<number, { at: number; fn: () => void; every: number | null }>();
  const randomDraws = [...draws];
  const deps: BehaviourDeps = {
    now: () => now,
    random: () => (randomDraws.length ? randomDraws.shift()! : 0.99),
    setTimeout: (fn, ms) => (timers.set(nextId, { at: now + ms, fn, every: null }), nextId++),
    clearTimeout: (id) => timers.delete(id as number),
    setInterval: (fn, ms) => (timers.set(nextId, { at: now + ms, fn, every: ms }), nextId++),
    clearInterval: (id) => timers.delete(id as number),
  };
  return {
    deps,
    timers,
    draws: randomDraws,
    /** Moves the clock on, firing every timer that falls due, in order. */
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        const [id, t] = due;
        now = t.at;
        if (t.every === null) timers.delete(id);
        else t.at += t.every;
        t.fn();
      }
      now = end;
    },
  };
}

const noon = new Date(2026, 5, 1, 12, 0, 0);
const lateNight = new Date(2026, 5, 1, 23, 30, 0);

function shown(start = noon, draws: number[] = []) {
  const clock = pinned(start, draws);
  const pet = new PixelPetBehaviour(clock.deps);
  let changes = 0;
  pet.onChange = () => changes++;
  pet.setVisible(true);
  return { clock, pet, changes: () => changes };
}

describe("pixel pet rows", () => {
  it.each<[string, (p: PixelPetBehaviour) => void, string, number | null]>([
    ["greets when shown", () => {}, "greet", null],
    ["idles after the greeting", (p) => p.notifyAnimationComplete(), "idle", null],
    ["walks right", (p) => p.setMoving(true, "right"), "walkRight", null],
    ["walks left", (p) => p.setMoving(true, "left"), "walkLeft", null],
    ["walks without a direction on the spot", (p) => p.setMoving(true, null), "idle", null],
    ["turns while walking", (p) => (p.setMoving(true, "right"), p.setDirection("left")), "walkLeft", null],
    ["stops walking", (p) => (p.setMoving(true, "right"), p.setMoving(false, "right")), "idle", null],
  ])("%s", (_, act, row, frame) => {
    const { pet } = shown();
    act(pet);
    expect(pet.row()).toEqual({ row, staticFrame: frame });
  });

  it("leaves greeting, cheering and tea on completion but not walking or sleeping", () => {
    const { pet } = shown();
    for (const state of ["greeting", "celebrating", "tea"] as const) {
      pet.state = state;
      pet.notifyAnimationComplete();
      expect(pet.state).toBe("idle");
    }
    for (const state of ["walking", "sleeping"] as const) {
      pet.state = state;
      pet.notifyAnimationComplete();
      expect(pet.state).toBe(state);
    }
  });
});

describe("sleep", () => {
  it("at 23:30 an idle pet sleeps at the next check; a press wakes it; it sleeps again at the next check", () => {
    const { clock, pet } = shown(lateNight);
    pet.notifyAnimationComplete();
    clock.advance(SLEEP_CHECK_MS - 1);
    expect(pet.state).toBe("idle");
    clock.advance(1);
    expect(pet.row().row).toBe("sleep");
    pet.notifyInteraction();
    expect(pet.state).toBe("idle");
    clock.advance(SLEEP_CHECK_MS);
    expect(pet.state).toBe("sleeping");
  });

  it.each([
    [6, 59, true],
    [7, 0, false],
    [22, 59, false],
    [23, 0, true],
  ])("at %s:%s local time an idle pet sleeps within one check: %s", (hour, minute, sleeps) => {
    const { clock, pet } = shown(new Date(2026, 5, 1, hour, minute));
    pet.notifyAnimationComplete();
    clock.advance(SLEEP_CHECK_MS);
    expect(pet.state === "sleeping").toBe(sleeps);
  });

  it("by day it sleeps after half an hour without interaction; a drag counts as one", () => {
    // Every draw 0.6: variations every 15.2 s (a fold), tea at 11 and 22 minutes.
    const { pet, clock } = shown(noon, Array(1000).fill(0.6));
    for (let check = 1; check < SLEEP_AFTER_QUIET_MS / SLEEP_CHECK_MS; check++) {
      pet.notifyAnimationComplete(); // greeting and tea end; not an interaction
      clock.advance(SLEEP_CHECK_MS);
      expect(pet.state).not.toBe("sleeping");
    }
    pet.notifyAnimationComplete();
    clock.advance(SLEEP_CHECK_MS);
    expect(pet.state).toBe("sleeping");

    pet.setMoving(true, "right");
    expect(pet.lastInteraction).toBe(clock.deps.now());
    clock.advance(SLEEP_AFTER_QUIET_MS);
    expect(pet.state).toBe("walking"); // walking never sleeps
  });
});

describe("celebration", () => {
  it.each([
    [null, 0.3],
    [39, 0],
    [40, 0],
    [55, 0.5],
    [70, 1],
    [100, 1],
  ])("valence %s gives chance %s", (v, chance) => expect(celebrationChance(v)).toBeCloseTo(chance));

  it.each<[string, number | null, number, string | null, string]>([
    ["valence 55, draw 0.49", 55, 0.49, null, "celebrating"],
    ["valence 55, draw 0.5", 55, 0.5, null, "idle"],
    ["no valence yet, draw 0.29", null, 0.29, null, "celebrating"],
    ["no valence yet, draw 0.3", null, 0.3, null, "idle"],
    ["another OC's reply", 90, 0, "other", "idle"],
  ])("%s", (_, valence, draw, user, state) => {
    const { pet, clock } = shown();
    pet.notifyAnimationComplete();
    if (valence !== null) pet.emotionChanged(valence);
    clock.draws.unshift(draw);
    pet.queueSettled(user ?? "oc-1", "oc-1");
    expect(pet.state).toBe(state);
  });

  it("never while walking, sleeping or hidden", () => {
    const { pet, clock } = shown();
    pet.emotionChanged(100);
    pet.setMoving(true, "left");
    pet.queueSettled("oc-1", "oc-1");
    expect(pet.state).toBe("walking");
    pet.state = "sleeping";
    pet.queueSettled("oc-1", "oc-1");
    expect(pet.state).toBe("sleeping");
    pet.state = "idle";
    pet.setVisible(false);
    pet.queueSettled("oc-1", "oc-1");
    expect(pet.state).toBe("idle");
    expect(clock.timers.size).toBe(0); // hidden: no timer runs
  });
});

describe("idle variations and tea", () => {
  it.each([
    [0, "main"],
    [0.49, "main"],
    [0.5, "fold"],
    [0.68, "tilt"],
    [0.86, "gazeA"],
    [0.93, "gazeB"],
    [0.999, "gazeB"],
  ])("draw %s gives %s", (r, v) => expect(variantFor(r)).toBe(v));

  it("a gazeA holds the first cell of its row for 700 ms, then returns to the main idle", () => {
    // draws: greet is skipped; first delay 0 (8 s), tea delay, variant 0.9 (gazeA), frame 0.7, next delay
    const { pet, clock } = shown(noon, [0, 0.99, 0.9, 0.7, 0.99]);
    pet.notifyAnimationComplete();
    clock.advance(8000);
    expect(pet.row()).toEqual({ row: "gazeDirs", staticFrame: 0 });
    clock.advance(GAZE_HOLD_MS - 1);
    expect(pet.row().row).toBe("gazeDirs");
    clock.advance(1);
    expect(pet.row()).toEqual({ row: "idle", staticFrame: null });
  });

  it("a gazeB holds a random cell; fold plays one pass of 875 ms", () => {
    const { pet, clock } = shown(noon, [0, 0.99, 0.95, 0.5, 0, 0.6]);
    pet.notifyAnimationComplete();
    clock.advance(8000);
    expect(pet.row()).toEqual({ row: "gazeBack", staticFrame: 3 }); // floor(0.5 x 7)
    clock.advance(GAZE_HOLD_MS);
    expect(pet.variant).toBe("main");
    clock.advance(8000 - GAZE_HOLD_MS); // the next variation, 8 s after the last
    expect(pet.row().row).toBe("idleFold");
    clock.advance(874);
    expect(pet.variant).toBe("fold");
    clock.advance(1);
    expect(pet.variant).toBe("main");
  });

  it("variations and tea only start from idle; leaving idle drops the variant", () => {
    const { pet, clock } = shown(noon, [0, 0, 0.6]);
    clock.advance(8000); // still greeting: no variant
    expect(pet.variant).toBe("main");
    expect(pet.state).toBe("greeting");
    pet.notifyAnimationComplete();
    clock.draws.push(0.55);
    clock.advance(15200); // the second delay: 8 s + 0.6 x 12 s after the first
    expect(pet.variant).toBe("fold");
    pet.setMoving(true, "right");
    expect(pet.variant).toBe("main");
    pet.setMoving(false, "right");
    clock.advance(5 * 60_000 - 23_200); // tea's first delay was 5 min (draw 0)
    expect(pet.state).toBe("tea");
    expect(pet.row().row).toBe("tea");
  });

  it("ignores every input while disabled", () => {
    const { pet } = shown();
    pet.enabled = false;
    pet.notifyAnimationComplete();
    pet.setMoving(true, "right");
    pet.emotionChanged(90);
    expect(pet.state).toBe("greeting");
    expect(pet.lastValence).toBeNull();
  });
});
