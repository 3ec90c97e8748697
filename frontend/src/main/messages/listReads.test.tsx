// @vitest-environment jsdom
// The messages app's lists when their read fails: each says so where it goes,
// with 重试, and never shows itself as empty ("no OC", "nobody yet"); 重试 reads
// it again. A later read that fails keeps what was read before shown.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { LayerStackProvider } from "../layers/Layer";
import { T } from "../texts";
import { endGroupDrafts, installGroupIpc, OCS } from "./groupFixture";
import { MessagesApp } from "./MessagesApp";
import type { Tab } from "./BottomTabs";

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
const click = async (name: string) => {
  fireEvent.click(screen.getByRole("button", { name }));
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
/** The page, or the screen of `testId` over it. */
const scope = (testId?: string) => (testId ? within(screen.getByTestId(testId)) : screen);
const alerts = (testId?: string) => scope(testId).queryAllByRole("alert").map((a) => a.textContent);
const REFUSED = `${T.common.readFailed}数据库错误${T.common.retry}`;

/** Each list: the command it reads, where it shows (a screen over the list: `on`), what it says when empty, and how many rows it shows when read. */
const LISTS = [
  { list: "the conversation list", command: "list_conversations", tab: "messages" as Tab, reach: async () => {}, empty: T.list.empty, rows: count("conversation-row"), read: 1 },
  { list: "the group list", command: "list_groups", tab: "messages" as Tab, reach: async () => {}, empty: null, rows: count("group-row"), read: 1 },
  { list: "the OCs a group is made of", command: "list_ocs", tab: "messages" as Tab, reach: () => click(T.list.newGroup), on: "group-create", empty: T.group.create.noOcs, rows: () => screen.queryAllByRole("checkbox").length, read: OCS.length },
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
    fireEvent.click(scope(on).getByRole("button", { name: T.common.retry }));
    await tick();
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
