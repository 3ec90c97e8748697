// The NPC screens' plain rules: affinity colours and cups, the graph's default
// layout, relation texts and the curve between two nodes.

export interface NpcProfile {
  id: string;
  npc_name: string;
  personality: string;
  role: string;
  world_context?: string;
  affinity: number;
  tension: number;
  last_event: string;
  active: boolean;
}

export interface PendingNpc {
  id: number;
  descriptor: string;
  appearance_count: number;
}

export interface NpcRelation {
  id: number;
  npc_a_name: string;
  npc_b_name: string;
  npc_a_id: string;
  npc_b_id: string;
  relation: string;
}

export interface Point {
  x: number;
  y: number;
}

/** Red through yellow (50) to green (100). */
export function affinityColor(a: number): string {
  if (a <= 50) return `rgb(200, ${Math.round((180 * a) / 50)}, 60)`;
  return `rgb(${Math.round(200 * (1 - (a - 50) / 50))}, 180, 60)`;
}

/** Coffee cups shown for an affinity: 0 to 5. */
export function affinityCups(affinity: number): number {
  return Math.max(0, Math.floor(affinity / 20));
}

export const GRAPH_CENTER: Point = { x: 300, y: 250 };
export const OC_NODE_POSITION: Point = { x: 270, y: 230 };

/** NPC i of n on a circle around the centre, the first at the top. */
export function circlePosition(i: number, n: number): Point {
  const r = Math.max(150, 30 * n);
  const angle = (2 * Math.PI * i) / n - Math.PI / 2;
  return { x: GRAPH_CENTER.x + r * Math.cos(angle), y: GRAPH_CENTER.y + r * Math.sin(angle) };
}

/** The stored relation: the description alone for "other", else "type：description". */
export function relationText(type: string, description: string, otherType: string, colon: string): string {
  const d = description.trim();
  return type === otherType ? d : `${type}${colon}${d}`;
}

/** The avatar's hue: the sum of the name's UTF-16 code units modulo 360. */
export function nameHue(name: string): number {
  let sum = 0;
  for (let i = 0; i < name.length; i++) sum += name.charCodeAt(i);
  return sum % 360;
}

/** The stored positions, or none when the text does not read as an object. */
export function parsePositions(text: string | null | undefined): Record<string, Point> {
  if (!text) return {};
  try {
    const v = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, Point>) : {};
  } catch {
    return {};
  }
}

/** A cubic curve between two centres and its label point, moved 8 px up (even index) or down (odd). */
export function edgeCurve(s: Point, t: Point, labelIndex: number): { path: string; label: Point } {
  const dx = t.x - s.x;
  const dy = t.y - s.y;
  const a = Math.min(0.4 * Math.hypot(dx, dy), 120);
  const horizontal = Math.abs(dx) > Math.abs(dy);
  const sx = horizontal ? Math.sign(dx) * a : 0;
  const sy = horizontal ? 0 : Math.sign(dy) * a;
  const p1 = { x: s.x + sx, y: s.y + sy };
  const p2 = { x: t.x - sx, y: t.y - sy };
  const mid = {
    x: 0.125 * s.x + 0.375 * p1.x + 0.375 * p2.x + 0.125 * t.x,
    y: 0.125 * s.y + 0.375 * p1.y + 0.375 * p2.y + 0.125 * t.y,
  };
  return {
    path: `M ${s.x} ${s.y} C ${p1.x} ${p1.y}, ${p2.x} ${p2.y}, ${t.x} ${t.y}`,
    label: { x: mid.x, y: mid.y + (labelIndex % 2 === 0 ? -8 : 8) },
  };
}

/** An NPC's relation lines: "与" + the other's name + "：" + the relation, for each relation it takes part in. */
export function relationLines(npcId: string, rels: NpcRelation[], withWord: string, colon: string): string[] {
  const out: string[] = [];
  for (const r of rels) {
    if (r.npc_a_id === npcId) out.push(`${withWord}${r.npc_b_name}${colon}${r.relation}`);
    else if (r.npc_b_id === npcId) out.push(`${withWord}${r.npc_a_name}${colon}${r.relation}`);
  }
  return out;
}
