// The graph as an SVG picture, made in the page from the layout's positions.
import { nodeKey, type Point, type RelGraph } from "./model";
import texts from "./texts.gen.json";

const FILL: Record<string, string> = { oc: "#9b7cff", npc: "#5d88b8", light: "#51545d" };

export function xmlEscape(s: string): string {
  return s.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;" })[c]!);
}

/** "关系链_{world}.svg" with the characters file systems refuse replaced, cut to 50. */
export function svgFileName(worldName: string): string {
  // eslint-disable-next-line no-control-regex
  const safe = Array.from(worldName.replace(/[<>:"/\\|?*\u0000-\u001f]/g, "_")).slice(0, 50).join("");
  return `${texts.filePrefix}${safe || texts.unnamedWorld}.svg`;
}

export function buildSvg(graph: Pick<RelGraph, "world_name" | "nodes" | "edges">, positions: Map<string, Point>): string {
  const n = graph.nodes.length;
  const at = new Map<string, Point>();
  graph.nodes.forEach((node, i) => {
    const key = nodeKey(node.node_type, node.id);
    const a = (i / n) * 2 * Math.PI;
    at.set(key, positions.get(key) ?? { x: 240 * Math.cos(a), y: 180 * Math.sin(a) });
  });
  const xs = [...at.values()].map((p) => p.x);
  const ys = [...at.values()].map((p) => p.y);
  const left = Math.min(...xs, -300) - 100;
  const top = Math.min(...ys, -220) - 100;
  const right = Math.max(...xs, 300) + 100;
  const bottom = Math.max(...ys, 220) + 100;
  const w = right - left;
  const h = bottom - top;

  const parts: string[] = [];
  parts.push(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="${left} ${top} ${w} ${h}" width="${w}" height="${h}">`);
  parts.push(
    `<defs><marker id="arrow" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="9" markerHeight="9" orient="auto"><path d="M0,0 L10,5 L0,10 z" fill="#8d919b"/></marker>` +
      `<marker id="arrow-start" viewBox="0 0 10 10" refX="1" refY="5" markerWidth="9" markerHeight="9" orient="auto"><path d="M10,0 L0,5 L10,10 z" fill="#8d919b"/></marker></defs>`,
  );
  parts.push(`<rect x="${left}" y="${top}" width="${w}" height="${h}" fill="#1e1e1e"/>`);
  for (const e of graph.edges) {
    const a = at.get(nodeKey(e.src_type, e.src_id));
    const b = at.get(nodeKey(e.dst_type, e.dst_id));
    if (!a || !b) continue;
    const start = e.bidirectional ? ` marker-start="url(#arrow-start)"` : "";
    parts.push(`<line x1="${a.x}" y1="${a.y}" x2="${b.x}" y2="${b.y}" stroke="${xmlEscape(e.color ?? "#666b75")}" stroke-width="2" marker-end="url(#arrow)"${start}/>`);
    parts.push(`<text x="${(a.x + b.x) / 2}" y="${(a.y + b.y) / 2 - 7}" fill="#c6c8ce" font-size="13" text-anchor="middle" font-family="system-ui,sans-serif">${xmlEscape(e.label)}</text>`);
  }
  for (const node of graph.nodes) {
    const p = at.get(nodeKey(node.node_type, node.id))!;
    parts.push(`<circle cx="${p.x}" cy="${p.y}" r="24" fill="${FILL[node.node_type] ?? FILL.light}" stroke="#d8d9dd" stroke-width="1.5"/>`);
    parts.push(`<text x="${p.x}" y="${p.y + 42}" fill="#f0f0f2" font-size="15" text-anchor="middle" font-family="system-ui,sans-serif">${xmlEscape(node.name)}</text>`);
  }
  parts.push(`<text x="${left + 28}" y="${top + 42}" fill="#dadada" font-size="22" font-weight="bold" font-family="system-ui,sans-serif">${xmlEscape(graph.world_name + texts.svgTitleTail)}</text>`);
  parts.push("</svg>");
  return parts.join("");
}
