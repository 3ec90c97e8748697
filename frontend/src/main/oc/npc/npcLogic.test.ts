import { describe, expect, it } from "vitest";
import { T } from "../../texts";
import { affinityColor, affinityCups, circlePosition, edgeCurve, nameHue, parsePositions, relationLines, relationText } from "./npcLogic";

const G = T.npcGraph;

describe("affinity", () => {
  it("colours run red, yellow, green", () => {
    expect(affinityColor(0)).toBe("rgb(200, 0, 60)");
    expect(affinityColor(50)).toBe("rgb(200, 180, 60)");
    expect(affinityColor(75)).toBe("rgb(100, 180, 60)");
    expect(affinityColor(100)).toBe("rgb(0, 180, 60)");
  });
  it("one cup per 20", () => {
    expect([0, 19, 20, 39, 100].map(affinityCups)).toEqual([0, 0, 1, 1, 5]);
  });
});

describe("graph layout", () => {
  const round = (p: { x: number; y: number }) => ({ x: Math.round(p.x), y: Math.round(p.y) });
  it("four NPCs at radius 150: top, right, bottom, left of (300, 250)", () => {
    expect([0, 1, 2, 3].map((i) => round(circlePosition(i, 4)))).toEqual([
      { x: 300, y: 100 }, { x: 450, y: 250 }, { x: 300, y: 400 }, { x: 150, y: 250 },
    ]);
  });
  it("six NPCs at radius 180", () => {
    expect(round(circlePosition(0, 6))).toEqual({ x: 300, y: 70 });
    expect(round(circlePosition(3, 6))).toEqual({ x: 300, y: 430 });
  });
  it("curves bend along the larger offset and labels alternate", () => {
    const e = edgeCurve({ x: 0, y: 0 }, { x: 200, y: 0 }, 0);
    expect(e.path).toBe("M 0 0 C 80 0, 120 0, 200 0");
    expect(e.label).toEqual({ x: 100, y: -8 });
    expect(edgeCurve({ x: 0, y: 0 }, { x: 0, y: 500 }, 1).path).toBe("M 0 0 C 0 120, 0 380, 0 500");
    expect(edgeCurve({ x: 0, y: 0 }, { x: 0, y: 500 }, 1).label.y).toBe(258);
  });
  it("stored positions that do not read count as none", () => {
    expect(parsePositions("not json")).toEqual({});
    expect(parsePositions("[1]")).toEqual({});
    expect(parsePositions('{"oc":{"x":1,"y":2}}')).toEqual({ oc: { x: 1, y: 2 } });
  });
});

describe("relation texts", () => {
  it("a type joins its description with a full-width colon; the other type stores the description alone", () => {
    expect(relationText(G.types[0], " 同学 ", G.otherType, G.colon)).toBe(`${G.types[0]}${G.colon}同学`);
    expect(relationText(G.otherType, " 同学 ", G.otherType, G.colon)).toBe("同学");
  });
  it("an NPC's lines name the other NPC of each of its relations", () => {
    const rels = [
      { id: 1, npc_a_id: "a", npc_b_id: "b", npc_a_name: "甲", npc_b_name: "乙", relation: "同事" },
      { id: 2, npc_a_id: "c", npc_b_id: "a", npc_a_name: "丙", npc_b_name: "甲", relation: "对手" },
    ];
    expect(relationLines("a", rels, "与", "：")).toEqual(["与乙：同事", "与丙：对手"]);
    expect(relationLines("z", rels, "与", "：")).toEqual([]);
  });
  it("the avatar hue is the UTF-16 sum modulo 360", () => {
    expect(nameHue("AB")).toBe(131);
    expect(nameHue("阿杰")).toBe((0x963f + 0x6770) % 360);
  });
});
