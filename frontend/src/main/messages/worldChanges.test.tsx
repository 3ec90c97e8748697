// @vitest-environment jsdom
// 通讯录's world dialogs while their change is late or refused: the field is
// what is saved, and a refusal is said in the dialog that asked.
import { act, cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deferred, fail, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { click, settle, type, usable } from "../../test/userInput";
import { endDraft } from "../layers/drafts";
import { LayerStackProvider } from "../layers/Layer";
import { T } from "../texts";
import { ContactsScreen } from "./ContactsScreen";

const C = T.contacts;
let ipc: FakeIpc;

beforeEach(() => {
  ipc = installFakeIpc({
    list_ocs: [
      { oc_id: "oc-1", display_name: "张三", world_id: "w-a" },
      { oc_id: "oc-2", display_name: "李四", world_id: null },
    ],
    list_worlds: [{ world_id: "w-a", name: "世界A", shared_setting: "" }, { world_id: "w-b", name: "世界B", shared_setting: "" }],
    list_npc_contacts: [],
    get_pending_npcs_cmd: [],
  });
});

afterEach(() => {
  cleanup();
  removeFakeIpc();
  endDraft("contacts:rename-world");
  endDraft("world-name:w-a");
});

async function mount() {
  render(
    <LayerStackProvider>
      <ContactsScreen onClose={() => {}} />
    </LayerStackProvider>,
  );
  await settle();
}

const dialog = () => screen.getByRole("alertdialog");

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
    const card = screen.getAllByTestId("oc-card").find((c) => c.textContent?.includes("张三"))!;
    await click(within(card).getByRole("button", { name: C.manage }));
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
