// @vitest-environment jsdom
// The group screens when a read is refused: a chat's messages, 群设置's members
// and the OCs' names each say so where they go, with 重试, never as a chat nobody
// spoke in, a group of the user alone or raw ids. A line sent while the messages
// cannot be read shows where it went: greyed on its way, then as stored. A later
// read that fails keeps what was shown.
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { fill, T } from "../texts";
import { endGroupDrafts, installGroupIpc, mountMessages, userLine } from "./groupFixture";
import { GROUP_POLL_MS } from "./useGroupChat";

const G = T.group;
const REFUSED = `${T.common.readFailed}数据库错误${T.common.retry}`;
let ipc: FakeIpc;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  ipc = installGroupIpc();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeFakeIpc();
  endGroupDrafts();
});

/** The page, or a part of it. */
type Scope = Pick<typeof screen, "getByRole" | "queryAllByRole">;
const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const click = async (name: string, on: Scope = screen) => {
  fireEvent.click(on.getByRole("button", { name }));
  await tick();
};
/** `command` refused while `refused()` holds; else answered as the fixture answers it, or with `answer`. */
function refuseWhile(command: string, refused: () => boolean, answer = ipc.answers[command]) {
  ipc.answers[command] = (args) => (refused() ? Promise.reject("数据库错误") : typeof answer === "function" ? answer(args) : answer);
}
const openGroup = async () => {
  await mountMessages(tick);
  await click(fill(G.openGroup, { name: "周末局" }));
};
const chat = () => within(screen.getByTestId("group-chat"));
const alerts = (on: Scope = screen) => on.queryAllByRole("alert").map((a) => a.textContent);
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
    expect([alerts(chat()), chat().queryByText(G.chat.empty), ipc.argsOf("get_group_messages").length - asked, ipc.argsOf("mark_group_read")]).toEqual([[REFUSED], null, 0, []]);
    refused = false;
    await click(T.common.retry, chat());
    expect([alerts(chat()), bubbles("group-bubble-oc").length, ipc.argsOf("mark_group_read")]).toEqual([[], 1, [{ groupId: "g1" }]]);
  });

  it("shows a line sent meanwhile greyed on its way, then as stored though the list is still refused, and once when a read shows the list", async () => {
    let refused = true;
    const stored: string[] = [];
    refuseWhile("get_group_messages", () => refused, () => stored.map((c, i) => userLine(i + 1, c)));
    const send = deferred();
    ipc.answers.send_group_message = ({ content }) => send.promise.then(() => void stored.push(content));
    await openGroup();
    fireEvent.change(chat().getByPlaceholderText(G.chat.placeholder), { target: { value: "在吗" } });
    fireEvent.keyDown(chat().getByPlaceholderText(G.chat.placeholder), { key: "Enter" });
    await tick();
    expect([bubbles("group-bubble-pending"), bubbles("group-bubble-user"), alerts(chat())]).toEqual([["在吗"], [], [REFUSED]]);
    await act(async () => send.resolve(null));
    await tick();
    expect([bubbles("group-bubble-pending"), bubbles("group-bubble-user"), alerts(chat()), chat().queryByText(G.chat.empty)]).toEqual([[], ["在吗"], [REFUSED], null]);
    refused = false;
    await click(T.common.retry, chat());
    expect([bubbles("group-bubble-user"), alerts(chat())]).toEqual([["在吗"], []]);
  });

  it("gives a line refused meanwhile back into the box with why", async () => {
    refuseWhile("get_group_messages", () => true);
    ipc.answers.send_group_message = () => Promise.reject("磁盘已满");
    await openGroup();
    const box = chat().getByPlaceholderText(G.chat.placeholder) as HTMLInputElement;
    fireEvent.change(box, { target: { value: "在吗" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await tick();
    expect([box.value, bubbles("group-bubble-user"), alerts(chat())]).toEqual(["在吗", [], [REFUSED, T.common.sendFailed + "磁盘已满"]]);
  });

  it("refused after it was read, keeps the messages shown and says nothing", async () => {
    let refused = false;
    refuseWhile("get_group_messages", () => refused, [ocLine(1, "早")]);
    await openGroup();
    refused = true;
    await tick(GROUP_POLL_MS);
    expect([bubbles("group-bubble-oc").length, alerts(chat())]).toEqual([1, []]);
  });
});

describe("群设置's members refused", () => {
  const drawer = () => within(screen.getByRole("dialog", { name: G.drawer.title }));
  const members = () => drawer().queryAllByText(/^(你|Mio|Ren)$/).map((m) => m.textContent);

  it("by the group list and by the drawer, says so where they go, not as the user alone; 重试 shows them", async () => {
    let refused = true;
    refuseWhile("list_group_members", () => refused);
    await openGroup();
    await click(G.chat.settings);
    expect([alerts(drawer()), members(), drawer().queryByText(fill(G.drawer.members, { n: 1 }))]).toEqual([[REFUSED], [], null]);
    refused = false;
    await click(T.common.retry, drawer());
    expect([alerts(drawer()), members(), drawer().queryByText(fill(G.drawer.members, { n: 3 })) !== null]).toEqual([[], ["你", "Mio", "Ren"], true]);
  });

  it("by the drawer alone, shows those the group list read and says nothing", async () => {
    await openGroup();
    refuseWhile("list_group_members", () => true);
    await click(G.chat.settings);
    expect([alerts(drawer()), members()]).toEqual([[], ["你", "Mio", "Ren"]]);
  });
});

describe("a group's members in the group list", () => {
  const row = () => screen.getByRole("button", { name: fill(G.openGroup, { name: "周末局" }) });

  it("refused, the row says they could not be read, not that there are none", async () => {
    refuseWhile("list_group_members", () => true);
    await mountMessages(tick);
    expect(row().textContent).toContain(G.membersUnread);
    expect(row().textContent).not.toContain(G.noMembers);
  });

  it("with the OCs' names refused, are never shown as ids: the row, the chat's authors and 群设置 say the names could not be read; 重试 shows them", async () => {
    let refused = true;
    refuseWhile("list_ocs", () => refused);
    ipc.answers.get_group_messages = [ocLine(1, "早")];
    await mountMessages(tick);
    expect([row().textContent!.includes(G.youAnd + fill(G.namesUnread, { n: 2 })), alerts()]).toEqual([true, [REFUSED]]);
    await click(fill(G.openGroup, { name: "周末局" }));
    await click(G.chat.settings);
    const drawer = within(screen.getByRole("dialog", { name: G.drawer.title }));
    expect([chat().getByTestId("group-author").textContent, drawer.queryAllByText(G.nameUnread).length, drawer.queryByText(/^[ab]$/)]).toEqual([G.nameUnread, 2, null]);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await click(G.chat.back);
    await tick(600);
    refused = false;
    await click(T.common.retry);
    expect([row().textContent!.includes(G.youAnd + "Mio" + G.joiner + "Ren"), alerts()]).toEqual([true, []]);
  });
});
