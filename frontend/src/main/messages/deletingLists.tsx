// The lists of the messages app that the user deletes from, for the table of
// every such list (layers/deletes.test.tsx): 通讯录's OCs, deleted through 管理
// and its dialog, and the groups of 消息's list, dissolved from their chat's
// settings. Each is mounted as the page mounts the app, on the fake clock.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import "../../test/jsdom";
import type { DeletingListCase } from "../../test/deletingList";
import { installFakeIpc } from "../../test/fakeIpc";
import { usable } from "../../test/userInput";
import type { OcRegistryEntry } from "../hooks/useOcRegistry";
import { LayerStackProvider } from "../layers/Layer";
import { T } from "../texts";
import { GROUP, installGroupIpc } from "./groupFixture";
import { MessagesApp } from "./MessagesApp";

const C = T.contacts;
const G = T.group;

/** Lets the fake clock run `ms` on (a drawer's slide, a screen's), and what it set off settle. */
const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
/** Long enough for every slide and hand-over of these screens to end. */
const SLIDES_MS = 1000;

/**
 * Puts the focus on `el`, as Tab does, and presses Enter there as the browser
 * takes it (test/userInput's key, on the fake clock): a button is pressed at once.
 */
async function enterOn(el: HTMLElement) {
  act(() => el.focus());
  await act(async () => {
    if (fireEvent.keyDown(el, { key: "Enter" }) && el instanceof HTMLButtonElement && usable(el)) fireEvent.click(el);
    fireEvent.keyUp(el, { key: "Enter" });
  });
  await tick();
}

function mountMessages(initialTab: "messages" | "contacts") {
  render(
    <LayerStackProvider>
      <MessagesApp onClose={() => {}} initialTab={initialTab} />
    </LayerStackProvider>,
  );
  return tick();
}

/**
 * 通讯录's OCs: 阿五 and 陈六 of 世界A, listed under its heading and its 改世界名,
 * then 李四 of no world, so that the card after 陈六, and the one before 李四,
 * is in another world group. (Groups go in the order of their first OC's name:
 * these names keep it whichever OC goes.)
 */
function contactsCase(): DeletingListCase {
  const ALL: OcRegistryEntry[] = [
    { oc_id: "oc-1", display_name: "阿五", world_id: "w-a" },
    { oc_id: "oc-2", display_name: "陈六", world_id: "w-a" },
    { oc_id: "oc-3", display_name: "李四", world_id: null },
  ];
  let ocs: OcRegistryEntry[] = [];
  const control = (index: number) => {
    const card = screen.queryAllByTestId("oc-card")[index];
    return card ? within(card).getByRole("button", { name: C.manage }) : null;
  };
  return {
    name: "通讯录's OCs, deleted by 管理 → 删除 → 删除",
    async setUp(count) {
      vi.useFakeTimers();
      ocs = ALL.slice(0, count);
      installFakeIpc({
        get_oc_persona: { user_id: "oc-1", oc_name: "阿五", core_personality: "calm" },
        sync_conversation: { delivered: 0, queue_pending: false, scheduled_at: null, unread: 0 },
        list_conversations: [],
        list_groups: [],
        list_group_unread: [],
        list_pending_suggestions: [],
        list_ocs: () => ocs,
        list_worlds: [
          { world_id: "w-a", name: "世界A", shared_setting: "" },
          { world_id: "w-b", name: "世界B", shared_setting: "" },
        ],
        list_npc_contacts: [],
        get_pending_npcs_cmd: [],
        delete_oc: ({ ocId }) => void (ocs = ocs.filter((o) => o.oc_id !== ocId)),
      });
      await mountMessages("contacts");
    },
    async remove(index) {
      await enterOn(control(index)!);
      await enterOn(within(screen.getByRole("menu")).getByRole("menuitem", { name: C.delete }));
      await enterOn(within(screen.getByRole("alertdialog")).getByRole("button", { name: C.delete }));
      await tick(SLIDES_MS);
    },
    listed: () => screen.queryAllByTestId("oc-name").map((n) => n.textContent ?? ""),
    control,
    home: () => screen.queryByRole("button", { name: C.newOc }),
    tearDown: () => void vi.useRealTimers(),
  };
}

/**
 * The groups of 消息's list, each opened from its row and dissolved by 打开群设置 →
 * 解散群聊 → 解散. No OC has a conversation, so the group rows are all the list holds.
 */
function groupsCase(): DeletingListCase {
  const ALL: (typeof GROUP)[] = ["周末局", "读书会", "夜跑团"].map((name, i) => ({ ...GROUP, group_id: `g${i + 1}`, name }));
  let groups: (typeof GROUP)[] = [];
  const control = (index: number) => screen.queryAllByTestId("group-row")[index] ?? null;
  return {
    name: "消息's groups, dissolved by 打开群设置 → 解散群聊 → 解散",
    async setUp(count) {
      vi.useFakeTimers();
      groups = ALL.slice(0, count);
      installGroupIpc({
        list_groups: () => groups,
        delete_group: ({ groupId }) => void (groups = groups.filter((g) => g.group_id !== groupId)),
      });
      await mountMessages("messages");
    },
    async remove(index) {
      await enterOn(control(index)!);
      await tick(SLIDES_MS);
      await enterOn(screen.getByRole("button", { name: G.chat.settings }));
      await tick(SLIDES_MS);
      await enterOn(within(screen.getByRole("dialog", { name: G.drawer.title })).getByRole("button", { name: G.drawer.dissolve }));
      await tick(SLIDES_MS);
      await enterOn(within(screen.getByRole("alertdialog")).getByRole("button", { name: G.drawer.dissolveConfirm }));
      await tick(SLIDES_MS);
    },
    listed: () => screen.queryAllByTestId("group-row").map((r) => r.getAttribute("aria-label") ?? ""),
    control,
    home: () => screen.queryByRole("button", { name: T.list.newGroup }),
    tearDown: () => void vi.useRealTimers(),
  };
}

export const messagesDeletingLists: DeletingListCase[] = [contactsCase(), groupsCase()];
