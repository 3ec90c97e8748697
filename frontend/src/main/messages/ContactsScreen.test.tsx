// @vitest-environment jsdom
// 通讯录: its OCs by world, their 管理 menu and world dialogs, and its NPCs. While
// a world dialog's change is late or refused, the field is what is saved, and a
// refusal is said in the dialog that asked.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../test/jsdom";
import { deferred, fail, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { click, settle, type, usable } from "../../test/userInput";
import type { OcRegistryEntry } from "../hooks/useOcRegistry";
import { endDraft } from "../layers/drafts";
import { LayerStackProvider } from "../layers/Layer";
import { fill, T } from "../texts";
import { draftText, newForm, NEW_WORLD } from "../oc/persona";
import { ContactsScreen } from "./ContactsScreen";
import type { NpcContact } from "./contacts";

const C = T.contacts;
let ipc: FakeIpc;
let ocs: OcRegistryEntry[];

const oc = (oc_id: string, display_name: string, world_id: string | null): OcRegistryEntry => ({ oc_id, display_name, world_id });
const npc = (npc_name: string, over: Partial<NpcContact> = {}): NpcContact => ({
  id: `npc-${npc_name}`, npc_name, personality: "", role: "同桌", world_context: "", affinity: 50, tension: 0, last_event: "", active: true,
  oc_id: "oc-1", oc_name: "张三", world_id: "w-a", world_name: "世界A", ...over,
});

beforeEach(() => {
  ocs = [oc("oc-1", "张三", "w-a"), oc("oc-2", "李四", null), oc("oc-3", "阿五", "w-a")];
  ipc = installFakeIpc({
    list_ocs: () => ocs,
    list_worlds: [{ world_id: "w-a", name: "世界A", shared_setting: "" }, { world_id: "w-b", name: "世界B", shared_setting: "" }],
    list_npc_contacts: [],
    get_pending_npcs_cmd: [],
  });
});

afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.restoreAllMocks();
  endDraft("contacts:rename-world");
  for (const w of ["w-a", "w-b"]) endDraft(`world-name:${w}`);
});

async function mount(onClose = () => {}) {
  render(
    <LayerStackProvider>
      <ContactsScreen onClose={onClose} />
    </LayerStackProvider>,
  );
  await settle();
}

const groupTexts = () =>
  screen.getAllByTestId("oc-group").map((g) => [g.querySelector(".j-label")?.textContent ?? "", ...within(g).getAllByTestId("oc-name").map((n) => n.textContent)]);

const manageButton = (name: string) => {
  const card = screen.getAllByTestId("oc-card").find((c) => c.textContent?.includes(name))!;
  return within(card).getByRole("button", { name: C.manage });
};

const dialog = () => screen.getByRole("alertdialog");

async function openMenu(name: string) {
  const toggle = manageButton(name);
  toggle.focus();
  fireEvent.click(toggle);
  await settle();
  return screen.getByRole("menu");
}

describe("the OC list", () => {
  it("groups by world in pinyin order; only a real world's heading can be renamed", async () => {
    await mount();
    expect(groupTexts()).toEqual([["世界A", "阿五", "张三"], ["未分类", "李四"]]);
    expect(screen.getAllByRole("button", { name: C.renameWorld })).toHaveLength(1);
  });

  it("shows no headings when every OC is in one world", async () => {
    ocs = [oc("oc-1", "张三", "w-a"), oc("oc-3", "阿五", "w-a")];
    await mount();
    expect(groupTexts()).toEqual([["", "阿五", "张三"]]);
    expect(screen.queryByRole("button", { name: C.renameWorld })).toBeNull();
  });

  it("opens the 管理 menu with the focus on its first item", async () => {
    await mount();
    const menu = await openMenu("李四");
    expect(document.activeElement).toBe(within(menu).getAllByRole("menuitem")[0]);
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document.activeElement!, { key: "Escape" })],
    ["a press outside it", () => fireEvent.pointerDown(screen.getByRole("heading", { name: C.title }))],
    ["its ⋯ again", () => {
      fireEvent.pointerDown(manageButton("李四"));
      fireEvent.click(manageButton("李四"));
    }],
  ])("closes the 管理 menu alone on %s and gives the focus back to ⋯", async (_, close) => {
    const onClose = vi.fn();
    await mount(onClose);
    await openMenu("李四");
    await act(async () => close());
    await settle();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(screen.getByTestId("contacts-screen")).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(manageButton("李四"));
  });

  it("deletes the last OC and tells the page that none is left", async () => {
    ocs = [oc("oc-1", "张三", null)];
    const allGone = vi.fn();
    window.addEventListener("mirelo:all-ocs-deleted", allGone);
    await mount();
    fireEvent.click(within(await openMenu("张三")).getByRole("menuitem", { name: C.delete }));
    const dialog = screen.getByRole("alertdialog");
    expect(within(dialog).getByText(fill(C.deleteTitle, { name: "张三" }))).toBeTruthy();
    expect(within(dialog).getByText(C.deleteMessage)).toBeTruthy();
    ipc.answers.delete_oc = () => {
      ocs = [];
      return null;
    };
    fireEvent.click(within(dialog).getByRole("button", { name: C.delete }));
    await settle();
    window.removeEventListener("mirelo:all-ocs-deleted", allGone);
    expect(ipc.argsOf("delete_oc")).toEqual([{ ocId: "oc-1" }]);
    expect(allGone).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("closes the dialog of a failed deletion and keeps the OC", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await mount();
    fireEvent.click(within(await openMenu("李四")).getByRole("menuitem", { name: C.delete }));
    ipc.answers.delete_oc = fail("数据库被锁");
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: C.delete }));
    await settle();
    expect(error).toHaveBeenCalledWith(C.logDeleteOc, "数据库被锁");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(groupTexts()).toEqual([["世界A", "阿五", "张三"], ["未分类", "李四"]]);
  });

  it("renames a world with the text as typed; a failure leaves the dialog open and says why", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: C.renameWorld }));
    const dialog = screen.getByRole("alertdialog");
    const field = within(dialog).getByPlaceholderText(C.worldPlaceholder) as HTMLInputElement;
    const save = within(dialog).getByRole("button", { name: C.save }) as HTMLButtonElement;
    expect([field.value, field.maxLength]).toEqual(["世界A", 50]);
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "  " } });
    expect(save.disabled).toBe(true);
    fireEvent.change(field, { target: { value: " 新世界 " } });
    ipc.answers.rename_world = fail("名字重复");
    fireEvent.click(save);
    await settle();
    expect(within(screen.getByRole("alertdialog")).getByRole("alert").textContent).toBe(C.renameFailed + "名字重复");
    ipc.answers.rename_world = null;
    fireEvent.click(save);
    await settle();
    expect(ipc.argsOf("rename_world")).toEqual([{ worldId: "w-a", name: " 新世界 " }, { worldId: "w-a", name: " 新世界 " }]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it.each<[string, string, KeyboardEventInit & { keyCode?: number }, boolean]>([
    ["saves the name as typed, as 保存 does", " 新世界 ", { key: "Enter" }, true],
    ["that picks an input method's word saves nothing", " 新世界 ", { key: "Enter", isComposing: true }, false],
    ["that picks a word, told by its key code, saves nothing", " 新世界 ", { key: "Enter", keyCode: 229 }, false],
    ["with a blank name saves nothing, as 保存 is off", "  ", { key: "Enter" }, false],
  ])("Enter in the rename dialog's field %s", async (_case, typed, key, saves) => {
    await mount();
    const opener = screen.getByRole("button", { name: C.renameWorld });
    opener.focus();
    fireEvent.click(opener);
    await settle();
    const field = within(screen.getByRole("alertdialog")).getByPlaceholderText(C.worldPlaceholder) as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });
    await act(async () => void fireEvent.keyDown(field, key));
    await settle();
    expect(ipc.argsOf("rename_world")).toEqual(saves ? [{ worldId: "w-a", name: typed }] : []);
    expect(screen.queryByRole("alertdialog") === null).toBe(saves);
    // Saved, the dialog gives the focus back to the button that opened it.
    if (saves) expect(document.activeElement).toBe(opener);
    else expect(field.value).toBe(typed);
  });

  it.each([
    ["the name as it stands", "cancels it", null, false],
    ["a typed name", "leaves it open with the name", "新世界", true],
  ])("with %s, a click beside the rename dialog %s", async (_case, _outcome, typed, stays) => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: C.renameWorld }));
    await settle();
    const field = within(screen.getByRole("alertdialog")).getByPlaceholderText(C.worldPlaceholder) as HTMLInputElement;
    if (typed !== null) fireEvent.change(field, { target: { value: typed } });
    fireEvent.click(document.querySelector(".j-alert-overlay")!);
    await settle();
    expect(screen.queryByRole("alertdialog") !== null).toBe(stays);
    if (stays) expect(field.value).toBe(typed);
    expect(ipc.argsOf("rename_world")).toEqual([]);
  });

  it("a typed world name comes back with its dialog after the screen was taken down; only 取消 drops it", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: C.renameWorld }));
    await settle();
    fireEvent.change(within(screen.getByRole("alertdialog")).getByPlaceholderText(C.worldPlaceholder), { target: { value: "远方" } });
    cleanup();
    await mount();
    const field = () => within(screen.getByRole("alertdialog")).getByPlaceholderText(C.worldPlaceholder) as HTMLInputElement;
    expect(field().value).toBe("远方");
    // Brought back, the name is no longer typed since the field took the focus: the dialog still holds it.
    fireEvent.keyDown(field(), { key: "Escape" });
    fireEvent.click(document.querySelector(".j-alert-overlay")!);
    await settle();
    expect(field().value).toBe("远方");
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: T.common.cancel }));
    await settle();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: C.renameWorld }));
    await settle();
    expect(field().value).toBe("世界A");
    expect(ipc.argsOf("rename_world")).toEqual([]);
  });

  it("moves an OC once another world is chosen", async () => {
    await mount();
    fireEvent.click(within(await openMenu("张三")).getByRole("menuitem", { name: C.moveWorld }));
    const dialog = screen.getByRole("alertdialog");
    expect(within(dialog).getByText(fill(C.moveTitle, { display_name: "张三" }))).toBeTruthy();
    const move = within(dialog).getByRole("button", { name: C.move }) as HTMLButtonElement;
    expect(within(dialog).getByRole("option", { name: `世界A${C.current}` })).toBeTruthy();
    expect(move.disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole("option", { name: "世界B" }));
    expect(move.disabled).toBe(false);
    fireEvent.click(move);
    await settle();
    expect(ipc.argsOf("set_oc_world")).toEqual([{ ocId: "oc-1", worldId: "w-b" }]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});

describe("the NPC list", () => {
  it("shows the empty page with no NPCs and nobody pending, and the pending count otherwise", async () => {
    await mount();
    expect(screen.getByTestId("npc-empty").textContent).toBe(C.empty);
    cleanup();
    ipc.answers.get_pending_npcs_cmd = [{ id: 1, descriptor: "戴眼镜的同学", appearance_count: 2 }, { id: 2, descriptor: "邻居", appearance_count: 1 }];
    await mount();
    expect(screen.queryByTestId("npc-empty")).toBeNull();
    expect(screen.getByTestId("pending-npcs").textContent).toBe(`${C.pending}2`);
  });

  it("heads world groups only when there are several, and shows affinity as cups", async () => {
    ipc.answers.list_npc_contacts = [npc("阿杰", { affinity: 59 }), npc("白露", { affinity: 100, world_id: null, world_name: null, oc_id: "oc-2", oc_name: "李四" })];
    await mount();
    expect(screen.getAllByLabelText(/^世界分组：/).map((h) => h.getAttribute("aria-label"))).toEqual([
      fill(C.worldGroup, { name: "世界A" }),
      fill(C.worldGroup, { name: C.noWorld }),
    ]);
    const cups = (name: string) => screen.getByRole("button", { name: fill(C.viewNpc, { npc_name: name }) }).querySelectorAll("[data-testid=npc-cups] svg").length;
    expect([cups("阿杰"), cups("白露")]).toEqual([2, 5]);
    cleanup();
    ipc.answers.list_npc_contacts = [npc("阿杰")];
    await mount();
    expect(screen.queryAllByLabelText(/^世界分组：/)).toHaveLength(0);
  });

  it("opens an NPC's detail and closes it", async () => {
    ipc.answers.list_npc_contacts = [npc("阿杰", { affinity: 72, tension: 15, personality: "话多", world_context: "", last_event: "一起去看了海", role: "" })];
    await mount();
    fireEvent.click(screen.getByRole("button", { name: fill(C.viewNpc, { npc_name: "阿杰" }) }));
    const detail = screen.getByTestId("npc-detail");
    expect(within(detail).getByText(C.npc)).toBeTruthy();
    expect(within(detail).getByRole("meter", { name: C.affinity }).getAttribute("aria-valuenow")).toBe("72");
    expect(within(detail).getByText(fill(C.score, { value: 15 }))).toBeTruthy();
    expect(within(detail).getByText("话多")).toBeTruthy();
    expect(within(detail).queryByText(C.worldContext)).toBeNull();
    expect(within(detail).getByText(C.lastEvent)).toBeTruthy();
    fireEvent.click(within(detail).getByRole("button", { name: C.closeNpc }));
    await act(async () => void (await new Promise((r) => setTimeout(r, 600))));
    expect(screen.queryByTestId("npc-detail")).toBeNull();
  });
});

describe("新建 OC", () => {
  it("made, and the host would not make her the active OC: the form says she was made; pressed again it makes no second OC, and 取消 leaves her in the list", async () => {
    ipc.answers.load_oc_draft = draftText({ form: { ...newForm(), oc_name: "小七", core_personality: "calm", daily_schedule: '{"08:00":{"location":"","activity":"up"}}' }, worldChoice: NEW_WORLD, sharedEdits: {}, schedulePaste: "", npcPaste: "" });
    ipc.answers.create_oc = () => {
      ocs = [...ocs, oc("oc-7", "小七", null)];
      return "oc-7";
    };
    ipc.answers.switch_active_oc = fail("database is locked");
    await mount();
    await click(screen.getByRole("button", { name: C.newOc }));
    await click(screen.getByRole("button", { name: T.setup.draftContinue }));
    const setup = within(screen.getByTestId("oc-setup"));
    await click(setup.getByRole("button", { name: T.setup.create }));
    const made = fill(T.setup.createdNotActive, { name: "小七", reason: "database is locked" });
    expect(setup.getByRole("status").textContent).toBe(made);
    await click(setup.getByRole("button", { name: T.setup.retrySwitch }));
    expect([setup.getByRole("status").textContent, ipc.argsOf("create_oc").length, ipc.argsOf("switch_active_oc").length]).toEqual([made, 1, 2]);

    await click(setup.getByRole("button", { name: T.common.cancel }));
    expect(screen.queryByTestId("oc-setup")).toBeNull();
    expect(groupTexts()).toEqual([["世界A", "阿五", "张三"], ["未分类", "李四", "小七"]]);
  });
});

describe("a world's new name", () => {
  const field = () => within(dialog()).getByPlaceholderText(C.worldPlaceholder) as HTMLInputElement;

  it("takes no input while it is saved; refused, it stays in the field and the dialog says why until asked again", async () => {
    await mount();
    await click(screen.getByRole("button", { name: C.renameWorld }));
    await type(field(), "远方");
    const saved = deferred();
    ipc.answers.rename_world = saved.answer;
    await click(within(dialog()).getByRole("button", { name: C.save }));
    expect(usable(field())).toBe(false);
    await type(field(), "远方的海");
    await act(async () => saved.reject("名字重复"));
    await settle();
    expect([field().value, usable(field())]).toEqual(["远方", true]);
    expect(within(dialog()).getByRole("alert").textContent).toBe(C.renameFailed + "名字重复");

    const again = deferred();
    ipc.answers.rename_world = again.answer;
    await type(field(), "远方的海");
    await click(within(dialog()).getByRole("button", { name: C.save }));
    expect(within(dialog()).queryByRole("alert")).toBeNull();
    await act(async () => again.resolve(null));
    await settle();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(ipc.argsOf("rename_world").map((a) => a.name)).toEqual(["远方", "远方的海"]);
  });
});

describe("an OC's move to another world", () => {
  it("refused, keeps its dialog open with the choice and says why", async () => {
    await mount();
    await click(manageButton("张三"));
    await click(screen.getByRole("menuitem", { name: C.moveWorld }));
    await click(within(dialog()).getByRole("option", { name: "世界B" }));
    ipc.answers.set_oc_world = fail("数据库被锁");
    await click(within(dialog()).getByRole("button", { name: C.move }));
    expect(within(dialog()).getByRole("alert").textContent).toBe(C.moveFailed + "数据库被锁");
    expect(within(dialog()).getByRole("option", { name: "世界B" }).getAttribute("aria-selected")).toBe("true");
    await click(within(dialog()).getByRole("button", { name: T.common.cancel }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});
