import { describe, expect, it } from "vitest";
import { boxVisible, frustumPlanes, invert, lookAt, multiply, perspective } from "./mat4";
import { type Focused, focusKeepsKey, isTypingTarget, keyOf, lockFloods, lookDir, newCamera, noKeys, overview, PITCH_MAX, sliderToSpeed, speedToSlider, stepCamera, turn, wheelSpeed } from "./camera3d";

const bounds = { x0: 0, z0: 0, x1: 64, z1: 32 };
const WATER = 2.8;

describe("fly camera", () => {
  it("the overview looks at the centre of the map from the south-east", () => {
    const cam = newCamera(bounds, WATER);
    expect(cam.target).toEqual([32, WATER, 16]);
    const d = 1.15 * 64;
    expect(cam.radius).toBeCloseTo(d, 9);
    expect(cam.eye[0]).toBeGreaterThan(32);
    expect(cam.eye[2]).toBeGreaterThan(16);
    const to = [32 - cam.eye[0], WATER - cam.eye[1], 16 - cam.eye[2]];
    const n = Math.hypot(...to);
    lookDir(cam).forEach((v, i) => expect(v).toBeCloseTo(to[i] / n, 9));
    expect(cam.speed).toBeCloseTo(0.005 * d, 9);
    // Tiny and huge maps clamp distance and speed.
    overview(cam, { x0: 0, z0: 0, x1: 1, z1: 1 }, WATER);
    expect([cam.radius, cam.speed]).toEqual([1.15 * 8, 0.15]);
    overview(cam, { x0: 0, z0: 0, x1: 1e6, z1: 10 }, WATER);
    expect([cam.radius, cam.speed]).toEqual([4000, 20]);
  });

  it("eases toward the wanted velocity, coasts to a stop, and clamps the frame step", () => {
    const cam = newCamera(bounds, WATER);
    cam.yaw = 0;
    cam.pitch = 0;
    const held = { ...noKeys(), forward: true };
    const z0 = cam.eye[2];
    stepCamera(cam, 1000 / 60, held);
    expect(cam.vel[2]).toBeCloseTo(cam.speed * (1 - 0.969), 9);
    for (let i = 0; i < 600; i++) stepCamera(cam, 1000 / 60, held);
    expect(cam.vel[2]).toBeCloseTo(cam.speed, 4);
    expect(cam.vel[0]).toBeCloseTo(0, 9);
    expect(cam.eye[2]).toBeGreaterThan(z0);
    // A long frame counts as at most four.
    const v = cam.vel[2];
    stepCamera(cam, 5000, noKeys());
    expect(cam.vel[2]).toBeCloseTo(v * Math.pow(0.969, 4), 9);
    for (let i = 0; i < 2000; i++) stepCamera(cam, 1000 / 60, noKeys());
    expect(cam.vel).toEqual([0, 0, 0]);
    // Strafing right at yaw 0 goes toward −x.
    stepCamera(cam, 1000 / 60, { ...noKeys(), right: true });
    expect(cam.vel[0]).toBeLessThan(0);
  });

  it("keeps the eye within 4000 above the ground and aims at the ground when looking down", () => {
    const cam = newCamera(bounds, WATER);
    cam.eye = [0, 1e6, 0];
    cam.pitch = -Math.PI / 4;
    cam.yaw = 0;
    stepCamera(cam, 16, noKeys());
    expect(cam.eye[1]).toBe(WATER + 4000);
    expect(cam.radius).toBe(4000);
    // Ground 20 below at 45°: the ray meets the plane 20 ahead.
    cam.eye = [0, WATER + 20, 0];
    stepCamera(cam, 16, noKeys());
    expect(cam.radius).toBeCloseTo(48, 9);
    expect(cam.target[1]).toBeCloseTo(WATER, 9);
    expect(cam.target[2]).toBeCloseTo(20, 9);
    // Looking up: the target is the reach ahead, max(3 × radius, 40).
    cam.pitch = 0.5;
    stepCamera(cam, 16, noKeys());
    const d = lookDir(cam);
    expect(cam.target[1]).toBeCloseTo(cam.eye[1] + d[1] * 144, 9);
  });

  it("turns with clamped steps, and the wheel and slider keep the speed in range", () => {
    const cam = newCamera(bounds, WATER);
    const yaw = cam.yaw;
    turn(cam, 5000, 0);
    expect(cam.yaw).toBeCloseTo(yaw - 200 * 0.0032, 9);
    const pitch = cam.pitch;
    turn(cam, 0, -100000);
    expect(cam.pitch).toBeCloseTo(pitch + 200 * 0.0028, 9);
    for (let i = 0; i < 6; i++) turn(cam, 0, -100000);
    expect(cam.pitch).toBe(PITCH_MAX);
    expect(wheelSpeed(1, -1)).toBeCloseTo(1.12, 9);
    expect(wheelSpeed(1, 1)).toBeCloseTo(1 / 1.12, 9);
    expect(wheelSpeed(199, -1)).toBe(200);
    expect(wheelSpeed(0.16, 3)).toBe(0.15);
    expect(speedToSlider(0.15)).toBeCloseTo(0, 9);
    expect(speedToSlider(200)).toBeCloseTo(1, 9);
    expect(sliderToSpeed(speedToSlider(3.7))).toBeCloseTo(3.7, 9);
    expect(sliderToSpeed(2)).toBeCloseTo(200, 9);
  });

  it("maps movement keys and ignores them while typing", () => {
    expect(["KeyW", "KeyS", "KeyA", "KeyD", "Space", "ShiftLeft", "ShiftRight", "KeyQ"].map(keyOf)).toEqual(["forward", "back", "left", "right", "up", "down", "down", null]);
    expect(isTypingTarget({ tagName: "INPUT", type: "text" })).toBe(true);
    expect(isTypingTarget({ tagName: "input" })).toBe(true);
    expect(isTypingTarget({ tagName: "TEXTAREA" })).toBe(true);
    expect(isTypingTarget({ tagName: "DIV", isContentEditable: true })).toBe(true);
    expect(isTypingTarget({ tagName: "INPUT", type: "range" })).toBe(false);
    expect(isTypingTarget({ tagName: "CANVAS" })).toBe(false);
    expect(isTypingTarget(null)).toBe(false);
  });

  it("leaves Space to a focused control and every key to a field", () => {
    const attrs = (tagName: string, a: Record<string, string>): Focused => ({ tagName, getAttribute: (n) => a[n] ?? null });
    const cases: [string, Focused | null, string, boolean][] = [
      ["a button", { tagName: "BUTTON" }, "Space", true],
      ["a button", { tagName: "BUTTON" }, "KeyW", false],
      ["a button", { tagName: "BUTTON" }, "ShiftLeft", false],
      ["a slider", { tagName: "INPUT", type: "range" }, "Space", true],
      ["a slider", { tagName: "INPUT", type: "range" }, "KeyD", false],
      ["a select", { tagName: "SELECT" }, "Space", true],
      ["a summary", { tagName: "SUMMARY" }, "Space", true],
      ["a link", attrs("A", { href: "#x" }), "Space", true],
      ["an anchor without a link", attrs("A", {}), "Space", false],
      ["a menu item", attrs("DIV", { role: "menuitem" }), "Space", true],
      ["a plain box", attrs("DIV", {}), "Space", false],
      ["the view", { tagName: "CANVAS" }, "Space", false],
      ["a text field", { tagName: "INPUT", type: "text" }, "KeyW", true],
      ["a text field", { tagName: "INPUT", type: "text" }, "Space", true],
      ["editable text", { tagName: "DIV", isContentEditable: true }, "KeyS", true],
      ["nothing", null, "Space", false],
    ];
    for (const [what, el, code, kept] of cases) expect(focusKeepsKey(el, code), `${code} on ${what}`).toBe(kept);
  });

  it("tells a lock that floods the page from a mouse that moves", () => {
    const still = { movementX: 0, movementY: 0 };
    const moved = { movementX: 3, movementY: -1 };
    const cases: [string, { movementX: number; movementY: number }[], boolean][] = [
      ["hundreds of moves that went nowhere", Array(845).fill(still), true],
      ["just enough of them", Array(32).fill(still), true],
      ["a few still moves", Array(31).fill(still), false],
      ["one still move", [still], false],
      ["many moves, one of them real", [...Array(400).fill(still), moved], false],
      ["a fast mouse", Array(400).fill(moved), false],
      ["nothing", [], false],
    ];
    for (const [what, moves, floods] of cases) expect(lockFloods(moves), what).toBe(floods);
  });
});

describe("view matrices", () => {
  it("culls boxes outside the frustum and inverts the view-projection", () => {
    const vp = multiply(perspective(Math.PI / 3, 1, 0.5, 100), lookAt([0, 0, 10], [0, 0, 0]));
    const planes = frustumPlanes(vp);
    expect(boxVisible(planes, -1, -1, -1, 1, 1, 1)).toBe(true);
    expect(boxVisible(planes, -1, -1, 20, 1, 1, 30)).toBe(false); // behind the eye
    expect(boxVisible(planes, 50, -1, -1, 60, 1, 1)).toBe(false); // far to the right
    expect(boxVisible(planes, -1, -1, -200, 1, 1, -120)).toBe(false); // past the far plane
    expect(boxVisible(planes, -100, -100, -50, 100, 100, -40)).toBe(true); // straddles every side plane
    const id = multiply(vp, invert(vp));
    id.forEach((v, i) => expect(v).toBeCloseTo(i % 5 === 0 ? 1 : 0, 4));
  });
});
