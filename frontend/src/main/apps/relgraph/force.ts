// The force layout of the graph: nodes and edges that fade in and out as the data
// changes, a sunflower spiral for nodes without a position, and one tick of the
// forces. Plain data and functions; the canvas only calls them.
import { dstKey, srcKey, type GraphEdge, type Point, type RelGraph } from "./model";

export const FORCE = {
  repulsion: 1000,
  softCore: 30,
  cutoff: 500,
  restLength: 140,
  spring: 1,
  centring: 0.05,
  damping: 0.4,
  topSpeed: 50,
  restHeat: 0.004,
  heatSmoothing: 0.04,
  cooling: 0.02,
  spiralSpacing: 34,
  goldenAngle: Math.PI * (3 - Math.sqrt(5)),
  growMs: 220,
  gone: 0.02,
  changeHeat: 0.08,
} as const;

export interface LayoutNode {
  key: string;
  type: string;
  id: string;
  name: string;
  x: number;
  y: number;
  vx: number;
  vy: number;
  pin: Point | null;
  degree: number;
  opacity: number;
  targetOpacity: number;
  nameOffset: number;
  born: number;
  removing: boolean;
}

export interface LayoutEdge {
  id: string;
  edge: GraphEdge;
  src: string;
  dst: string;
  opacity: number;
  targetOpacity: number;
  born: number;
  removing: boolean;
}

export interface Layout {
  nodes: Map<string, LayoutNode>;
  edges: Map<string, LayoutEdge>;
  alpha: number;
  heat: number;
}

export function newLayout(): Layout {
  return { nodes: new Map(), edges: new Map(), alpha: 0, heat: 0 };
}

export function reheat(layout: Layout, h: number): void {
  layout.heat = Math.max(layout.heat, h);
}

/** The k-th point of the sunflower spiral around `centre`. */
export function spiralPoint(k: number, centre: Point): Point {
  const r = FORCE.spiralSpacing * Math.sqrt(0.5 + k);
  const a = k * FORCE.goldenAngle;
  return { x: centre.x + r * Math.cos(a), y: centre.y + r * Math.sin(a) };
}

export interface SyncOptions {
  stored: Map<string, Point>;
  /** Positions chosen for nodes about to appear (a light node made by double click). */
  seeds?: Map<string, Point>;
  centre: Point;
  now: number;
}

/** Brings the layout in line with a newly loaded graph. */
export function syncLayout(layout: Layout, graph: Pick<RelGraph, "nodes" | "edges">, o: SyncOptions): void {
  let changed = false;
  const present = new Set<string>();
  let k = layout.nodes.size;
  for (const n of graph.nodes) {
    const key = `${n.node_type}:${n.id}`;
    present.add(key);
    const known = layout.nodes.get(key);
    if (known) {
      known.name = n.name;
      if (known.removing) changed = true;
      known.removing = false;
      known.targetOpacity = 1;
      continue;
    }
    const at = o.stored.get(key) ?? o.seeds?.get(key) ?? spiralPoint(k++, o.centre);
    o.seeds?.delete(key);
    layout.nodes.set(key, {
      key, type: n.node_type, id: n.id, name: n.name, x: at.x, y: at.y, vx: 0, vy: 0, pin: null, degree: 1,
      opacity: 0, targetOpacity: 1, nameOffset: 0, born: o.now, removing: false,
    });
    changed = true;
  }
  for (const n of layout.nodes.values()) {
    if (!present.has(n.key) && !n.removing) {
      n.removing = true;
      n.targetOpacity = 0;
      changed = true;
    }
  }

  const edgeIds = new Set<string>();
  for (const e of graph.edges) {
    edgeIds.add(e.edge_id);
    const known = layout.edges.get(e.edge_id);
    if (known) {
      known.edge = e;
      if (known.removing) changed = true;
      known.removing = false;
      known.targetOpacity = 1;
      continue;
    }
    layout.edges.set(e.edge_id, { id: e.edge_id, edge: e, src: srcKey(e), dst: dstKey(e), opacity: 0, targetOpacity: 1, born: o.now, removing: false });
    changed = true;
  }
  for (const e of layout.edges.values()) {
    if (!edgeIds.has(e.id) && !e.removing) {
      e.removing = true;
      e.targetOpacity = 0;
      changed = true;
    }
  }
  recountDegrees(layout);
  if (changed) reheat(layout, FORCE.changeHeat);
}

function recountDegrees(layout: Layout): void {
  for (const n of layout.nodes.values()) n.degree = 0;
  for (const e of layout.edges.values()) {
    if (e.removing) continue;
    const s = layout.nodes.get(e.src);
    const d = layout.nodes.get(e.dst);
    if (s) s.degree++;
    if (d) d.degree++;
  }
  for (const n of layout.nodes.values()) n.degree = Math.max(1, n.degree);
}

/** One step of the forces; `random` breaks ties of nodes on the same spot. */
export function tick(layout: Layout, random: () => number = Math.random): void {
  layout.alpha += (layout.heat - layout.alpha) * FORCE.heatSmoothing;
  const alpha = layout.alpha;
  const nodes = [...layout.nodes.values()];
  const fx = new Float64Array(nodes.length);
  const fy = new Float64Array(nodes.length);
  const index = new Map(nodes.map((n, i) => [n.key, i]));

  const cut2 = FORCE.cutoff * FORCE.cutoff;
  const core2 = FORCE.softCore * FORCE.softCore;
  for (let i = 0; i < nodes.length; i++) {
    for (let j = i + 1; j < nodes.length; j++) {
      let dx = nodes[i].x - nodes[j].x;
      let dy = nodes[i].y - nodes[j].y;
      let q = dx * dx + dy * dy;
      if (q === 0) {
        dx = (random() - 0.5) * 1e-3;
        dy = (random() - 0.5) * 1e-3;
        q = dx * dx + dy * dy;
      }
      if (q > cut2) continue;
      if (q < core2) q = FORCE.softCore * Math.sqrt(q);
      const k = (FORCE.repulsion * alpha) / q;
      fx[i] += dx * k;
      fy[i] += dy * k;
      fx[j] -= dx * k;
      fy[j] -= dy * k;
    }
  }

  for (const e of layout.edges.values()) {
    if (e.removing) continue;
    const a = index.get(e.src);
    const b = index.get(e.dst);
    if (a === undefined || b === undefined || a === b) continue;
    const dx = nodes[b].x - nodes[a].x;
    const dy = nodes[b].y - nodes[a].y;
    const s = Math.max(0.01, Math.hypot(dx, dy));
    const k = (((s - FORCE.restLength) / s) * alpha * FORCE.spring) / Math.min(nodes[a].degree, nodes[b].degree);
    fx[a] += dx * k;
    fy[a] += dy * k;
    fx[b] -= dx * k;
    fy[b] -= dy * k;
  }

  if (nodes.length > 0) {
    let mx = 0;
    let my = 0;
    for (const n of nodes) {
      mx += n.x;
      my += n.y;
    }
    mx /= nodes.length;
    my /= nodes.length;
    nodes.forEach((n, i) => {
      fx[i] += (mx - n.x) * FORCE.centring * alpha;
      fy[i] += (my - n.y) * FORCE.centring * alpha;
    });
  }

  let pinned = false;
  nodes.forEach((n, i) => {
    if (n.pin) {
      pinned = true;
      n.x = n.pin.x;
      n.y = n.pin.y;
      n.vx = 0;
      n.vy = 0;
      return;
    }
    n.vx = (n.vx + fx[i]) * FORCE.damping;
    n.vy = (n.vy + fy[i]) * FORCE.damping;
    const speed = Math.hypot(n.vx, n.vy);
    if (speed > FORCE.topSpeed) {
      n.vx *= FORCE.topSpeed / speed;
      n.vy *= FORCE.topSpeed / speed;
    }
    n.x += n.vx;
    n.y += n.vy;
  });

  if (!pinned && nodes.length > 0) {
    let mvx = 0;
    let mvy = 0;
    for (const n of nodes) {
      mvx += n.vx;
      mvy += n.vy;
    }
    mvx /= nodes.length;
    mvy /= nodes.length;
    for (const n of nodes) {
      n.vx -= mvx;
      n.vy -= mvy;
      n.x -= mvx;
      n.y -= mvy;
    }
  }

  for (const n of nodes) if (n.removing && n.opacity < FORCE.gone) layout.nodes.delete(n.key);
  for (const e of [...layout.edges.values()]) if (e.removing && e.opacity < FORCE.gone) layout.edges.delete(e.id);

  if (layout.heat > FORCE.restHeat) layout.heat += (FORCE.restHeat - layout.heat) * FORCE.cooling;
}

/** The layout's positions as the stored layout text's object. */
export function layoutPositions(layout: Layout): Record<string, Point> {
  const out: Record<string, Point> = {};
  for (const n of layout.nodes.values()) if (!n.removing) out[n.key] = { x: n.x, y: n.y };
  return out;
}

/** Drawn radius of a node before zoom compensation. */
export function nodeRadius(degree: number, pictured: boolean): number {
  const r = Math.min(30, Math.max(8, 3 * Math.sqrt(degree + 1)));
  return pictured ? r * 1.3 : r;
}
