// @vitest-environment jsdom
// The NPC graph while its loads are on their way: a load follows each relation
// saved, and only the one asked last is shown; a node the user dragged, or is
// dragging, stays where the user put it when a load that read the stored
// positions before that drag answers. And when an answer fails or is on its way,
// what was typed (a relation's description, a label) is never lost, a failure is
// said where the user looks, and lists that could not be read say so with a way
// to read them again, rather than showing as empty.
//
// jsdom lays nothing out: in place of the flow view, its nodes with their
// positions and the relation labels; a test drags a node as the view tells it.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import type { ComponentType, ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../../test/jsdom";
import { deferred, fail, holdEach, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../../test/fakeIpc";
import { click, settle, type } from "../../../test/userInput";
import { endDraft } from "../../layers/drafts";
import { LayerStackProvider } from "../../layers/Layer";
import { T } from "../../texts";
import { linkDraft } from "../draftKeys";
import NpcRelGraph from "./NpcRelGraph";
import type { NpcProfile, NpcRelation } from "./npcLogic";

type FlowNode = { id: string; position: { x: number; y: number } };
type FlowEdge = { id: string; type: string; data: unknown };
interface FlowProps {
  nodes: FlowNode[];
  edges: FlowEdge[];
  edgeTypes: Record<string, ComponentType<Record<string, unknown>>>;
  onNodesChange: (changes: unknown[]) => void;
  onNodeDragStop: (event: unknown, node: FlowNode, nodes: FlowNode[]) => void;
  onConnect: (c: { source: string; target: string }) => void;
}
const flow = vi.hoisted(() => ({ props: null as FlowProps | null }));

vi.mock("@xyflow/react", async (original) => {
  const { createElement: h } = await import("react");
  const { createPortal } = await import("react-dom");
  return {
    ...(await original<typeof import("@xyflow/react")>()),
    ReactFlow: (p: FlowProps) => {
      flow.props = p;
      return h(
        "div",
        null,
        p.nodes.map((n) => h("div", { key: n.id, "data-testid": "flow-node", "data-id": n.id, "data-at": `${n.position.x},${n.position.y}` })),
        h("svg", null, p.edges.filter((e) => e.type === "npcNpc").map((e) => h(p.edgeTypes.npcNpc, { key: e.id, id: e.id, sourceX: 0, sourceY: 0, targetX: 0, targetY: 0, data: e.data }))),
      );
    },
    EdgeLabelRenderer: ({ children }: { children: ReactNode }) => createPortal(children, document.body),
    Handle: () => null,
    Background: () => null,
    Controls: () => null,
  };
});

const NPCS: NpcProfile[] = ["阿杰", "小雨"].map((npc_name, i) => ({ id: `n${i + 1}`, npc_name, personality: "", role: "同学", affinity: 50, tension: 0, last_event: "", active: true }));
const relation = (text: string): NpcRelation[] => [{ id: 1, npc_a_name: "阿杰", npc_b_name: "小雨", npc_a_id: "n1", npc_b_id: "n2", relation: text }];
const STORED = JSON.stringify({ oc: { x: 0, y: 0 }, n1: { x: 100, y: 100 }, n2: { x: 200, y: 200 } });

let ipc: FakeIpc;
let rels: ReturnType<typeof holdEach>["held"];
let positions: ReturnType<typeof holdEach>["held"];
beforeEach(() => {
  const heldRels = holdEach();
  const heldPositions = holdEach();
  rels = heldRels.held;
  positions = heldPositions.held;
  ipc = installFakeIpc({
    get_npc_profiles: NPCS,
    get_npc_npc_rels_cmd: heldRels.answer,
    get_oc_persona: { user_id: "oc-1", oc_name: "Mio" },
    get_app_meta_cmd: heldPositions.answer,
    update_npc_npc_rel_cmd: null,
    set_app_meta_cmd: null,
  });
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  flow.props = null;
  endDraft(linkDraft("oc-1"));
});

/** Answers the `n`-th load: the relation named `text`, the positions stored. */
async function answerLoad(n: number, text: string, stored = STORED) {
  await act(async () => {
    rels[n].resolve(relation(text));
    positions[n].resolve(stored);
  });
  await settle();
}

/** Shows the graph, its loads answered as the test answers them. */
async function show() {
  render(
    <LayerStackProvider>
      <NpcRelGraph />
    </LayerStackProvider>,
  );
  await settle();
}

/** Shows the graph with its first load answered. */
async function mount() {
  await show();
  await answerLoad(0, "同桌");
}

/** Renames the relation by its label, as the user does: a load follows. */
async function rename(text: string) {
  await click(screen.getByTestId("npc-graph-relation"));
  const field = screen.getByRole("textbox");
  await type(field, text);
  await act(async () => void fireEvent.keyDown(field, { key: "Enter" }));
  await settle();
}

const at = (id: string) => document.querySelector(`[data-testid="flow-node"][data-id="${id}"]`)?.getAttribute("data-at");

/** Moves node n1 to (300, 40) as a drag does, and drops it there when `drop`. */
async function drag(drop: boolean) {
  const to = { x: 300, y: 40 };
  await act(async () => flow.props!.onNodesChange([{ type: "position", id: "n1", position: to, dragging: true }]));
  if (drop) await act(async () => flow.props!.onNodeDragStop(null, { id: "n1", position: to }, [{ id: "n1", position: to }]));
}

describe("the NPC graph's loads", () => {
  it("show the one asked last: a load asked before it, answering after, does not put the old relation back", async () => {
    await mount();
    await rename("师徒");
    await rename("仇人");
    expect(ipc.argsOf("update_npc_npc_rel_cmd")).toEqual([{ relId: 1, relation: "师徒" }, { relId: 1, relation: "仇人" }]);
    await answerLoad(2, "仇人");
    await answerLoad(1, "师徒");
    expect(screen.getByTestId("npc-graph-relation").textContent).toBe("仇人");
  });

  it.each([
    ["dropped", true],
    ["still being dragged", false],
  ])("keep a node %s where the user put it, over the positions a load read before", async (_case, drop) => {
    await mount();
    expect(at("n1")).toBe("100,100");
    await rename("师徒");
    await drag(drop);
    expect(at("n1")).toBe("300,40");
    await answerLoad(1, "师徒");
    expect([at("n1"), at("n2")]).toEqual(["300,40", "200,200"]);
    if (drop) expect(JSON.parse(ipc.argsOf("set_app_meta_cmd")[0].value as string).n1).toEqual({ x: 300, y: 40 });
  });
});

describe("the NPC graph", () => {
  const G = T.npcGraph;
  const alerts = () => screen.queryAllByRole("alert").map((a) => a.textContent);
  const loads = () => ipc.argsOf("get_npc_profiles").length;
  beforeEach(() => {
    // Every load answered at once.
    ipc.answers.get_npc_npc_rels_cmd = relation("同桌");
    ipc.answers.get_app_meta_cmd = null;
  });

  it("keeps the 建立关系 dialog, locked, while the relation is stored; a failure leaves its description there with why", async () => {
    const stored = deferred();
    ipc.answers.add_npc_npc_rel_cmd = stored.answer;
    await show();
    await act(async () => flow.props!.onConnect({ source: "n1", target: "n2" }));
    const dialog = screen.getByRole("dialog", { name: G.dialogTitle });
    const field = within(dialog).getByPlaceholderText(G.descriptionPlaceholder) as HTMLTextAreaElement;
    await type(field, "小学同学");
    const confirm = within(dialog).getByRole("button", { name: G.confirm });
    await act(async () => {
      fireEvent.click(confirm);
      fireEvent.click(confirm);
    });
    await settle();
    expect(ipc.argsOf("add_npc_npc_rel_cmd")).toEqual([{ npcAId: "n1", npcBId: "n2", relation: "小学同学" }]);
    expect(field.readOnly).toBe(true);

    await act(async () => stored.reject("数据库忙"));
    await settle();
    expect(field.readOnly).toBe(false);
    expect(field.value).toBe("小学同学");
    expect(alerts()).toEqual([`${G.createFailed}数据库忙`]);

    ipc.answers.add_npc_npc_rel_cmd = null;
    const before = loads();
    await click(confirm);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(ipc.argsOf("add_npc_npc_rel_cmd")).toHaveLength(2);
    expect(loads()).toBe(before + 1);
  });

  it("gives a label that was not stored back on the relation, with why; its edit starts from it", async () => {
    ipc.answers.update_npc_npc_rel_cmd = fail("数据库忙");
    await show();
    await rename("师徒");
    expect(screen.getByTestId("npc-graph-relation").textContent).toBe("师徒");
    expect(alerts()).toEqual([`${G.relabelFailed}数据库忙`]);

    await click(screen.getByTestId("npc-graph-relation"));
    expect((screen.getByRole("textbox") as HTMLInputElement).value).toBe("师徒");
  });

  it("says a failed delete", async () => {
    ipc.answers.delete_npc_npc_rel_cmd = fail("数据库忙");
    await show();
    await act(async () => void fireEvent.contextMenu(screen.getByTestId("npc-graph-relation")));
    await click(screen.getByRole("button", { name: G.delete }));
    expect(alerts()).toEqual([`${G.deleteFailed}数据库忙`]);
    expect(screen.getByTestId("npc-graph-relation").textContent).toBe("同桌");
  });

  it("says that its lists could not be read, not that there are no NPCs, and reads them again on 重试", async () => {
    ipc.answers.get_npc_profiles = fail("数据库忙");
    await show();
    expect(screen.queryByTestId("npc-graph-empty")).toBeNull();
    expect(screen.getByTestId("read-failed").textContent).toContain("数据库忙");

    ipc.answers.get_npc_profiles = NPCS;
    await click(screen.getByRole("button", { name: T.common.retry }));
    expect(screen.queryByTestId("read-failed")).toBeNull();
    expect(screen.getByTestId("npc-graph")).toBeTruthy();
  });
});
