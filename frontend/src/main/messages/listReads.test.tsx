// @vitest-environment jsdom
// The messages app's lists when their read fails: each says so where it goes,
// with 重试, and never shows itself as empty ("no OC", "nobody yet"); 重试 reads
// it again. A later read that fails keeps what was read before shown. So do a
// group chat's messages, 群设置's members and the OCs' names, never shown as a
// chat nobody spoke in, a group of the user alone or raw ids; a line sent while
// the messages cannot be read shows where it went: greyed on its way, then as stored.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { LayerStackProvider } from "../layers/Layer";
import { fill, T } from "../texts";
import { endGroupDrafts, installGroupIpc, OCS, userLine } from "./groupFixture";
import { MessagesApp } from "./MessagesApp";
import type { Tab } from "./BottomTabs";
import { GROUP_POLL_MS } from "./useGroupChat";

const CONVERSATION = { oc_id: "a", display_name: "Mio", last_message: "早", last_ts: null, unread: 0, queue_pending: false };
const NPC = { id: "n1", npc_name: "白", personality: "", role: "同门", world_context: "", affinity: 50, tension: 0, last_event: "", active: true, oc_id: "a", oc_name: "Mio", world_id: "w1", world_name: "青岚" };
const WORLDS = [{ world_id: "w1", name: "青岚", shared_setting: "" }];

let ipc: FakeIpc;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  ipc = installGroupIpc({ list_conversations: [CONVERSATION], list_worlds: WORLDS, list_npc_contacts: [NPC] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeFakeIpc();
  endGroupDrafts();
});

const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
/** The page, or the part of it `on` finds (a screen over the list, a drawer). */
const scope = (on?: () => HTMLElement) => (on ? within(on()) : screen);
const click = async (name: string, on?: () => HTMLElement) => {
  fireEvent.click(scope(on).getByRole("button", { name }));
  await tick();
};
async function open(tab: Tab) {
  render(
    <LayerStackProvider>
      <MessagesApp onClose={() => {}} initialTab={tab} />
    </LayerStackProvider>,
  );
  await tick();
}
const count = (testId: string) => () => screen.queryAllByTestId(testId).length;
const alerts = (on?: () => HTMLElement) => scope(on).queryAllByRole("alert").map((a) => a.textContent);
const REFUSED = `${T.common.readFailed}数据库错误${T.common.retry}`;

/** Each list: the command it reads, where it shows (a screen over the list: `on`), what it says when empty, and how many rows it shows when read. */
const LISTS = [
  { list: "the conversation list", command: "list_conversations", tab: "messages" as Tab, reach: async () => {}, empty: T.list.empty, rows: count("conversation-row"), read: 1 },
  { list: "the group list", command: "list_groups", tab: "messages" as Tab, reach: async () => {}, empty: null, rows: count("group-row"), read: 1 },
  { list: "the OCs a group is made of", command: "list_ocs", tab: "messages" as Tab, reach: () => click(T.list.newGroup), on: () => screen.getByTestId("group-create"), empty: T.group.create.noOcs, rows: () => screen.queryAllByRole("checkbox").length, read: OCS.length },
  { list: "通讯录's OCs", command: "list_ocs", tab: "contacts" as Tab, reach: async () => {}, empty: null, rows: count("oc-card"), read: OCS.length },
  { list: "通讯录's worlds, by which its OCs are grouped", command: "list_worlds", tab: "contacts" as Tab, reach: async () => {}, empty: T.contacts.noWorld, rows: count("oc-card"), read: OCS.length },
  { list: "通讯录's NPCs", command: "list_npc_contacts", tab: "contacts" as Tab, reach: async () => {}, empty: T.contacts.empty, rows: count("npc-row"), read: 1 },
];

describe.each(LISTS)("$list", ({ command, tab, reach, on, empty, rows, read }) => {
  it("refused, says so where it goes, with 重试, and not as empty; 重试 shows it", async () => {
    let refused = true;
    const answer = ipc.answers[command];
    ipc.answers[command] = (args) => (refused ? Promise.reject("数据库错误") : typeof answer === "function" ? answer(args) : answer);
    await open(tab);
    await reach();
    expect([alerts(on), empty === null ? null : screen.queryByText(empty), rows()]).toEqual([[REFUSED], null, 0]);
    refused = false;
    await click(T.common.retry, on);
    expect([alerts(on), rows()]).toEqual([[], read]);
  });
});

describe("a group's unread count refused", () => {
  it("shows the groups without badges, and says nothing of it", async () => {
    ipc.answers.list_group_unread = () => Promise.reject("数据库错误");
    await open("messages");
    expect([alerts(), count("group-row")(), count("unread-badge")()]).toEqual([[], 1, 0]);
  });
});

describe("a later read of the conversation list refused", () => {
  it("keeps the list read before and says so", async () => {
    await open("messages");
    ipc.answers.list_conversations = () => Promise.reject("数据库错误");
    ipc.emit("queue-settled", { user_id: "a" });
    await tick();
    expect([alerts(), count("conversation-row")()]).toEqual([[REFUSED], 1]);
  });
});

const G = T.group;
/** `command` refused while `refused()` holds; else answered as the fixture answers it, or with `answer`. */
function refuseWhile(command: string, refused: () => boolean, answer = ipc.answers[command]) {
  ipc.answers[command] = (args) => (refused() ? Promise.reject("数据库错误") : typeof answer === "function" ? answer(args) : answer);
}
const openGroup = async () => {
  await open("messages");
  await click(fill(G.openGroup, { name: "周末局" }));
};
const chat = () => screen.getByTestId("group-chat");
const drawer = () => screen.getByRole("dialog", { name: G.drawer.title });
const bubbles = (testId: string) => screen.queryAllByTestId(testId).map((b) => b.textContent);
/** A line of Mio's stored in the group. */
const ocLine = (id: number, content: string) => ({ id, author_type: "oc", author_id: "a", content, timestamp: "2026-01-01 10:00:00" });

describe("a group chat whose messages are refused", () => {
  it("says so where they go, with 重试, not as a chat nobody spoke in; polls leave it said; 重试 shows them and marks them read", async () => {
    let refused = true;
    refuseWhile("get_group_messages", () => refused, [ocLine(1, "早")]);
    await openGroup();
    const asked = ipc.argsOf("get_group_messages").length;
    await tick(GROUP_POLL_MS * 2);
    expect([alerts(chat), within(chat()).queryByText(G.chat.empty), ipc.argsOf("get_group_messages").length - asked, ipc.argsOf("mark_group_read")]).toEqual([[REFUSED], null, 0, []]);
    refused = false;
    await click(T.common.retry, chat);
    expect([alerts(chat), bubbles("group-bubble-oc").length, ipc.argsOf("mark_group_read")]).toEqual([[], 1, [{ groupId: "g1" }]]);
  });

  it("shows a line sent meanwhile greyed on its way, then as stored though the list is still refused, and once when a read shows the list", async () => {
    let refused = true;
    const stored: string[] = [];
    refuseWhile("get_group_messages", () => refused, () => stored.map((c, i) => userLine(i + 1, c)));
    const send = deferred();
    ipc.answers.send_group_message = ({ content }) => send.promise.then(() => void stored.push(content));
    await openGroup();
    fireEvent.change(within(chat()).getByPlaceholderText(G.chat.placeholder), { target: { value: "在吗" } });
    fireEvent.keyDown(within(chat()).getByPlaceholderText(G.chat.placeholder), { key: "Enter" });
    await tick();
    expect([bubbles("group-bubble-pending"), bubbles("group-bubble-user"), alerts(chat)]).toEqual([["在吗"], [], [REFUSED]]);
    await act(async () => send.resolve(null));
    await tick();
    expect([bubbles("group-bubble-pending"), bubbles("group-bubble-user"), alerts(chat), within(chat()).queryByText(G.chat.empty)]).toEqual([[], ["在吗"], [REFUSED], null]);
    refused = false;
    await click(T.common.retry, chat);
    expect([bubbles("group-bubble-user"), alerts(chat)]).toEqual([["在吗"], []]);
  });

  it("lists a line refused meanwhile under the box with why; its 放回 takes it into the box", async () => {
    refuseWhile("get_group_messages", () => true);
    ipc.answers.send_group_message = () => Promise.reject("磁盘已满");
    await openGroup();
    const box = within(chat()).getByPlaceholderText(G.chat.placeholder) as HTMLInputElement;
    fireEvent.change(box, { target: { value: "在吗" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await tick();
    const waiting = () => within(chat()).queryAllByTestId("given-back-item").map((i) => i.textContent);
    expect([box.value, waiting(), bubbles("group-bubble-user"), alerts(chat)]).toEqual(["", ["在吗"], [], [REFUSED, T.common.sendFailed + "磁盘已满"]]);
    await click(T.common.putBack + T.common.colon + "在吗", chat);
    expect([box.value, waiting()]).toEqual(["在吗", []]);
  });

  it("refused after it was read, keeps the messages shown and says nothing", async () => {
    let refused = false;
    refuseWhile("get_group_messages", () => refused, [ocLine(1, "早")]);
    await openGroup();
    refused = true;
    await tick(GROUP_POLL_MS);
    expect([bubbles("group-bubble-oc").length, alerts(chat)]).toEqual([1, []]);
  });
});

describe("群设置's members refused", () => {
  const members = () => within(drawer()).queryAllByText(/^(你|Mio|Ren)$/).map((m) => m.textContent);

  it("by the group list and by the drawer, says so where they go, not as the user alone; 重试 shows them", async () => {
    let refused = true;
    refuseWhile("list_group_members", () => refused);
    await openGroup();
    await click(G.chat.settings);
    expect([alerts(drawer), members(), within(drawer()).queryByText(fill(G.drawer.members, { n: 1 }))]).toEqual([[REFUSED], [], null]);
    refused = false;
    await click(T.common.retry, drawer);
    expect([alerts(drawer), members(), within(drawer()).queryByText(fill(G.drawer.members, { n: 3 })) !== null]).toEqual([[], ["你", "Mio", "Ren"], true]);
  });

  it("by the drawer alone, shows those the group list read and says nothing", async () => {
    await openGroup();
    refuseWhile("list_group_members", () => true);
    await click(G.chat.settings);
    expect([alerts(drawer), members()]).toEqual([[], ["你", "Mio", "Ren"]]);
  });
});

describe("a group's members in the group list", () => {
  const row = () => screen.getByRole("button", { name: fill(G.openGroup, { name: "周末局" }) });

  it("refused, the row says they could not be read, not that there are none", async () => {
    refuseWhile("list_group_members", () => true);
    await open("messages");
    expect(row().textContent).toContain(G.membersUnread);
    expect(row().textContent).not.toContain(G.noMembers);
  });

  it("with the OCs' names refused, are never shown as ids: the row, the chat's authors and 群设置 say the names could not be read; 重试 shows them", async () => {
    let refused = true;
    refuseWhile("list_ocs", () => refused);
    ipc.answers.get_group_messages = [ocLine(1, "早")];
    await open("messages");
    expect([row().textContent!.includes(G.youAnd + fill(G.namesUnread, { n: 2 })), alerts()]).toEqual([true, [REFUSED]]);
    await click(fill(G.openGroup, { name: "周末局" }));
    await click(G.chat.settings);
    expect([within(chat()).getByTestId("group-author").textContent, within(drawer()).queryAllByText(G.nameUnread).length, within(drawer()).queryByText(/^[ab]$/)]).toEqual([G.nameUnread, 2, null]);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await click(G.chat.back);
    await tick(600);
    refused = false;
    await click(T.common.retry);
    expect([row().textContent!.includes(G.youAnd + "Mio" + G.joiner + "Ren"), alerts()]).toEqual([true, []]);
  });
});
