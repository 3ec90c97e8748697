// @vitest-environment jsdom
// The focus of a box that slides in: its first control takes it once it is seen,
// or once it has stopped moving out of view, never in a frame drawn late.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { focusOnArrival } from "./focus";

let frames: FrameRequestCallback[];
let now: number;
let box: HTMLDivElement;
let target: HTMLButtonElement;
/** The target's left edge; the window is 480 wide. */
let left: number;

beforeEach(() => {
  frames = [];
  now = 0;
  left = 600;
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((f) => frames.push(f));
  vi.spyOn(performance, "now").mockImplementation(() => now);
  box = document.createElement("div");
  target = document.createElement("button");
  box.append(target);
  document.body.append(box);
  target.getBoundingClientRect = () => ({ left, top: 10, width: 40, height: 20, right: left + 40, bottom: 30, x: left, y: 10 }) as DOMRect;
  vi.stubGlobal("innerWidth", 480);
  vi.stubGlobal("innerHeight", 800);
});
afterEach(() => {
  box.remove();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

/** Draws one frame `ms` after the last. */
function frame(ms: number) {
  now += ms;
  const due = frames;
  frames = [];
  for (const f of due) f(now);
}

describe("focusOnArrival", () => {
  it("holds the focus on the box until the control slides into view", () => {
    focusOnArrival(box, target);
    expect(document.activeElement).toBe(box);
    for (const x of [500, 460]) {
      left = x;
      frame(16);
      expect(document.activeElement).toBe(box);
    }
    left = 100;
    frame(16);
    expect(document.activeElement).toBe(target);
  });

  it("after a long pause, waits for the control to stop moving before focusing it out of view", () => {
    focusOnArrival(box, target);
    left = 560;
    frame(16);
    // The page paused: the first frames after it still show the box where it was.
    frame(1500);
    expect(document.activeElement).toBe(box);
    left = 100;
    frame(16);
    expect(document.activeElement).toBe(target);
  });

  it("focuses a control that stays out of view once it has been still", () => {
    focusOnArrival(box, target);
    for (let i = 0; i < 3; i++) frame(400);
    expect(document.activeElement).toBe(target);
    expect(frames).toHaveLength(0);
  });

  it("leaves the focus where the user moved it", () => {
    const other = document.createElement("input");
    document.body.append(other);
    focusOnArrival(box, target);
    other.focus();
    left = 100;
    frame(16);
    expect(document.activeElement).toBe(other);
    other.remove();
  });
});
