import { describe, expect, it } from "vitest";
import { gridLevels, gridLines } from "./grid";
import { hitLabel, labelBox, overlaps, placeLabel, type LabelBox } from "./labels";
import { cutChars, parseLayout, splitKey } from "./model";
import { buildSvg, svgFileName, xmlEscape } from "./svg";
import texts from "./texts.gen.json";
import { newView, stepView, toScreen, toWorld, wheel } from "./view";

describe("grid", () => {
  it.each([
    [1, 50, 1 - 5 / 45, 25, 5 / 45],
    [0.45, 100, 1, 50, 0],
    [0.5, 100, 1 - 5 / 45, 50, 5 / 45],
    [2, 25, 1 - 5 / 45, 12.5, 5 / 45],
    [0.2, 400, 1 - 35 / 45, 200, 35 / 45],
  ])("scale %f: spacing %f at %f, half at %f", (scale, s, a, half, m) => {
    const [big, small] = gridLevels(scale);
    expect(big.spacing).toBeCloseTo(s);
    expect(big.alpha).toBeCloseTo(a);
    expect(small.spacing).toBeCloseTo(half);
    expect(small.alpha).toBeCloseTo(m);
    expect(big.spacing * scale).toBeGreaterThanOrEqual(45 - 1e-9);
  });

  it("lists the lines in range with every fifth major", () => {
    expect(gridLines(100, -150, 520)).toEqual([
      { at: -100, major: false },
      { at: 0, major: true },
      { at: 100, major: false },
      { at: 200, major: false },
      { at: 300, major: false },
      { at: 400, major: false },
      { at: 500, major: true },
    ]);
  });
});

describe("edge labels", () => {
  it("sit 11 px left of the line, turned along it and never upside down", () => {
    const right = labelBox(0, 0, 100, 0, 0.5, 30);
    expect(right).toMatchObject({ cx: 50, cy: -11, w: 40, h: 20, angle: 0 });
    const left = labelBox(100, 0, 0, 0, 0.5, 0);
    expect(left.cy).toBeCloseTo(11);
    expect(left.angle).toBeCloseTo(Math.PI * 2);
    expect(left.w).toBe(10);
  });

  it("move along the normal while they overlap, at most six times", () => {
    const placed: LabelBox[] = [];
    const first = placeLabel(labelBox(0, 0, 100, 0, 0.5, 30), 0, placed);
    const second = placeLabel(labelBox(0, 0, 100, 0, 0.5, 30), 0, placed);
    expect(first.cy).toBe(-11);
    expect(overlaps(first, second)).toBe(false);
    expect(Math.abs(second.cy - first.cy)).toBe(24);
    // A crowd: the last tries every push and stays at the last one.
    for (let i = 0; i < 6; i++) placeLabel(labelBox(0, 0, 100, 0, 0.5, 30), 0, placed);
    expect(placed).toHaveLength(8);
    expect(placed[7].cy).toBe(-11 + 36); // the last push, 36 px the other way
    expect(hitLabel(placed, 50, -11)).toBe(0);
    expect(hitLabel(placed, 500, 500)).toBe(-1);
  });
});

describe("view", () => {
  it("zooms by steps within 0.2..3 and keeps the point under the pointer", () => {
    const v = newView(400, 400);
    const at = { x: 300, y: 100 };
    const before = toWorld(v, at);
    wheel(v, -1, at);
    expect(v.targetScale).toBeCloseTo(1.12);
    for (let i = 0; i < 200; i++) stepView(v, false);
    expect(v.scale).toBeCloseTo(1.12);
    const after = toScreen(v, before);
    expect(after.x).toBeCloseTo(300);
    expect(after.y).toBeCloseTo(100);
    for (let i = 0; i < 40; i++) wheel(v, 1, at);
    expect(v.targetScale).toBe(0.2);
  });

  it("drifts after a pan and stops", () => {
    const v = newView(400, 400);
    v.panVx = 10;
    stepView(v, false);
    expect(v.ox).toBe(210);
    for (let i = 0; i < 200; i++) stepView(v, false);
    expect(v.ox).toBeLessThan(310);
    const settled = v.ox;
    stepView(v, false);
    expect(v.ox).toBe(settled);
  });
});

describe("model helpers", () => {
  it("splits a key at the first colon and reads only well-formed stored positions", () => {
    expect(splitKey("light:a:b")).toEqual({ type: "light", id: "a:b" });
    expect([...parseLayout('{"oc:a":{"x":1,"y":2},"oc:b":{"x":"1","y":2},"oc:c":null}')]).toEqual([["oc:a", { x: 1, y: 2 }]]);
    expect(parseLayout("not json").size).toBe(0);
    expect(parseLayout("[1]").size).toBe(0);
    expect(cutChars("一二三😀五", 4)).toBe("一二三😀");
  });
});

describe("SVG export", () => {
  const graph = {
    world_name: 'a<&>"b',
    nodes: [
      { node_type: "oc" as const, id: "1", name: "阿岚" },
      { node_type: "light" as const, id: "2", name: "<x>" },
    ],
    edges: [
      { edge_id: "e", src_type: "oc" as const, src_id: "1", dst_type: "light" as const, dst_id: "2", label: "'友'", summary: "", reverse_label: "", reverse_summary: "", bidirectional: true, color: null },
    ],
  };

  it("places nodes without a position on the ellipse and frames at least the default box", () => {
    const svg = buildSvg(graph, new Map([["oc:1", { x: 1000, y: 0 }]]));
    expect(svg).toContain('viewBox="-400 -320 1500 640"');
    expect(svg).toContain('<circle cx="1000" cy="0" r="24" fill="#9b7cff"');
    expect(svg).toMatch(/<circle cx="-240" cy="[-\d.e]+" r="24" fill="#51545d"/);
    expect(svg).toContain('stroke="#666b75" stroke-width="2" marker-end="url(#arrow)" marker-start="url(#arrow-start)"');
    expect(svg).toContain(">&apos;友&apos;</text>");
    expect(svg).toContain(">&lt;x&gt;</text>");
    expect(svg).toContain(`>a&lt;&amp;&gt;&quot;b${texts.svgTitleTail}</text>`);
    expect(svg).toContain('<text x="-372" y="-278"');
  });

  it.each([
    ["a/b", `${texts.filePrefix}a_b.svg`],
    ["", `${texts.filePrefix}${texts.unnamedWorld}.svg`],
    ['<>:"/\\|?*\u0001', `${texts.filePrefix}${"_".repeat(10)}.svg`],
    ["x".repeat(60), `${texts.filePrefix}${"x".repeat(50)}.svg`],
  ])("file name of %j", (name, file) => {
    expect(svgFileName(name)).toBe(file);
  });

  it("escapes the five XML characters", () => {
    expect(xmlEscape(`&<>"'`)).toBe("&amp;&lt;&gt;&quot;&apos;");
  });
});
