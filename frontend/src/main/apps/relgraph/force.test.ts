import { describe, expect, it } from "vitest";
import { FORCE, layoutPositions, newLayout, nodeRadius, spiralPoint, syncLayout, tick, type Layout } from "./force";
import type { GraphEdge, GraphNode } from "./model";

const node = (node_type: GraphNode["node_type"], id: string, name = id): GraphNode => ({ node_type, id, name });
const edge = (edge_id: string, src: string, dst: string): GraphEdge => {
  const [src_type, src_id] = src.split(":") as [GraphEdge["src_type"], string];
  const [dst_type, dst_id] = dst.split(":") as [GraphEdge["dst_type"], string];
  return { edge_id, src_type, src_id, dst_type, dst_id, label: "", summary: "", reverse_label: "", reverse_summary: "", bidirectional: false, color: null };
};
const centre = { x: 240, y: 400 };
const sync = (l: Layout, nodes: GraphNode[], edges: GraphEdge[] = [], stored = new Map(), seeds?: Map<string, { x: number; y: number }>) =>
  syncLayout(l, { nodes, edges }, { stored, seeds, centre, now: 1000 });

describe("syncing the layout with loaded data", () => {
  it("places nodes at their stored position, a seed, else on the spiral counting from the nodes present", () => {
    const l = newLayout();
    sync(l, [node("oc", "a"), node("npc", "b")], [], new Map([["oc:a", { x: 5, y: 6 }]]));
    expect(l.nodes.get("oc:a")).toMatchObject({ x: 5, y: 6, opacity: 0, targetOpacity: 1, vx: 0, vy: 0, pin: null });
    expect(l.nodes.get("npc:b")).toMatchObject(spiralPoint(0, centre));

    l.nodes.get("oc:a")!.x = 50; // moved by the forces: kept on reload
    const seeds = new Map([["light:c", { x: -7, y: 8 }]]);
    sync(l, [node("oc", "a", "A2"), node("npc", "b"), node("light", "c"), node("light", "d")], [], new Map([["oc:a", { x: 5, y: 6 }]]), seeds);
    expect(l.nodes.get("oc:a")).toMatchObject({ x: 50, name: "A2" });
    expect(l.nodes.get("light:c")).toMatchObject({ x: -7, y: 8 });
    expect(seeds.size).toBe(0);
    // Two nodes were present, so the spiral goes on at its third point.
    expect(l.nodes.get("light:d")).toMatchObject(spiralPoint(2, centre));
  });

  it("fades out what is gone, brings back what returns, counts degrees and reheats on change only", () => {
    const l = newLayout();
    sync(l, [node("oc", "a"), node("oc", "b"), node("oc", "c")], [edge("e1", "oc:a", "oc:b"), edge("e2", "oc:a", "oc:c")]);
    expect([...l.nodes.values()].map((n) => n.degree)).toEqual([2, 1, 1]);
    expect(l.heat).toBe(FORCE.changeHeat);
    expect(l.edges.get("e1")).toMatchObject({ src: "oc:a", dst: "oc:b", born: 1000, opacity: 0 });

    l.heat = 0;
    sync(l, [node("oc", "a"), node("oc", "b"), node("oc", "c")], [edge("e1", "oc:a", "oc:b"), edge("e2", "oc:a", "oc:c")]);
    expect(l.heat).toBe(0);

    sync(l, [node("oc", "a"), node("oc", "b")], [edge("e1", "oc:a", "oc:b")]);
    expect(l.nodes.get("oc:c")).toMatchObject({ removing: true, targetOpacity: 0 });
    expect(l.edges.get("e2")).toMatchObject({ removing: true, targetOpacity: 0 });
    expect(l.nodes.get("oc:a")!.degree).toBe(1);
    expect(l.heat).toBe(FORCE.changeHeat);

    sync(l, [node("oc", "a"), node("oc", "b"), node("oc", "c")], []);
    expect(l.nodes.get("oc:c")).toMatchObject({ removing: false, targetOpacity: 1 });
    expect(layoutPositions(l)).toHaveProperty("oc:c");
  });
});

describe("one tick", () => {
  const hot = (l: Layout) => {
    l.alpha = 1;
    l.heat = 1;
  };

  it("pushes close nodes apart and pulls an edge toward its rest length", () => {
    const l = newLayout();
    sync(l, [node("oc", "a"), node("oc", "b")], [], new Map([["oc:a", { x: 0, y: 0 }], ["oc:b", { x: 40, y: 0 }]]));
    hot(l);
    tick(l);
    const gap = () => l.nodes.get("oc:b")!.x - l.nodes.get("oc:a")!.x;
    expect(gap()).toBeGreaterThan(40);

    const s = newLayout();
    sync(s, [node("oc", "a"), node("oc", "b")], [edge("e", "oc:a", "oc:b")], new Map([["oc:a", { x: 0, y: 0 }], ["oc:b", { x: 900, y: 0 }]]));
    hot(s);
    tick(s);
    expect(s.nodes.get("oc:b")!.x - s.nodes.get("oc:a")!.x).toBeLessThan(900);
    // Without a pinned node the mean position does not drift.
    expect(s.nodes.get("oc:a")!.x + s.nodes.get("oc:b")!.x).toBeCloseTo(900, 6);
  });

  it("holds a pinned node, limits the speed, cools and drops what faded out", () => {
    const l = newLayout();
    sync(l, [node("oc", "a"), node("oc", "b"), node("oc", "c")], [], new Map([["oc:a", { x: 0, y: 0 }], ["oc:b", { x: 0.001, y: 0 }], ["oc:c", { x: 3000, y: 0 }]]));
    l.nodes.get("oc:a")!.pin = { x: 10, y: 20 };
    hot(l);
    tick(l);
    expect(l.nodes.get("oc:a")).toMatchObject({ x: 10, y: 20, vx: 0, vy: 0 });
    expect(Math.hypot(l.nodes.get("oc:b")!.vx, l.nodes.get("oc:b")!.vy)).toBeLessThanOrEqual(FORCE.topSpeed + 1e-9);
    expect(l.heat).toBeCloseTo(1 + (FORCE.restHeat - 1) * FORCE.cooling, 10);

    sync(l, [node("oc", "a"), node("oc", "b")], []);
    l.nodes.get("oc:c")!.opacity = 0.5;
    tick(l);
    expect(l.nodes.has("oc:c")).toBe(true);
    l.nodes.get("oc:c")!.opacity = 0.01;
    tick(l);
    expect(l.nodes.has("oc:c")).toBe(false);
  });

  it("settles a small graph without exploding", () => {
    const l = newLayout();
    const nodes = Array.from({ length: 12 }, (_, i) => node("light", String(i)));
    sync(l, nodes, nodes.slice(1).map((n, i) => edge(`e${i}`, "light:0", `light:${n.id}`)));
    l.heat = 0.3;
    for (let i = 0; i < 600; i++) tick(l, () => 0.5);
    for (const n of l.nodes.values()) {
      expect(Number.isFinite(n.x) && Number.isFinite(n.y)).toBe(true);
      expect(Math.hypot(n.x - l.nodes.get("light:0")!.x, n.y - l.nodes.get("light:0")!.y)).toBeLessThan(400);
    }
  });
});

it("node radius grows with the degree within 8..30, and by 1.3 with a picture", () => {
  expect([0, 8, 200].map((d) => nodeRadius(d, false))).toEqual([8, 9, 30]);
  expect(nodeRadius(200, true)).toBeCloseTo(39);
});
