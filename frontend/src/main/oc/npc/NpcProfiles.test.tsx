// @vitest-environment jsdom
// The naming forms of the people waiting for a name: each person has a form of
// their own, kept by the page while the panel is away, and a refused name keeps
// the form with the back-end's reason; the form is locked while its name is on
// its way, and nothing typed meanwhile is lost. Lists that could not be read say
// so with a way to read them again, rather than showing as empty.
import { act, cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import "../../../test/jsdom";
import { deferred, fail, holdEach, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../../test/fakeIpc";
import { click, press, settle, type, usable } from "../../../test/userInput";
import { endDraft } from "../../layers/drafts";
import { LayerStackProvider } from "../../layers/Layer";
import { T } from "../../texts";
import { namingDraft } from "../draftKeys";
import NpcProfiles from "./NpcProfiles";
import type { NpcProfile } from "./npcLogic";

const P = T.npcProfiles;
const WAITING = [
  { id: 7, descriptor: "戴眼镜的同学", appearance_count: 2 },
  { id: 8, descriptor: "穿红衣服的人", appearance_count: 3 },
];

let ipc: FakeIpc;
beforeEach(() => {
  ipc = installFakeIpc({ get_npc_profiles: [], get_pending_npcs_cmd: WAITING, get_npc_npc_rels_cmd: [] });
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  for (const p of WAITING) endDraft(namingDraft(p.id));
});

async function mount() {
  const view = render(
    <LayerStackProvider>
      <NpcProfiles mode="semi-auto" />
    </LayerStackProvider>,
  );
  await settle();
  return view;
}

const person = (i: number) => within(screen.getByText(WAITING[i].descriptor).closest("[data-testid=npc-pending]") as HTMLElement);
const field = (i: number, label: string) => person(i).queryByRole("textbox", { name: label }) as HTMLInputElement | null;
const tap = (i: number, name: string) => click(person(i).getByRole("button", { name }));
/** What each person's form shows: its three fields, or null while it is closed. */
const forms = () => WAITING.map((_, i) => (field(i, P.nameField) ? [P.nameField, P.roleField, P.personalityField].map((l) => field(i, l)!.value) : null));

describe("the naming forms of the people waiting for a name", () => {
  it("keep each person's fields apart: a name typed for one never shows under another", async () => {
    await mount();
    await tap(0, P.name);
    await type(field(0, P.nameField)!, "小林");
    await type(field(0, P.roleField)!, "同桌");
    await tap(1, P.name);
    expect(forms()).toEqual([["小林", "同桌", ""], ["", "", ""]]);
    await type(field(1, P.nameField)!, "阿红");
    expect(forms()).toEqual([["小林", "同桌", ""], ["阿红", "", ""]]);

    // 取消 ends one form only; opened again it is empty.
    await tap(0, P.cancel);
    await tap(0, P.name);
    expect(forms()).toEqual([["", "", ""], ["阿红", "", ""]]);
  });

  it("come back open, with their fields, when the panel is shown again, and are held open by them", async () => {
    const view = await mount();
    await tap(1, P.name);
    await type(field(1, P.nameField)!, "阿红");
    view.unmount();

    await mount();
    expect(forms()).toEqual([null, ["阿红", "", ""]]);
    // Brought back, the name is not typed since the field took the focus, yet Escape leaves the form open.
    await click(field(1, P.nameField)!);
    await press("Escape");
    expect(forms()).toEqual([null, ["阿红", "", ""]]);
  });

  it("keep the fields of a refused name and say why; a name taken ends the form", async () => {
    ipc.answers.promote_pending_npc = fail("这个人已经有名字了");
    const view = await mount();
    await tap(0, P.name);
    await type(field(0, P.nameField)!, "小林");
    await type(field(0, P.personalityField)!, "话少");
    await tap(0, P.confirm);
    expect(person(0).getByRole("alert").textContent).toBe("这个人已经有名字了");
    expect(forms()).toEqual([["小林", "", "话少"], null]);
    expect(ipc.argsOf("promote_pending_npc")).toEqual([{ pendingId: 7, name: "小林", personality: "话少", role: P.defaultRole }]);

    ipc.answers.promote_pending_npc = null;
    await tap(0, P.confirm);
    expect(forms()).toEqual([null, null]);
    expect(person(0).queryByRole("alert")).toBeNull();
    view.unmount();
    await mount();
    expect(forms()).toEqual([null, null]);
  });
});

describe("the people waiting for a name, while the reloads after each dismissal are on their way", () => {
  it("show the list asked for last: a person dismissed does not come back with a reload asked before", async () => {
    const lists = holdEach();
    ipc.answers.get_pending_npcs_cmd = lists.answer;
    ipc.answers.dismiss_pending_npc = null;
    await mount();
    await act(async () => lists.held[0].resolve(WAITING));
    await tap(0, P.ignore);
    await tap(1, P.ignore);
    expect(ipc.argsOf("dismiss_pending_npc")).toEqual([{ pendingId: 7 }, { pendingId: 8 }]);
    await act(async () => lists.held[2].resolve([]));
    await act(async () => lists.held[1].resolve([WAITING[1]]));
    await settle();
    expect(screen.queryAllByTestId("npc-pending")).toEqual([]);
  });
});

describe("the NPC cards", () => {
  const NPCS: NpcProfile[] = ["阿杰", "小雨"].map((npc_name, i) => ({ id: `n${i + 1}`, npc_name, personality: "", role: "同学", affinity: 50, tension: 0, last_event: "", active: true }));
  const alerts = () => screen.queryAllByRole("alert").map((a) => a.textContent);
  beforeEach(() => {
    // Two NPCs, and one person waiting for a name.
    ipc.answers.get_npc_profiles = NPCS;
    ipc.answers.get_pending_npcs_cmd = WAITING.slice(0, 1);
  });

  it("lock the naming form while the name is on its way: nothing typed meanwhile is dropped with it", async () => {
    const named = deferred();
    ipc.answers.promote_pending_npc = named.answer;
    await mount();
    await click(person(0).getByRole("button", { name: P.name }));
    await type(field(0, P.nameField)!, "小林");
    await click(person(0).getByRole("button", { name: P.confirm }));
    expect([P.nameField, P.roleField, P.personalityField].map((l) => usable(field(0, l)!))).toEqual([false, false, false]);
    await click(person(0).getByRole("button", { name: P.cancel }));
    expect(field(0, P.nameField)!.value).toBe("小林");

    await act(async () => named.resolve(null));
    await settle();
    expect(person(0).queryByRole("textbox")).toBeNull();
    expect(ipc.argsOf("promote_pending_npc")).toHaveLength(1);
  });

  it("say that the lists could not be read, not that there are no NPCs, and read them again on 重试", async () => {
    ipc.answers.get_npc_profiles = fail("数据库忙");
    ipc.answers.get_pending_npcs_cmd = [];
    await mount();
    expect(screen.queryByText(P.empty)).toBeNull();
    expect(screen.getByTestId("read-failed").textContent).toContain("数据库忙");

    ipc.answers.get_npc_profiles = NPCS;
    await click(screen.getByRole("button", { name: T.common.retry }));
    expect(screen.queryByTestId("read-failed")).toBeNull();
    expect(screen.getAllByTestId("npc-card")).toHaveLength(2);
  });

  it("say a failed 忽略", async () => {
    ipc.answers.dismiss_pending_npc = fail("数据库忙");
    await mount();
    await click(person(0).getByRole("button", { name: P.ignore }));
    expect(alerts()).toEqual([`${P.dismissFailed}数据库忙`]);
    expect(screen.getByTestId("npc-pending")).toBeTruthy();
  });
});
