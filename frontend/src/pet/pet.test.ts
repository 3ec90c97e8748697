import { describe, expect, it } from "vitest";
import { Generations } from "./commits";
import {
  clampOffsetX,
  clampOffsetY,
  clampScale,
  clampVisibleOffset,
  isPetConfig,
  offsetText,
  petCommandError,
  scaleText,
} from "./limits";
import { chooseRenderer } from "./renderer";
import { frameAt, peekClipRows, PIXEL_SPRITE_ROWS } from "./sprites";

describe("limits", () => {
  it.each([
    [1.8, "pixel", 1.7],
    [1.8, "live2d", 1.8],
    [1.3, "shimeji", 1.2],
    [0.1, "pixel", 0.5],
    [Number.NaN, "pixel", 1],
    [Number.POSITIVE_INFINITY, "live2d", 1],
    [2.5, "vrm", 2.0],
  ])("scale %s for %s is %s", (v, style, expected) => expect(clampScale(v, style)).toBe(expected));

  it("offsets are rounded, clamped and never -0", () => {
    expect(clampOffsetX(121)).toBe(120);
    expect(clampOffsetX(-0.4)).toBe(0);
    expect(Object.is(clampOffsetX(-0.4), -0)).toBe(false);
    expect(clampOffsetY(-900)).toBe(-500);
    expect(clampOffsetY(Number.NaN)).toBe(0);
  });

  it("texts", () => {
    expect(scaleText(1)).toBe("100%");
    expect(scaleText(1.25)).toBe("125%");
    expect(offsetText(12)).toBe("+12px");
    expect(offsetText(0)).toBe("0px");
    expect(offsetText(-8)).toBe("-8px");
  });

  it("keeps a quarter of the pet inside the window", () => {
    // A 100-wide pet at [150, 250] in a 400-wide window: d = 25.
    expect(clampVisibleOffset(150, 250, 400, 0)).toBe(0);
    expect(clampVisibleOffset(150, 250, 400, 500)).toBe(400 - 25 - 150);
    expect(clampVisibleOffset(150, 250, 400, -500)).toBe(25 - 250);
    expect(clampVisibleOffset(150, 250, 400, Number.NaN)).toBe(0);
  });

  it("validates configurations and reads command errors", () => {
    expect(isPetConfig({ ocId: "a", style: "pixel", modelPath: null, scale: 1, offsetX: 0, offsetY: 0 })).toBe(true);
    expect(isPetConfig({ ocId: "a", style: "pixel", modelPath: null, scale: "1", offsetX: 0, offsetY: 0 })).toBe(false);
    expect(isPetConfig(null)).toBe(false);
    const state = { enabled: false, visible: false, persistedAlwaysOnTop: true, effectiveAlwaysOnTop: false };
    expect(petCommandError({ message: "m", state })).toEqual({ message: "m", state });
    expect(petCommandError("plain")).toEqual({ message: "plain", state: null });
    expect(petCommandError(new Error("boom"))).toEqual({ message: "boom", state: null });
  });
});

describe("renderer choice", () => {
  it.each<[string, string | null, boolean, boolean, string]>([
    ["pixel", null, false, false, "pixel"],
    ["shimeji", null, false, true, "shimeji"],
    ["shimeji", null, false, false, "pixel"], // package loading or missing
    ["live2d", null, false, false, "live2d"],
    ["vrm", null, false, false, "live2d"],
    ["live2d", null, true, false, "pixel"],
    ["Pixel", null, false, false, "pixel"],
    ["Pixel", "vrm/a.vrm", false, false, "live2d"],
    ["Pixel", "vrm/a.vrm", true, false, "pixel"],
  ])("%s (model %s, failed %s, shimeji ready %s) draws %s", (style, model, failed, ready, expected) =>
    expect(chooseRenderer(style, model, failed, ready)).toBe(expected),
  );
});

describe("commit generations", () => {
  it("drops answers after a newer commit, a discard or an OC switch", () => {
    const g = new Generations();
    const first = g.beginCommit("a");
    const second = g.beginCommit("a");
    expect(first("a", "a")).toBe(false);
    expect(second("a", "a")).toBe(true);
    expect(second("b", "a")).toBe(false);
    g.discard();
    expect(second("a", "a")).toBe(false);
    const read = g.beginRead();
    expect(read()).toBe(true);
    g.config++;
    expect(read()).toBe(false);
  });

  it("drops a read of the configuration once a commit began after it", () => {
    const g = new Generations();
    const read = g.beginRead();
    g.beginCommit("a");
    expect(read()).toBe(false);
  });
});

describe("sprites", () => {
  it("loops and holds the last frame", () => {
    expect(frameAt(PIXEL_SPRITE_ROWS.idle, 0).frame).toBe(0);
    expect(frameAt(PIXEL_SPRITE_ROWS.idle, 3 * 125).frame).toBe(0);
    expect(frameAt(PIXEL_SPRITE_ROWS.walkRight, 250)).toEqual({ frame: 2, complete: false });
    expect(frameAt(PIXEL_SPRITE_ROWS.greet, 5 * 125)).toEqual({ frame: 4, complete: true });
    expect(frameAt(PIXEL_SPRITE_ROWS.greet, 4 * 125)).toEqual({ frame: 4, complete: false });
  });

  it("clips the rows above the peek line", () => {
    // 600-high window, scale 1: the sprite's top is at 196.
    expect(peekClipRows(0, 600, 0, 1)).toBeNull();
    expect(peekClipRows(196, 600, 0, 1)).toBe(0);
    expect(peekClipRows(296, 600, 0, 1)).toBe(100);
    expect(peekClipRows(296, 600, 0, 0.5)).toBe(96); // top at 248: 48 pixels are 96 rows
    expect(peekClipRows(500, 600, 0, 1)).toBeNull();
  });

});
