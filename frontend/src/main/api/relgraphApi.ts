// One wrapper per relationship-graph command; failures are logged and answered with
// null (false for the ones that only report success, nothing for saveLayout). The
// graph's read and the relation import's two calls reject instead, with the
// back-end's text: the screen that asked says why they failed.
import { invoke } from "../../shell";
import type { RelGraph } from "../apps/relgraph/model";
import { call, callFlag, withWorld } from "./wrap";

const T = "relgraphApi";
type Id = string;

export interface ParsedRelation {
  src: string;
  dst: string;
  label: string;
  summary: string;
  reverse_label: string;
  reverse_summary: string;
  bidirectional: boolean;
}

export interface ParsedRelations {
  roles: string[];
  relations: ParsedRelation[];
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

/** Reads the JSON text that the relation parser returns, filling the defaults. */
export function readParsedRelations(text: string): ParsedRelations {
  const v = JSON.parse(text) as { roles?: unknown; relations?: unknown };
  const roles = Array.isArray(v.roles) ? v.roles.filter((r): r is string => typeof r === "string") : [];
  const relations = (Array.isArray(v.relations) ? v.relations : []).map((r: Record<string, unknown>) => ({
    src: str(r.src),
    dst: str(r.dst),
    label: str(r.label),
    summary: str(r.summary),
    reverse_label: str(r.reverse_label),
    reverse_summary: str(r.reverse_summary),
    bidirectional: r.bidirectional === true,
  }));
  return { roles, relations };
}

export const relgraphApi = {
  /** Rejects with why the graph could not be read: a graph not read is not an empty one. */
  getRelGraph: (worldId?: Id | null) => invoke<RelGraph>("get_rel_graph", withWorld(worldId)),
  // No picture or ring is sent as "": the command takes text.
  setNodeStyle: (worldId: Id | null | undefined, nodeType: string, nodeId: string, imageFile: string, ringColor: string) =>
    callFlag(T, "setNodeStyle", "set_rel_node_style", withWorld(worldId, { nodeType, nodeId, imageFile, ringColor })),
  setGraphStyle: (worldId: Id | null | undefined, bgImageFile: string, bgFrosted: boolean, bgBlur: number) =>
    callFlag(T, "setGraphStyle", "set_rel_graph_style", withWorld(worldId, { bgImageFile, bgFrosted, bgBlur })),
  addLightNode: (worldId: Id | null | undefined, name: string) => call<string, null>(T, "addLightNode", "add_rel_light_node", withWorld(worldId, { name }), null),
  deleteLightNode: (nodeId: string) => callFlag(T, "deleteLightNode", "delete_rel_light_node", { nodeId }),
  addEdge: (args: unknown) => call<string, null>(T, "addEdge", "add_rel_edge", { args }, null),
  updateEdge: (args: unknown) => callFlag(T, "updateEdge", "update_rel_edge", { args }),
  updateEdgeSide: (edgeId: string, side: string, label: string, summary: string) =>
    callFlag(T, "updateEdgeSide", "update_rel_edge_side", { edgeId, side, label, summary }),
  deleteEdge: (edgeId: string) => callFlag(T, "deleteEdge", "delete_rel_edge", { edgeId }),
  saveLayout: async (worldId: Id | null | undefined, layout: Record<string, { x: number; y: number }>): Promise<void> => {
    await call<unknown, null>(T, "saveLayout", "save_relgraph_layout_cmd", withWorld(worldId, { layout: JSON.stringify(layout) }), null);
  },
  /** Rejects with why the text could not be read (the model's refusal, an answer that is no relation list). */
  parseRelationsText: async (text: string): Promise<ParsedRelations> => readParsedRelations(await invoke<string>("parse_relations_text", { text })),
  /** Rejects with the back-end's text when nothing was added. */
  applyRelationsImport: (worldId: Id | null | undefined, relations: ParsedRelation[]) => invoke<unknown>("apply_relations_import", withWorld(worldId, { relations })),
};
