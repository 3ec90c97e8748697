// @vitest-environment jsdom
// The NPC panels when the back-end's answer fails or is on its way: what was typed
// (a relation's description, a label, a name) is never lost, a failure is said
// where the user looks, and a list that could not be read says so with a way to
// read it again, rather than showing as empty.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import type { ComponentType, ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../../test/jsdom";
import { deferred, fail, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../../test/fakeIpc";
import { click, settle, type, usable } from "../../../test/userInput";
import { endDraft } from "../../layers/drafts";
import { LayerStackProvider } from "../../layers/Layer";
import { T } from "../../texts";
import { linkDraft, namingDraft } from "../draftKeys";
import NpcProfiles from "./NpcProfiles";
import NpcRelGraph from "./NpcRelGraph";
import type { NpcProfile } from "./npcLogic";

const G = T.npcGraph;
const P = T.npcProfiles;

type FlowEdge = { id: string; type: string; data: unknown };
interface FlowProps {
  edges: FlowEdge[];
  edgeTypes: Record<string, ComponentType<Record<string, unknown>>>;
  onConnect: (c: { source: string; target: string }) => void;
}
const flow = vi.hoisted(() => ({ props: null as FlowProps | null }));

// jsdom lays nothing out: in place of the flow view, the relation labels alone.
vi.mock("@xyflow/react", async (original) => {
  const { createElement: h } = await import("react");
  const { createPortal } = await import("react-dom");
  return {
    ...(await original<typeof import("@xyflow/react")>()),
    ReactFlow: (p: FlowProps) => {
      flow.props = p;
      return h("svg", null, p.edges.filter((e) => e.type === "npcNpc").map((e) => h(p.edgeTypes.npcNpc, { key: e.id, id: e.id, sourceX: 0, sourceY: 0, targetX: 0, targetY: 0, data: e.data })));
    },
    EdgeLabelRenderer: ({ children }: { children: ReactNode }) => createPortal(children, document.body),
    Handle: () => null,
    Background: () => null,
    Controls: () => null,
  };
});

const NPCS: NpcProfile[] = ["阿杰", "小雨"].map((npc_name, i) => ({ id: `n${i + 1}`, npc_name, personality: "", role: "同学", affinity: 50, tension: 0, last_event: "", active: true }));
const RELS = [{ id: 1, npc_a_name: "阿杰", npc_b_name: "小雨", npc_a_id: "n1", npc_b_id: "n2", relation: "同桌" }];
const WAITING = [{ id: 7, descriptor: "戴眼镜的同学", appearance_count: 2 }];

let ipc: FakeIpc;
beforeEach(() => {
  ipc = installFakeIpc({
    get_npc_profiles: NPCS,
    get_npc_npc_rels_cmd: RELS,
    get_oc_persona: { user_id: "oc-1", oc_name: "Mio" },
    get_app_meta_cmd: null,
    get_pending_npcs_cmd: WAITING,
  });
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  flow.props = null;
  endDraft(linkDraft("oc-1"));
  endDraft(namingDraft(7));
});

async function mount(ui: ReactNode) {
  render(<LayerStackProvider>{ui}</LayerStackProvider>);
  await settle();
}

const alerts = () => screen.queryAllByRole("alert").map((a) => a.textContent);
const loads = () => ipc.argsOf("get_npc_profiles").length;

describe("the NPC graph", () => {
  it("keeps the 建立关系 dialog, locked, while the relation is stored; a failure leaves its description there with why", async () => {
    const stored = deferred();
    ipc.answers.add_npc_npc_rel_cmd = stored.answer;
    await mount(<NpcRelGraph />);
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
    await mount(<NpcRelGraph />);
    await click(screen.getByTestId("npc-graph-relation"));
    const edit = screen.getByRole("textbox");
    await type(edit, "师徒");
    await act(async () => void fireEvent.keyDown(edit, { key: "Enter" }));
    await settle();
    expect(screen.getByTestId("npc-graph-relation").textContent).toBe("师徒");
    expect(alerts()).toEqual([`${G.relabelFailed}数据库忙`]);

    await click(screen.getByTestId("npc-graph-relation"));
    expect((screen.getByRole("textbox") as HTMLInputElement).value).toBe("师徒");
  });

  it("says a failed delete", async () => {
    ipc.answers.delete_npc_npc_rel_cmd = fail("数据库忙");
    await mount(<NpcRelGraph />);
    await act(async () => void fireEvent.contextMenu(screen.getByTestId("npc-graph-relation")));
    await click(screen.getByRole("button", { name: G.delete }));
    expect(alerts()).toEqual([`${G.deleteFailed}数据库忙`]);
    expect(screen.getByTestId("npc-graph-relation").textContent).toBe("同桌");
  });

  it("says that its lists could not be read, not that there are no NPCs, and reads them again on 重试", async () => {
    ipc.answers.get_npc_profiles = fail("数据库忙");
    await mount(<NpcRelGraph />);
    expect(screen.queryByTestId("npc-graph-empty")).toBeNull();
    expect(screen.getByTestId("read-failed").textContent).toContain("数据库忙");

    ipc.answers.get_npc_profiles = NPCS;
    await click(screen.getByRole("button", { name: T.common.retry }));
    expect(screen.queryByTestId("read-failed")).toBeNull();
    expect(screen.getByTestId("npc-graph")).toBeTruthy();
  });
});

describe("the NPC cards", () => {
  const person = () => within(screen.getByTestId("npc-pending"));
  const field = (label: string) => person().getByRole("textbox", { name: label }) as HTMLInputElement;

  it("lock the naming form while the name is on its way: nothing typed meanwhile is dropped with it", async () => {
    const named = deferred();
    ipc.answers.promote_pending_npc = named.answer;
    await mount(<NpcProfiles mode="semi-auto" />);
    await click(person().getByRole("button", { name: P.name }));
    await type(field(P.nameField), "小林");
    await click(person().getByRole("button", { name: P.confirm }));
    expect([P.nameField, P.roleField, P.personalityField].map((l) => usable(field(l)))).toEqual([false, false, false]);
    await click(person().getByRole("button", { name: P.cancel }));
    expect(field(P.nameField).value).toBe("小林");

    await act(async () => named.resolve(null));
    await settle();
    expect(person().queryByRole("textbox")).toBeNull();
    expect(ipc.argsOf("promote_pending_npc")).toHaveLength(1);
  });

  it("say that the lists could not be read, not that there are no NPCs, and read them again on 重试", async () => {
    ipc.answers.get_npc_profiles = fail("数据库忙");
    ipc.answers.get_pending_npcs_cmd = [];
    await mount(<NpcProfiles mode="semi-auto" />);
    expect(screen.queryByText(P.empty)).toBeNull();
    expect(screen.getByTestId("read-failed").textContent).toContain("数据库忙");

    ipc.answers.get_npc_profiles = NPCS;
    await click(screen.getByRole("button", { name: T.common.retry }));
    expect(screen.queryByTestId("read-failed")).toBeNull();
    expect(screen.getAllByTestId("npc-card")).toHaveLength(2);
  });

  it("say a failed 忽略", async () => {
    ipc.answers.dismiss_pending_npc = fail("数据库忙");
    await mount(<NpcProfiles mode="semi-auto" />);
    await click(person().getByRole("button", { name: P.ignore }));
    expect(alerts()).toEqual([`${P.dismissFailed}数据库忙`]);
    expect(screen.getByTestId("npc-pending")).toBeTruthy();
  });
});
