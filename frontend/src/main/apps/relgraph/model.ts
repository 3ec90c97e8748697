// The graph as get_rel_graph answers it, and the node key that names a node
// across nodes, edges, styles and the stored layout.
export type NodeType = "oc" | "npc" | "light";

export interface GraphNode {
  node_type: NodeType;
  id: string;
  name: string;
}

export interface GraphEdge {
  edge_id: string;
  src_type: NodeType;
  src_id: string;
  dst_type: NodeType;
  dst_id: string;
  label: string;
  summary: string;
  reverse_label: string;
  reverse_summary: string;
  bidirectional: boolean;
  color: string | null;
}

export interface NodeStyle {
  node_type: NodeType;
  node_id: string;
  image_file: string;
  ring_color: string;
}

export interface GraphStyle {
  bg_image_file: string;
  bg_frosted: boolean;
  bg_blur: number;
}

export interface RelGraph {
  world_id: string;
  world_name: string;
  nodes: GraphNode[];
  edges: GraphEdge[];
  node_styles: NodeStyle[];
  graph_style: GraphStyle;
  layout: string | null;
}

export interface Point {
  x: number;
  y: number;
}

export const nodeKey = (type: string, id: string): string => `${type}:${id}`;
export const srcKey = (e: GraphEdge): string => nodeKey(e.src_type, e.src_id);
export const dstKey = (e: GraphEdge): string => nodeKey(e.dst_type, e.dst_id);

/** Type and id of a node key, split at the first colon. */
export function splitKey(key: string): { type: string; id: string } {
  const i = key.indexOf(":");
  return i < 0 ? { type: key, id: "" } : { type: key.slice(0, i), id: key.slice(i + 1) };
}

/** The stored layout text as positions by node key; entries without numeric x and y are left out. */
export function parseLayout(text: string | null | undefined): Map<string, Point> {
  const out = new Map<string, Point>();
  if (!text) return out;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return out;
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return out;
  for (const [key, p] of Object.entries(v as Record<string, unknown>)) {
    const q = p as { x?: unknown; y?: unknown } | null;
    if (q && typeof q.x === "number" && typeof q.y === "number" && Number.isFinite(q.x) && Number.isFinite(q.y)) out.set(key, { x: q.x, y: q.y });
  }
  return out;
}

/** First `n` characters (code points), as the back-end counts them. */
export function cutChars(text: string, n: number): string {
  return Array.from(text).slice(0, n).join("");
}

export const EDGE_COLORS = ["#e06c75", "#e5c07b", "#98c379", "#56b6c2", "#61afef", "#c678dd"] as const;
export const ACCENT = "hsl(258, 88%, 66%)";
export const NODE_FILL: Record<NodeType, string> = { oc: ACCENT, light: "#666666", npc: "#b3b3b3" };
export const DEFAULT_EDGE_COLOR = "#3f3f3f";
export const CANVAS_BG = "#1e1e1e";
export const LABEL_CHARS = 20;
export const SUMMARY_CHARS = 200;
