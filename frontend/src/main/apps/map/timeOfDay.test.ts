import { describe, expect, it } from "vitest";
import { TIME_KEYFRAMES } from "./tables";
import { hourText, timeOfDay } from "./timeOfDay";

const elevationDeg = (hour: number) => (Math.asin(timeOfDay(hour).sunDir[1]) * 180) / Math.PI;

describe("time of day", () => {
  it("keeps night light 10° up while the sun itself is below the horizon", () => {
    const t = timeOfDay(0);
    expect(elevationDeg(0)).toBeCloseTo(10, 6);
    expect(t.sunAlt).toBeCloseTo(-Math.sin((72 * Math.PI) / 180), 6);
    expect(t.night).toBe(1);
    expect(elevationDeg(12)).toBeCloseTo(72, 6);
    expect(timeOfDay(12).sunAlt).toBeCloseTo(Math.sin((72 * Math.PI) / 180), 6);
    // Morning sun in the east (+x), evening in the west.
    expect(timeOfDay(8).sunDir[0]).toBeGreaterThan(0.3);
    expect(timeOfDay(16).sunDir[0]).toBeLessThan(-0.3);
    expect(Math.hypot(...timeOfDay(7.3).sunDir)).toBeCloseTo(1, 9);
  });

  it("hits the keyframes exactly and interpolates between them", () => {
    for (const k of TIME_KEYFRAMES.slice(0, -1)) {
      const t = timeOfDay(k.hour);
      expect([t.sunI, t.ambI, t.night, t.dusk]).toEqual([k.sunI, k.ambI, k.night, k.dusk]);
    }
    expect(timeOfDay(6.5).dusk).toBe(1);
    expect(timeOfDay(17.5).dusk).toBe(1);
    const mid = timeOfDay(10.5); // halfway from 9 to 12
    expect(mid.sunI).toBeCloseTo((0.76 + 0.82) / 2, 9);
    expect(mid.dusk).toBeCloseTo(0.13, 9);
    expect(timeOfDay(12).sun).toEqual([1, 1, 1]);
    const { sunDir: _a, sunAlt: _b, sunSky: _c, ...day0 } = timeOfDay(0);
    const { sunDir: _d, sunAlt: _e, sunSky: _f, ...day24 } = timeOfDay(24);
    expect(day24).toEqual(day0);
    expect(timeOfDay(0).sunSky[1]).toBeCloseTo(timeOfDay(0).sunAlt, 12);
    expect(timeOfDay(23.9).night).toBeGreaterThan(0.95);
  });

  it.each([
    [10, "10:00"],
    [10.25, "10:15"],
    [0, "00:00"],
    [23.75, "23:45"],
    [9.9999, "10:00"],
    [6.5, "06:30"],
  ])("hour %f reads %s", (h, text) => {
    expect(hourText(h)).toBe(text);
  });
});
