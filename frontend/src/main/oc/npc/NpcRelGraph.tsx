import {
  Background, BackgroundVariant, Controls, EdgeLabelRenderer, Handle, Position, ReactFlow, useNodesState,
  type Connection, type Edge, type EdgeProps, type Node, type NodeProps,
} from "@xyflow/react";
import "@xyflow/react/dist/style.css";
import { useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { errorText, invoke } from "../../../shell";
import { palette } from "../../../shared/palette";
import { useDraft } from "../../layers/drafts";
import { Layer } from "../../layers/Layer";
import { enterConfirms } from "../../keys";
import { heldOff } from "../../ui/bits";
import { T } from "../../texts";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { ReadFailed } from "../../ui/ReadGate";
import { useLastAsked } from "../../useLastAsked";
import {
  affinityColor, circlePosition, edgeCurve, nameHue, OC_NODE_POSITION, parsePositions,
  type NpcProfile, type NpcRelation, type Point,
} from "./npcLogic";
import { linkDraft } from "../draftKeys";
import { NEW_RELATION, RelationDialog, type RelationTexts } from "./RelationDialog";

const G = T.npcGraph;
const FAILED_RED = "#b42318";
const POSITIONS_KEY = "npc_graph_positions";

const hiddenHandle: CSSProperties = { width: 1, height: 1, minWidth: 0, minHeight: 0, border: "none", background: "transparent", left: "50%", top: "50%", transform: "translate(-50%, -50%)" };

function CentreHandles() {
  return (
    <>
      <Handle type="source" position={Position.Top} style={hiddenHandle} />
      <Handle type="target" position={Position.Top} style={hiddenHandle} />
    </>
  );
}

type OcData = { label: string };
type NpcData = { label: string; role: string; affinity: number; tension: number };

function OcNode({ data }: NodeProps<Node<OcData>>) {
  return (
    <div data-testid="npc-graph-oc" style={{ border: `2px solid ${palette.tertiary}`, padding: "10px 20px", borderRadius: 12, fontWeight: 700, fontSize: "0.95rem", minWidth: 60, textAlign: "center", background: palette.surfaceContainerLowest, color: palette.onSurface }}>
      {data.label}
      <CentreHandles />
    </div>
  );
}

function NpcNode({ data }: NodeProps<Node<NpcData>>) {
  const [hover, setHover] = useState(false);
  const dot: CSSProperties = hover ? { width: 8, height: 8, background: palette.secondary, opacity: 0.6, border: "none" } : hiddenHandle;
  return (
    <div
      data-testid="npc-graph-node" onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}
      style={{ padding: "8px 14px", borderRadius: 12, minWidth: 70, background: palette.surfaceContainerLowest, border: `1px solid ${palette.outlineVariant}`, display: "flex", flexDirection: "column", alignItems: "center", gap: 3 }}
    >
      <span style={{ width: 28, height: 28, borderRadius: "50%", background: `hsl(${nameHue(data.label)}, 40%, 65%)`, color: "#fff", display: "flex", alignItems: "center", justifyContent: "center", fontSize: 13 }}>
        {Array.from(data.label)[0] ?? ""}
      </span>
      <span style={{ fontWeight: 700, fontSize: 13, color: palette.onSurface }}>{data.label}</span>
      <span style={{ fontSize: "0.7rem", color: palette.onSurfaceVariant }}>{data.role}</span>
      <span style={{ width: "100%", height: 3, borderRadius: 2, background: palette.surfaceContainerHigh }}>
        <span style={{ display: "block", height: "100%", width: `${data.affinity}%`, background: affinityColor(data.affinity), borderRadius: 2 }} />
      </span>
      {data.tension > 0 && <span style={{ fontSize: "0.7rem", color: palette.onSurfaceVariant }}>{G.tension}{data.tension}</span>}
      <Handle type="source" position={Position.Top} style={{ ...dot, left: "50%", top: "50%", transform: "translate(-50%, -50%)" }} />
      <Handle type="target" position={Position.Top} style={{ ...hiddenHandle }} />
    </div>
  );
}

type OcEdgeData = { label: string; affinity?: number; labelIndex: number };
type RelEdgeData = { label: string; relId: number; labelIndex: number };

function OcNpcEdge({ sourceX, sourceY, targetX, targetY, data }: EdgeProps<Edge<OcEdgeData>>) {
  const { path, label } = edgeCurve({ x: sourceX, y: sourceY }, { x: targetX, y: targetY }, data?.labelIndex ?? 0);
  return (
    <>
      <path d={path} fill="none" stroke={affinityColor(data?.affinity ?? 50)} strokeWidth={2} strokeLinecap="round" />
      {data?.label && (
        <EdgeLabelRenderer>
          <div style={{ position: "absolute", transform: `translate(-50%, -50%) translate(${label.x}px, ${label.y}px)`, fontSize: "0.7rem", color: palette.outline, background: palette.surfaceContainer, padding: "1px 6px", borderRadius: 8 }}>
            {data.label}
          </div>
        </EdgeLabelRenderer>
      )}
    </>
  );
}

interface RelEdgeActions {
  /** Stores the relation's new text; rejects when it was not stored. */
  save: (relId: number, text: string) => Promise<unknown>;
  askDelete: (relId: number) => void;
}

function makeRelEdge(actions: RelEdgeActions) {
  return function NpcNpcEdge({ sourceX, sourceY, targetX, targetY, data }: EdgeProps<Edge<RelEdgeData>>) {
    const [editing, setEditing] = useState(false);
    const [text, setText] = useState("");
    const [saving, setSaving] = useState(false);
    // A text that was not stored comes back on the label, with why, until it is stored or dropped.
    const [failed, setFailed] = useState<{ text: string; error: string } | null>(null);
    const { path, label } = edgeCurve({ x: sourceX, y: sourceY }, { x: targetX, y: targetY }, data?.labelIndex ?? 0);
    const shown = failed?.text || data?.label || G.relationFallback;
    const finish = (save: boolean) => {
      setEditing(false);
      const typed = text.trim();
      if (!save || !typed || !data) {
        if (!save) setFailed(null);
        return;
      }
      setSaving(true);
      setFailed(null);
      actions.save(data.relId, typed).then(
        () => setSaving(false),
        (e) => {
          setSaving(false);
          setFailed({ text: typed, error: errorText(e) });
        },
      );
    };
    return (
      <>
        <path d={path} fill="none" stroke={palette.outlineVariant} strokeWidth={1.5} strokeDasharray="6 3" />
        <EdgeLabelRenderer>
          <div className="nodrag nopan" style={{ position: "absolute", pointerEvents: "all", transform: `translate(-50%, -50%) translate(${label.x}px, ${label.y}px)` }}>
            {editing ? (
              <input
                autoFocus value={text} onChange={(e) => setText(e.target.value)} onBlur={() => finish(true)}
                onKeyDown={(e) => {
                  enterConfirms(() => finish(true))(e);
                  if (e.key === "Escape") {
                    // The label edit ends here; the panel below stays open.
                    e.preventDefault();
                    finish(false);
                  }
                }}
                style={{ width: Math.max(60, 14 * text.length), fontSize: "0.7rem", border: `1px solid ${palette.outlineVariant}`, borderRadius: 8, padding: "1px 6px" }}
              />
            ) : (
              // A button, so that the label is reached by the keyboard and takes the
              // focus back when its edit ends.
              <button
                type="button"
                data-testid="npc-graph-relation"
                {...heldOff(saving, () => {
                  setText(failed?.text ?? data?.label ?? "");
                  setEditing(true);
                })}
                onContextMenu={(e) => {
                  e.preventDefault();
                  if (data) actions.askDelete(data.relId);
                }}
                style={{ font: "inherit", fontSize: "0.7rem", lineHeight: "normal", color: failed ? FAILED_RED : palette.onSurfaceVariant, border: `1px solid ${failed ? FAILED_RED : palette.outlineVariant}`, background: "rgba(255,255,255,0.92)", padding: "1px 6px", borderRadius: 8, cursor: "pointer", opacity: saving ? 0.55 : 1 }}
              >
                {shown}
              </button>
            )}
            {failed && !editing && (
              <div role="alert" style={{ marginTop: 2, fontSize: "0.65rem", color: FAILED_RED, background: "rgba(255,255,255,0.92)", borderRadius: 6, padding: "1px 6px", whiteSpace: "nowrap" }}>
                {G.relabelFailed}
                {failed.error}
              </div>
            )}
          </div>
        </EdgeLabelRenderer>
      </>
    );
  };
}

const nodeTypes = { oc: OcNode, npc: NpcNode };

interface LinkDraft {
  fromId: string;
  toId: string;
  texts: RelationTexts;
  sending?: boolean;
  error?: string;
}

/** The active OC in the centre, its active NPCs around it, and the relations between them. */
export default function NpcRelGraph() {
  const [npcs, setNpcs] = useState<NpcProfile[]>([]);
  const [rels, setRels] = useState<NpcRelation[]>([]);
  const [ocName, setOcName] = useState(G.ocFallback);
  const [positions, setPositions] = useState<Record<string, Point>>({});
  const [nodes, setNodes, onNodesChange] = useNodesState<Node>([]);
  const [ocId, setOcId] = useState<string | null>(null);
  // The relation being drawn, with its texts: kept by the page until it is stored or
  // cancelled. While it is stored (`sending`) the dialog takes no input; a failure
  // keeps it, with why (`error`). Both are kept with it: the graph may be taken down meanwhile.
  const [link, setLink, endLink] = useDraft<LinkDraft | null>(linkDraft(ocId), null);
  const linkFrom = link && npcs.find((n) => n.id === link.fromId);
  const linkTo = link && npcs.find((n) => n.id === link.toId);
  const [deleteId, setDeleteId] = useState<number | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [loadFailed, setLoadFailed] = useState<unknown>(null);
  const [deleteError, setDeleteError] = useState("");

  // Loads follow each save, create and delete: only the one asked last is shown.
  const reads = useLastAsked();
  const load = async () => {
    const asked = reads.ask();
    try {
      const [profiles, relations, persona, stored] = await Promise.all([
        invoke<NpcProfile[]>("get_npc_profiles"),
        invoke<NpcRelation[]>("get_npc_npc_rels_cmd"),
        invoke<{ user_id?: string; oc_name?: string } | null>("get_oc_persona"),
        invoke<string | null>("get_app_meta_cmd", { key: POSITIONS_KEY }),
      ]);
      if (!reads.isLast(asked)) return;
      setNpcs(profiles.filter((n) => n.active));
      setRels(relations);
      if (persona?.oc_name) setOcName(persona.oc_name);
      setOcId(persona?.user_id ?? null);
      setPositions(parsePositions(stored));
      setLoaded(true);
      setLoadFailed(null);
    } catch (e) {
      console.error("[NpcRelGraph] load failed:", e);
      if (reads.isLast(asked)) setLoadFailed(e);
    }
  };
  useEffect(() => void load(), []);

  // A node already shown stays where it is: where the user dragged it (the drag
  // may still be on), which a load that read the stored positions before that
  // drag was saved must not undo. The positions read place the nodes new here.
  useEffect(() => {
    const n = npcs.length;
    setNodes((shown) => {
      const at = (id: string, placed: Point) => shown.find((node) => node.id === id)?.position ?? placed;
      return [
        { id: "oc", type: "oc", position: at("oc", positions.oc ?? OC_NODE_POSITION), data: { label: ocName } },
        ...npcs.map((npc, i) => ({
          id: npc.id, type: "npc", position: at(npc.id, positions[npc.id] ?? circlePosition(i, n)),
          data: { label: npc.npc_name, role: npc.role, affinity: npc.affinity, tension: npc.tension },
        })),
      ];
    });
  }, [npcs, positions, ocName]);

  const edges = useMemo<Edge[]>(() => {
    const ids = new Set(npcs.map((n) => n.id));
    return [
      ...npcs.map((npc, i) => ({ id: `oc-${npc.id}`, source: "oc", target: npc.id, type: "ocNpc", data: { label: npc.role, affinity: npc.affinity, labelIndex: i } })),
      ...rels
        .filter((r) => ids.has(r.npc_a_id) && ids.has(r.npc_b_id))
        .map((r, i) => ({ id: `npc-${r.id}`, source: r.npc_a_id, target: r.npc_b_id, type: "npcNpc", data: { label: r.relation, relId: r.id, labelIndex: i } })),
    ];
  }, [npcs, rels]);

  const edgeTypes = useMemo(
    () => ({
      ocNpc: OcNpcEdge,
      npcNpc: makeRelEdge({
        save: (relId, relation) => invoke("update_npc_npc_rel_cmd", { relId, relation }).then(() => void load()),
        askDelete: setDeleteId,
      }),
    }),
    [],
  );

  const connect = (c: Connection) => {
    if (c.source === "oc" || c.target === "oc" || c.source === c.target) return;
    const from = npcs.find((n) => n.id === c.source);
    const to = npcs.find((n) => n.id === c.target);
    if (from && to) setLink({ fromId: from.id, toId: to.id, texts: NEW_RELATION });
  };

  // Held at once, before the draft shows it: a second press makes no second relation.
  const creating = useRef(false);
  const createRelation = async (relation: string) => {
    if (!link || link.sending || creating.current) return;
    creating.current = true;
    setLink((d) => d && { ...d, sending: true, error: undefined });
    try {
      await invoke("add_npc_npc_rel_cmd", { npcAId: link.fromId, npcBId: link.toId, relation });
    } catch (e) {
      console.error(G.logCreate, e);
      setLink((d) => d && { ...d, sending: false, error: errorText(e) });
      return;
    } finally {
      creating.current = false;
    }
    endLink();
    await load();
  };

  const savePositions = (current: Node[]) => {
    const value: Record<string, Point> = {};
    for (const n of current) value[n.id] = { x: n.position.x, y: n.position.y };
    invoke("set_app_meta_cmd", { key: POSITIONS_KEY, value: JSON.stringify(value) }).catch((e) => console.error("[NpcRelGraph] save positions failed:", e));
  };

  const retry = () => {
    setLoadFailed(null);
    void load();
  };
  const failedLine = loadFailed !== null && <ReadFailed error={loadFailed} onRetry={retry} />;
  const deleteFailedLine = deleteError && (
    <div role="alert" style={{ margin: "6px 0", fontSize: 12, color: FAILED_RED }}>
      {G.deleteFailed}
      {deleteError}
    </div>
  );

  // Until the lists are read the graph says nothing: "no NPC yet" only once it is so.
  if (npcs.length === 0)
    return (
      failedLine || (
        <div data-testid={loaded ? "npc-graph-empty" : undefined} aria-busy={!loaded} style={{ height: 120, display: "flex", alignItems: "center", justifyContent: "center", textAlign: "center", fontSize: 13, color: palette.outline, padding: "0 16px" }}>
          {loaded && G.empty}
        </div>
      )
    );

  return (
    <>
      {failedLine}
      {deleteFailedLine}
      <div data-testid="npc-graph" style={{ position: "relative", height: 420, borderRadius: 12, border: `1px solid ${palette.outlineVariant}`, background: palette.surfaceContainerLow, overflow: "hidden" }}>
        <ReactFlow
          nodes={nodes} edges={edges} nodeTypes={nodeTypes} edgeTypes={edgeTypes} onNodesChange={onNodesChange}
          onNodeDragStop={(_e, _node, dragged) => savePositions(nodes.map((n) => dragged.find((d) => d.id === n.id) ?? n))}
          onConnect={connect} fitView minZoom={0.3} maxZoom={2} proOptions={{ hideAttribution: true }}
          connectionLineStyle={{ stroke: palette.outlineVariant, strokeWidth: 1.5, strokeDasharray: "6 3" }}
        >
          <Background variant={BackgroundVariant.Dots} gap={20} />
          {/* The legend holds the bottom left. */}
          <Controls showInteractive={false} position="bottom-right" />
        </ReactFlow>
        <div data-testid="npc-graph-legend" style={{ position: "absolute", left: 10, bottom: 10, display: "flex", alignItems: "center", gap: 6, fontSize: 11, color: palette.onSurfaceVariant, zIndex: 5 }}>
          <span>{G.low}</span>
          <span style={{ width: 60, height: 6, borderRadius: 3, background: "linear-gradient(to right, rgb(200,0,60), rgb(200,180,60), rgb(0,180,60))" }} />
          <span>{G.high}</span>
          <span>{G.affinity}</span>
        </div>
        {link && linkFrom && linkTo && (
          <Layer>
            <RelationDialog
              from={linkFrom.npc_name} to={linkTo.npc_name} texts={link.texts} onTextsChange={(texts) => setLink({ ...link, texts })}
              busy={link.sending === true} error={link.error}
              onClose={() => !link.sending && endLink()} onConfirm={(r) => void createRelation(r)}
            />
          </Layer>
        )}
        <ConfirmDialog
          open={deleteId !== null} title={G.deleteAsk} confirmLabel={G.delete} danger
          onCancel={() => setDeleteId(null)}
          onConfirm={() => {
            const id = deleteId;
            setDeleteId(null);
            setDeleteError("");
            if (id !== null)
              void invoke("delete_npc_npc_rel_cmd", { relId: id }).then(
                () => load(),
                (e) => setDeleteError(errorText(e)),
              );
          }}
        />
      </div>
    </>
  );
}
