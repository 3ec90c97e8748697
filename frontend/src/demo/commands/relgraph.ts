// The relationship graph of a world: OCs and NPCs of the world with the light nodes,
// edges, styles and layout of the store. Pictures stay in the page as object URLs.
import { DESKTOP_DIR } from "../content";
import { emptyGraph } from "../data";
import { type Ctx, type Table, activeOc, text } from "../ctx";
import { D, fill } from "../texts";
import { stamp } from "../time";
import type { RelGraphData } from "../types";

/** Pictures saved in this page: file name → object URL (gone after a reload). */
export const pictureUrls = new Map<string, string>();

export function resolvePicture(file: string): string {
  const url = pictureUrls.get(file);
  if (!url) throw fill(D.refuse.pictureGone, file);
  return url;
}

function worldId(ctx: Ctx, v: unknown): string {
  const id = typeof v === "string" ? v : activeOc(ctx)?.registry.world_id;
  if (!id || !ctx.store.worlds[id]) throw fill(D.refuse.worldMissing, String(id ?? ""));
  return id;
}

function graph(ctx: Ctx, id: string): RelGraphData {
  return (ctx.store.relGraph[id] ??= emptyGraph());
}

/** The graph a light node or an edge belongs to. */
function owning(ctx: Ctx, pred: (g: RelGraphData) => boolean): RelGraphData | null {
  return Object.values(ctx.store.relGraph).find(pred) ?? null;
}

function view(ctx: Ctx, id: string) {
  const g = graph(ctx, id);
  const ocs = Object.values(ctx.store.ocs).filter((o) => o.registry.world_id === id);
  const nodes = [
    ...ocs.map((o) => ({ node_type: "oc", id: o.registry.oc_id, name: o.registry.display_name })),
    ...ocs.flatMap((o) => o.npcs.filter((n) => n.active).map((n) => ({ node_type: "npc", id: n.id, name: n.npc_name }))),
    ...g.lightNodes.map((n) => ({ node_type: "light", id: n.id, name: n.name })),
  ];
  return { world_id: id, world_name: ctx.store.worlds[id].name, nodes, edges: g.edges, node_styles: g.nodeStyles, graph_style: g.graphStyle, layout: g.layout };
}

/** Bytes of a data URL, without the network. */
function dataUrlBlob(dataUrl: string): Blob {
  const m = /^data:([^;,]+);base64,(.*)$/s.exec(dataUrl);
  if (!m) throw "invalid image data";
  const bin = atob(m[2]);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new Blob([bytes], { type: m[1] });
}

export const relgraphCommands: Table = {
  get_rel_graph: (args, ctx) => view(ctx, worldId(ctx, args.worldId)),
  add_rel_light_node: (args, ctx) => {
    const name = text(args, "name").trim();
    if (!name) throw D.refuse.nameEmpty;
    const g = graph(ctx, worldId(ctx, args.worldId));
    const id = `light-${g.nextId++}-${ctx.now().toString(36)}`;
    g.lightNodes.push({ id, name });
    return id;
  },
  rename_rel_light_node: (args, ctx) => {
    const name = text(args, "name").trim();
    if (!name) throw D.refuse.nameEmpty;
    const g = owning(ctx, (x) => x.lightNodes.some((n) => n.id === args.nodeId));
    const n = g?.lightNodes.find((x) => x.id === args.nodeId);
    if (n) n.name = name;
    return null;
  },
  delete_rel_light_node: (args, ctx) => {
    const g = owning(ctx, (x) => x.lightNodes.some((n) => n.id === args.nodeId));
    if (g) {
      g.lightNodes = g.lightNodes.filter((n) => n.id !== args.nodeId);
      g.edges = g.edges.filter((e) => !(e.src_type === "light" && e.src_id === args.nodeId) && !(e.dst_type === "light" && e.dst_id === args.nodeId));
      g.nodeStyles = g.nodeStyles.filter((s) => !(s.node_type === "light" && s.node_id === args.nodeId));
    }
    return null;
  },
  add_rel_edge: (args, ctx) => {
    const a = (args.args ?? {}) as Record<string, any>;
    const g = graph(ctx, worldId(ctx, a.world_id));
    const edge_id = `edge-${g.nextId++}-${ctx.now().toString(36)}`;
    g.edges.push({
      edge_id,
      src_type: String(a.src_type), src_id: String(a.src_id), dst_type: String(a.dst_type), dst_id: String(a.dst_id),
      label: String(a.label ?? ""), summary: String(a.summary ?? ""),
      reverse_label: String(a.reverse_label ?? ""), reverse_summary: String(a.reverse_summary ?? ""),
      bidirectional: a.bidirectional === true, color: typeof a.color === "string" ? a.color : null,
    });
    return edge_id;
  },
  update_rel_edge: (args, ctx) => {
    const a = (args.args ?? {}) as Record<string, any>;
    const e = owning(ctx, (g) => g.edges.some((x) => x.edge_id === a.edge_id))?.edges.find((x) => x.edge_id === a.edge_id);
    if (e) {
      Object.assign(e, {
        label: String(a.label ?? ""), summary: String(a.summary ?? ""),
        reverse_label: String(a.reverse_label ?? ""), reverse_summary: String(a.reverse_summary ?? ""),
        bidirectional: a.bidirectional === true, color: typeof a.color === "string" ? a.color : null,
      });
    }
    return null;
  },
  update_rel_edge_side: (args, ctx) => {
    const e = owning(ctx, (g) => g.edges.some((x) => x.edge_id === args.edgeId))?.edges.find((x) => x.edge_id === args.edgeId);
    if (e) {
      if (args.side === "reverse") {
        e.reverse_label = text(args, "label");
        e.reverse_summary = text(args, "summary");
      } else {
        e.label = text(args, "label");
        e.summary = text(args, "summary");
      }
    }
    return null;
  },
  delete_rel_edge: (args, ctx) => {
    const g = owning(ctx, (x) => x.edges.some((e) => e.edge_id === args.edgeId));
    if (g) g.edges = g.edges.filter((e) => e.edge_id !== args.edgeId);
    return null;
  },
  set_rel_node_style: (args, ctx) => {
    const g = graph(ctx, worldId(ctx, args.worldId));
    const style = { node_type: text(args, "nodeType"), node_id: text(args, "nodeId"), image_file: text(args, "imageFile"), ring_color: text(args, "ringColor") };
    g.nodeStyles = [...g.nodeStyles.filter((s) => !(s.node_type === style.node_type && s.node_id === style.node_id)), style];
    return null;
  },
  set_rel_graph_style: (args, ctx) => {
    graph(ctx, worldId(ctx, args.worldId)).graphStyle = { bg_image_file: text(args, "bgImageFile"), bg_frosted: args.bgFrosted === true, bg_blur: Number(args.bgBlur) || 0 };
    return null;
  },
  save_relgraph_layout_cmd: (args, ctx) => {
    graph(ctx, worldId(ctx, args.worldId)).layout = text(args, "layout");
    return null;
  },
  save_relgraph_image: (args, ctx) => {
    const kind = text(args, "kind") === "bg" ? "bg" : "avatar";
    const file = `${kind}_${ctx.now().toString(36)}_${pictureUrls.size + 1}.png`;
    pictureUrls.set(file, URL.createObjectURL(dataUrlBlob(text(args, "dataB64"))));
    return file;
  },
  delete_relgraph_image: (args) => {
    const url = pictureUrls.get(String(args.file));
    if (url) URL.revokeObjectURL(url);
    pictureUrls.delete(String(args.file));
    return null;
  },
  export_relgraph: (args, ctx) => {
    const id = worldId(ctx, args.worldId);
    return `${DESKTOP_DIR}/${ctx.store.worlds[id].name}_${stamp(ctx.now())}.mirelorel.json`;
  },
  import_relgraph: () => ({ new_nodes: 0, new_edges: 0, skipped: 0 }),
  parse_relations_text: (args) => {
    // One relation per line "A-B：label"; the demo reads only that form.
    const relations = text(args, "text")
      .split(/\r?\n/)
      .map((l) => /^\s*([^\s\-—:：]+)\s*[-—]+\s*([^\s:：]+)\s*[:：]\s*(.+)$/.exec(l))
      .filter((m): m is RegExpExecArray => m !== null)
      .map((m) => ({ src: m[1], dst: m[2], label: m[3].trim(), summary: "", reverse_label: "", reverse_summary: "", bidirectional: false }));
    const roles = [...new Set(relations.flatMap((r) => [r.src, r.dst]))];
    return JSON.stringify({ roles, relations });
  },
  apply_relations_import: (args, ctx) => {
    const id = worldId(ctx, args.worldId);
    const g = graph(ctx, id);
    const v = view(ctx, id);
    const byName = new Map(v.nodes.map((n) => [n.name, n]));
    let newNodes = 0;
    const nodeFor = (name: string) => {
      let n = byName.get(name);
      if (!n) {
        n = { node_type: "light", id: `light-${g.nextId++}-${ctx.now().toString(36)}`, name };
        g.lightNodes.push({ id: n.id, name });
        byName.set(name, n);
        newNodes++;
      }
      return n;
    };
    const list = Array.isArray(args.relations) ? (args.relations as Record<string, any>[]) : [];
    for (const r of list) {
      const a = nodeFor(String(r.src));
      const b = nodeFor(String(r.dst));
      g.edges.push({
        edge_id: `edge-${g.nextId++}-${ctx.now().toString(36)}`,
        src_type: a.node_type, src_id: a.id, dst_type: b.node_type, dst_id: b.id,
        label: String(r.label ?? ""), summary: String(r.summary ?? ""),
        reverse_label: String(r.reverse_label ?? ""), reverse_summary: String(r.reverse_summary ?? ""),
        bidirectional: r.bidirectional === true, color: null,
      });
    }
    return { new_nodes: newNodes, new_edges: list.length };
  },
};
