import { describe, expect, it } from "vitest";
import { grow, type OverviewImage } from "./overview";
import { addressedCell, easeFrame, fit, newView, opensPinPrompt, pinAt, pressAction, toWorld, visibleRange, wheel } from "./view";

describe("view maths", () => {
  it.each([
    [3.7, 4],
    [3.5, 4],
    [3.49, 3],
    [-0.5, 0],
    [-0.51, -1],
  ])("world x %d addresses cell %d", (x, cell) => expect(addressedCell(x, 0)[0]).toBe(cell));

  it("zoom stops at 0.04 and 64 and keeps the anchor's world point under the pointer", () => {
    const v = newView();
    for (let i = 0; i < 100; i++) wheel(v, -1, 200, 100);
    expect(v.targetScale).toBe(64);
    for (let i = 0; i < 200; i++) wheel(v, 1, 200, 100);
    expect(v.targetScale).toBe(0.04);
    const w = newView();
    const before = toWorld(w, 300, 250);
    wheel(w, -1, 300, 250);
    for (let i = 0; i < 5; i++) easeFrame(w, false);
    expect(w.scale).toBeGreaterThan(16);
    toWorld(w, 300, 250).forEach((c, i) => expect(c).toBeCloseTo(before[i], 9));
  });

  it("fit centres the known chunks at most 8 px per cell, at least 0.04", () => {
    const v = newView();
    fit(v, ["0,0", "3,3"], 800, 600);
    expect(v.scale).toBeCloseTo((600 / 128) * 0.9);
    toWorld(v, 400, 300).forEach((c) => expect(c).toBeCloseTo(64));
    fit(v, ["0,0"], 800, 600);
    expect(v.scale).toBe(8);
    fit(v, ["0,0", "5000,5000"], 800, 600);
    expect(v.scale).toBe(0.04);
    expect(fit(v, [], 800, 600)).toBe(false);
  });

  it("visible range has one chunk of margin", () => {
    const v = { ...newView(), scale: 1, offsetX: 0, offsetY: 0 };
    expect(visibleRange(v, 64, 32)).toEqual([-1, -1, 3, 2]);
  });

  it.each<[number, string, number, string]>([
    [0, "raise", 0.5, "notice"],
    [0, "raise", 1, "stroke"],
    [0, "pin", 16, "none"],
    [2, "raise", 0.5, "pan"],
    [1, "eraser", 16, "pan"],
  ])("press of button %d with %s at scale %d: %s", (b, tool, s, want) => expect(pressAction(b, tool, s)).toBe(want));

  it("a pin release after a 5 px drag opens no prompt; a click does", () => {
    expect(opensPinPrompt(0, "pin", 5)).toBe(false);
    expect(opensPinPrompt(0, "pin", 3)).toBe(true);
    expect(opensPinPrompt(2, "pin", 0)).toBe(false);
    expect(opensPinPrompt(0, "raise", 0)).toBe(false);
  });

  it("finds a pin within 8 px of its cell's centre", () => {
    const v = { ...newView(), scale: 10 };
    const pins = [{ cell_x: 2, cell_y: 2, id: "a" }];
    expect(pinAt(v, pins, 25 + 7, 25)?.id).toBe("a");
    expect(pinAt(v, pins, 25 + 9, 25)).toBeUndefined();
  });
});

describe("overview growth", () => {
  it("grows by the overshoot plus 8 chunks on the short side and keeps the pixels in place", () => {
    const img: OverviewImage = { originCx: 0, originCy: 0, ppc: 2, w: 4, h: 2, rgba: new Uint8ClampedArray(4 * 2 * 4), rev: 1 };
    img.rgba.set([1, 2, 3, 255], (1 * 4 + 3) * 4); // pixel (3, 1) = chunk (1, 0)
    grow(img, -2, 0); // 2 chunks left of the origin
    expect([img.originCx, img.originCy, img.w, img.h]).toEqual([-10, 0, (2 + 10) * 2, 2]);
    const px = (1 * img.w + 3 + 20) * 4;
    expect(Array.from(img.rgba.slice(px, px + 4))).toEqual([1, 2, 3, 255]);
    grow(img, 0, 3); // below: 2 rows short → 2 + 8
    expect([img.originCy, img.h]).toEqual([0, (1 + 3 + 8) * 2]);
    const px2 = (1 * img.w + 23) * 4;
    expect(Array.from(img.rgba.slice(px2, px2 + 4))).toEqual([1, 2, 3, 255]);
    const w = img.w;
    grow(img, 0, 0); // inside: unchanged
    expect(img.w).toBe(w);
  });
});

describe("import drop", () => {
  it("takes the first package path whatever its letter case", async () => {
    const { packagePath } = await import("./importPath");
    expect(packagePath(["/a/b.png", "/x/MAP.DORARUDAR", "/y/z.dorarudar"])).toBe("/x/MAP.DORARUDAR");
    expect(packagePath(["/a/b.png"])).toBeNull();
  });
});
