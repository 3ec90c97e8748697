// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PixelSpriteCanvas, type Timers } from "./PixelSpriteCanvas";
import type { RowKey } from "./sprites";

afterEach(cleanup);

function clock() {
  let now = 0;
  const intervals = new Map<number, () => void>();
  let id = 1;
  const timers: Timers = {
    now: () => now,
    setInterval: (fn) => (intervals.set(id, fn), id++),
    clearInterval: (i) => intervals.delete(i as number),
  };
  return {
    timers,
    intervals,
    advance(ms: number) {
      now += ms;
      act(() => intervals.forEach((fn) => fn()));
    },
  };
}

const sprite = () => screen.getByTestId("pixel-pet");

describe("PixelSpriteCanvas", () => {
  it.each<[string, boolean, number]>([
    ["reports the end of a row that does not loop once", false, 1],
    ["holds the last frame silently when frozen (sleep)", true, 0],
  ])("%s", (_, freeze, calls) => {
    const c = clock();
    const done = vi.fn();
    render(<PixelSpriteCanvas row="sleep" scale={1} sheetUrl="/s.png" freezeOnComplete={freeze} onComplete={done} timers={c.timers} />);
    for (let i = 0; i < 8; i++) c.advance(125);
    expect(sprite().dataset.frame).toBe("3");
    expect(done).toHaveBeenCalledTimes(calls);
  });

  it("holds a static frame without a timer; a forced row cancels it", () => {
    const c = clock();
    const view = (forced: RowKey | null) => (
      <PixelSpriteCanvas row="gazeBack" staticFrame={3} forcedRow={forced} scale={1} sheetUrl="/s.png" timers={c.timers} />
    );
    const { rerender } = render(view(null));
    expect([sprite().dataset.row, sprite().dataset.frame, c.intervals.size]).toEqual(["gazeBack", "3", 0]);
    rerender(view("idle"));
    expect([sprite().dataset.row, sprite().dataset.frame, c.intervals.size]).toEqual(["idle", "0", 1]);
    c.advance(125);
    expect(sprite().dataset.frame).toBe("1");
  });
});
