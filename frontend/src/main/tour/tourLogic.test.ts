import { describe, expect, it } from "vitest";
import { decideStart, nextStep, placeBubble, spotlightRect, TOUR_STEPS, type StartDecision } from "./tourLogic";

describe("decideStart", () => {
  it.each<[string | null, number, StartDecision]>([
    [null, 0, { kind: "start", step: "s1" }],
    [null, 1, { kind: "endSilently" }],
    ["s1", 0, { kind: "start", step: "s1" }],
    ["s2", 0, { kind: "start", step: "s1" }],
    ["s1", 2, { kind: "endSilently" }],
    ["s2", 1, { kind: "endSilently" }],
    ["s3", 0, { kind: "endSilently" }],
    ["s5b", 0, { kind: "endSilently" }],
    ["s3", 1, { kind: "start", step: "s3" }],
    ["s4", 1, { kind: "start", step: "s4" }],
    ["s5a", 3, { kind: "start", step: "s5a" }],
    ["s5b", 1, { kind: "start", step: "s5b" }],
    ["bogus", 0, { kind: "start", step: "s1" }],
    ["bogus", 1, { kind: "endSilently" }],
  ])("saved %j with %d OCs", (saved, count, want) => expect(decideStart(saved, count)).toEqual(want));
});

describe("nextStep", () => {
  it("walks the table in order and ends after the last step", () => {
    const seen: string[] = ["s1"];
    let s = nextStep("s1");
    while (s) {
      seen.push(s);
      s = nextStep(s);
    }
    expect(seen).toEqual(TOUR_STEPS.map((t) => t.id));
  });
});

describe("placeBubble", () => {
  const W = 480;
  const H = 800;
  it("grows the spotlight by 8px on each side", () => {
    expect(spotlightRect({ left: 100, top: 200, width: 50, height: 20 })).toEqual({ left: 92, top: 192, width: 66, height: 36 });
  });
  it.each([
    // [spot top, spot height, below?]
    ["near the top", 100, 600, true],
    ["room below", 400, 200, true],
    ["exactly 170 below", 430, 200, true],
    ["169 below and far from top", 431, 200, false],
    ["at the bottom", 700, 60, false],
  ])("%s", (_n, top, height, below) => {
    const p = placeBubble({ left: 100, top, width: 100, height }, "s1", W, H);
    expect(p.below).toBe(below);
    expect(p.y).toBe(below ? top + height + 14 : top - 14);
  });
  it("centres on the spotlight and keeps 12px inside the window", () => {
    const centred = placeBubble({ left: 190, top: 100, width: 100, height: 40 }, "s1", W, H);
    expect(centred.left).toBe(240 - 132);
    expect(centred.arrowX).toBe(132);
    const leftEdge = placeBubble({ left: 0, top: 100, width: 20, height: 20 }, "s1", W, H);
    expect(leftEdge.left).toBe(12);
    expect(leftEdge.arrowX).toBe(20);
    const rightEdge = placeBubble({ left: 460, top: 100, width: 20, height: 20 }, "s4", W, H);
    expect(rightEdge.width).toBe(300);
    expect(rightEdge.left).toBe(480 - 12 - 300);
    expect(rightEdge.arrowX).toBe(300 - 20);
  });
});
