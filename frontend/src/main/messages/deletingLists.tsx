// The lists of the messages app that the user deletes from, for the table of
// every such list (layers/deletes.test.tsx): 通讯录's OCs, deleted through 管理
// and its dialog, and the groups of 消息's list, dissolved from their chat's
// settings. Each is mounted as the page mounts the app, on the fake clock. Their
// hosts, controls and mount serve the table of lists drawn anew (redrawnLists.tsx).
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import "../../test/jsdom";
import type { DeletingListCase } from "../../test/deletingList";
import { installFakeIpc, type Answer } from "../../test/fakeIpc";
import { RemountedApp } from "../../test/redrawnList";
import { usable } from "../../test/userInput";
import type { OcRegistryEntry } from "../hooks/useOcRegistry";
import { T } from "../texts";
import { GROUP, installGroupIpc } from "./groupFixture";
import { MessagesApp } from "./MessagesApp";

const C = T.contacts;
const G = T.group;

/** Lets the fake clock run `ms` on (a drawer's slide, a screen's), and what it set off settle. */
export const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
/** Long enough for every slide and hand-over of these screens to end. */
export const SLIDES_MS = 1000;

/**
 * Puts the focus on `el`, as Tab does, and presses Enter there as the browser
 * takes it (test/userInput's key, on the fake clock): a button is pressed at once.
 */
export async function enterOn(el: HTMLElement) {
  act(() => el.focus());
  await act(async () => {
    if (fireEvent.keyDown(el, { key: "Enter" }) && el instanceof HTMLButtonElement && usable(el)) fireEvent.click(el);
    fireEvent.keyUp(el, { key: "Enter" });
  });
  await tick();
}

/** Mounts the messages app as the page does, put up anew for each newly active OC. */
export function mountMessages(initialTab: "messages" | "contacts") {
  render(<RemountedApp app={(close) => <MessagesApp onClose={close} initialTab={initialTab} />} />);
  return tick();
}

/**
 * 通讯录's OCs: 阿五 and 陈六 of 世界A, listed under its heading and its 改世界名,
 * then 李四 of no world, so that the card after 陈六, and the one before 李四,
 * is in another world group. (Groups go in the order of their first OC's name:
 * these names keep it whichever OC goes.)
 */
export const CONTACTS: OcRegistryEntry[] = [
  { oc_id: "oc-1", display_name: "阿五", world_id: "w-a" },
  { oc_id: "oc-2", display_name: "陈六", world_id: "w-a" },
  { oc_id: "oc-3", display_name: "李四", world_id: null },
];

/** The host of 通讯录, listing the OCs `ocs()` gives, with `more` answers over its own. */
export const installContactsIpc = (ocs: () => OcRegistryEntry[], more: Record<string, Answer> = {}) =>
  installFakeIpc({
    get_oc_persona: { user_id: "oc-1", oc_name: "阿五", core_personality: "calm" },
    sync_conversation: { delivered: 0, queue_pending: false, scheduled_at: null, unread: 0 },
    list_conversations: [],
    list_groups: [],
    list_group_unread: [],
    list_pending_suggestions: [],
    list_ocs: () => ocs(),
    list_worlds: [
      { world_id: "w-a", name: "世界A", shared_setting: "" },
      { world_id: "w-b", name: "世界B", shared_setting: "" },
    ],
    list_npc_contacts: [],
    get_pending_npcs_cmd: [],
    ...more,
  });

/** 管理 of the OC card listed at `index`. */
export const contactControl = (index: number) => {
  const card = screen.queryAllByTestId("oc-card")[index];
  return card ? within(card).getByRole("button", { name: C.manage }) : null;
};

export const contactNames = () => screen.queryAllByTestId("oc-name").map((n) => n.textContent ?? "");

/** 通讯录's OCs, each deleted through its 管理 and the dialog. */
function contactsCase(): DeletingListCase {
  let ocs: OcRegistryEntry[] = [];
  return {
    name: "通讯录's OCs, deleted by 管理 → 删除 → 删除",
    async setUp(count) {
      vi.useFakeTimers();
      ocs = CONTACTS.slice(0, count);
      installContactsIpc(() => ocs, { delete_oc: ({ ocId }) => void (ocs = ocs.filter((o) => o.oc_id !== ocId)) });
      await mountMessages("contacts");
    },
    async remove(index) {
      await enterOn(contactControl(index)!);
      await enterOn(within(screen.getByRole("menu")).getByRole("menuitem", { name: C.delete }));
      await enterOn(within(screen.getByRole("alertdialog")).getByRole("button", { name: C.delete }));
      await tick(SLIDES_MS);
    },
    listed: contactNames,
    control: contactControl,
    home: () => screen.queryByTestId("oc-list"),
    tearDown: () => void vi.useRealTimers(),
  };
}

/** Three groups of 消息's list; no OC has a conversation, so the group rows are all the list holds. */
export const GROUPS: (typeof GROUP)[] = ["周末局", "读书会", "夜跑团"].map((name, i) => ({ ...GROUP, group_id: `g${i + 1}`, name }));

/** The group row listed at `index`: the row is its own control. */
export const groupControl = (index: number) => screen.queryAllByTestId("group-row")[index] ?? null;

export const groupNames = () => screen.queryAllByTestId("group-row").map((r) => r.getAttribute("aria-label") ?? "");

/** The groups of 消息's list, each opened from its row and dissolved by 打开群设置 → 解散群聊 → 解散. */
function groupsCase(): DeletingListCase {
  let groups: (typeof GROUP)[] = [];
  return {
    name: "消息's groups, dissolved by 打开群设置 → 解散群聊 → 解散",
    async setUp(count) {
      vi.useFakeTimers();
      groups = GROUPS.slice(0, count);
      installGroupIpc({
        list_groups: () => groups,
        delete_group: ({ groupId }) => void (groups = groups.filter((g) => g.group_id !== groupId)),
      });
      await mountMessages("messages");
    },
    async remove(index) {
      await enterOn(groupControl(index)!);
      await tick(SLIDES_MS);
      await enterOn(screen.getByRole("button", { name: G.chat.settings }));
      await tick(SLIDES_MS);
      await enterOn(within(screen.getByRole("dialog", { name: G.drawer.title })).getByRole("button", { name: G.drawer.dissolve }));
      await tick(SLIDES_MS);
      await enterOn(within(screen.getByRole("alertdialog")).getByRole("button", { name: G.drawer.dissolveConfirm }));
      await tick(SLIDES_MS);
    },
    listed: groupNames,
    control: groupControl,
    home: () => screen.queryByTestId("conversation-list"),
    tearDown: () => void vi.useRealTimers(),
  };
}

export const messagesDeletingLists: DeletingListCase[] = [contactsCase(), groupsCase()];
