// @vitest-environment jsdom
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { validateShimejiPackage, type AttachmentState, type ShimejiPackage } from "./shimeji";
import { ShimejiSpriteCanvas, type CanvasDeps } from "./ShimejiSpriteCanvas";

const shipped = (file: string) =>
  JSON.parse(readFileSync(join(import.meta.dirname, "../../public/pets/shimeji/owned", file), "utf8")) as unknown;
const load = (): ShimejiPackage =>
  validateShimejiPackage(
    { pet: shipped("pet.json"), actions: shipped("actions.json"), behaviors: shipped("behaviors.json") },
    { mode: "release" },
  );

/** Timers, animation frames and image loads that the test runs by hand. */
function manualDeps(failing: Set<string> = new Set()) {
  let next = 1;
  const timers = new Map<number, { fn: () => void; ms: number }>();
  const frames = new Map<number, () => void>();
  const loads: [string, (img: CanvasImageSource | null) => void][] = [];
  const deps: CanvasDeps = {
    setTimeout: (fn, ms) => (timers.set(next, { fn, ms }), next++),
    clearTimeout: (id) => timers.delete(id as number),
    requestAnimationFrame: (fn) => (frames.set(next, fn), next++),
    cancelAnimationFrame: (id) => frames.delete(id as number),
    loadImage: (url, done) => loads.push([url, done]),
  };
  return {
    deps,
    timers,
    /** Fires the one pending frame timer. */
    tick() {
      const [[id, t]] = [...timers];
      timers.delete(id);
      act(() => t.fn());
      return t.ms;
    },
    /** Runs the pending animation frames (each schedules the next). */
    paint() {
      const pending = [...frames];
      frames.clear();
      for (const [, fn] of pending) fn();
    },
    loadAll() {
      act(() => {
        for (const [url, done] of loads.splice(0)) done(failing.has(url) ? null : ({ url } as unknown as CanvasImageSource));
      });
    },
    loads,
    frames,
  };
}

let drawn: { url: string; x: number; y: number; w: number; h: number }[] = [];
let cleared = 0;
beforeEach(() => {
  drawn = [];
  cleared = 0;
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
    () =>
      ({
        clearRect: () => cleared++,
        drawImage: (img: { url: string }, x: number, y: number, w: number, h: number) => drawn.push({ url: img.url, x, y, w, h }),
        save() {},
        restore() {},
        translate() {},
        scale() {},
      }) as unknown as CanvasRenderingContext2D,
  );
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const canvas = () => screen.getByTestId("shimeji-pet");

describe("ShimejiSpriteCanvas", () => {
  it("loads every frame once, draws the standing frame anchored, and sizes itself by the scale", () => {
    const m = manualDeps();
    render(<ShimejiSpriteCanvas pkg={load()} scale={1.2} deps={m.deps} />);
    expect(new Set(m.loads.map(([u]) => u)).size).toBe(8);
    expect(m.loads).toHaveLength(8);
    m.paint();
    expect(drawn).toEqual([]); // nothing loaded yet: cleared only
    expect(cleared).toBeGreaterThan(0);
    m.loadAll();
    m.paint();
    expect(drawn.at(-1)).toEqual({ url: "/pets/shimeji/owned/sprites/detached.png", x: 0, y: 0, w: 192 * 1.2, h: 208 * 1.2 });
    expect(canvas().getAttribute("width")).toBe(String(192 * 1.2));
    expect(canvas().style.width).toBe(`${192 * 1.2}px`);
    expect(m.timers.size).toBe(0); // standing: no frame timer
  });

  it("follows the attachment state and plays start, loop and end at 8 fps", () => {
    const m = manualDeps();
    const onPhase = vi.fn();
    const pkg = load();
    const view = (state: AttachmentState) => <ShimejiSpriteCanvas pkg={pkg} scale={1} attachmentState={state} onPhaseChange={onPhase} deps={m.deps} />;
    const { rerender } = render(view("detached"));
    m.loadAll();
    rerender(view("attaching"));
    expect(canvas().dataset.phase).toBe("cling_start");
    const seen = [];
    for (let i = 0; i < 4; i++) {
      expect(m.tick()).toBe(125);
      seen.push(`${canvas().dataset.phase}:${canvas().dataset.frame}`);
    }
    expect(seen).toEqual(["cling_start:1", "cling_loop:0", "cling_loop:1", "cling_loop:2"]);
    m.paint();
    expect(drawn.at(-1)?.url).toBe("/pets/shimeji/owned/sprites/cling-loop-03.png");
    rerender(view("detached"));
    expect(canvas().dataset.phase).toBe("cling_end");
    m.tick();
    m.tick();
    expect(canvas().dataset.phase).toBe("detached");
    expect(m.timers.size).toBe(0);
    expect(onPhase.mock.calls.map(([p]) => p.name)).toContain("cling_end");
  });

  it("stops its timer and drawing while paused, and starts over with a new package", () => {
    const m = manualDeps();
    const first = load();
    const { rerender } = render(<ShimejiSpriteCanvas pkg={first} scale={1} attachmentState="attaching" paused deps={m.deps} />);
    expect(m.timers.size).toBe(0);
    expect(m.frames.size).toBe(0);
    rerender(<ShimejiSpriteCanvas pkg={first} scale={1} attachmentState="attaching" deps={m.deps} />);
    m.tick();
    expect(canvas().dataset.frame).toBe("1");
    // A new package: images of the old one that load late are dropped.
    const late = m.loads.splice(0);
    rerender(<ShimejiSpriteCanvas pkg={load()} scale={1} attachmentState="attaching" deps={m.deps} />);
    expect(canvas().dataset.phase).toBe("cling_start");
    expect(canvas().dataset.frame).toBe("0");
    act(() => late.forEach(([url, done]) => done({ url } as unknown as CanvasImageSource)));
    m.paint();
    expect(drawn).toEqual([]);
  });

  it("passes on presses inside a hit region only, and every pointer end", () => {
    const m = manualDeps();
    const down = vi.fn();
    const end = vi.fn();
    render(<ShimejiSpriteCanvas pkg={load()} scale={1} onPointerDown={down} onPointerEnd={end} deps={m.deps} />);
    // jsdom puts the canvas at (0, 0); the hit region is x 49..142, y 0..204.
    fireEvent.pointerDown(canvas(), { clientX: 20, clientY: 100 });
    expect(down).not.toHaveBeenCalled();
    fireEvent.pointerDown(canvas(), { clientX: 60, clientY: 100 });
    expect(down).toHaveBeenCalledTimes(1);
    fireEvent.pointerUp(canvas());
    fireEvent.pointerCancel(canvas());
    expect(end).toHaveBeenCalledTimes(2);
  });

  it("leaves a frame whose image failed to load undrawn", () => {
    const m = manualDeps(new Set(["/pets/shimeji/owned/sprites/detached.png"]));
    render(<ShimejiSpriteCanvas pkg={load()} scale={1} deps={m.deps} />);
    m.loadAll();
    m.paint();
    expect(drawn).toEqual([]);
    expect(cleared).toBeGreaterThan(0);
  });
});
