// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useCallback, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, fail, holdEach, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { LayerStackProvider } from "../layers/Layer";
import { fill, T } from "../texts";
import { endGroupDrafts, GROUP, installGroupIpc, mountMessages, OCS, SUGGESTION, userLine } from "./groupFixture";
import { MessagesApp } from "./MessagesApp";

const G = T.group;
let ipc: FakeIpc;

beforeEach(() => {
  vi.useFakeTimers();
  ipc = installGroupIpc({ list_group_unread: [{ group_id: "g1", unread: 12 }] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  removeFakeIpc();
  endGroupDrafts();
});

const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const mount = () => mountMessages(tick);

async function pick(...names: string[]) {
  fireEvent.click(screen.getByRole("button", { name: T.list.newGroup }));
  await tick();
  for (const n of names) fireEvent.click(screen.getByRole("checkbox", { name: fill(G.create.pick, { name: n }) }));
  fireEvent.click(screen.getByRole("button", { name: G.create.next }));
  await tick();
}

describe("group list", () => {
  it("shows the group above the OCs with its members and a capped badge", async () => {
    await mount();
    const row = screen.getByRole("button", { name: fill(G.openGroup, { name: "周末局" }) });
    expect(row.textContent).toContain(G.youAnd + "Mio" + G.joiner + "Ren");
    expect(row.textContent).toContain("9+");
  });
});

describe("creation", () => {
  it("allows three OCs at most: the others are disabled", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.list.newGroup }));
    await tick();
    for (const n of ["Mio", "Ren", "Kai"]) fireEvent.click(screen.getByRole("checkbox", { name: fill(G.create.pick, { name: n }) }));
    expect((screen.getByRole("checkbox", { name: fill(G.create.pick, { name: "Sora" }) }) as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByText(fill(G.create.picked, { n: 3, max: 3, m: 4 }))).toBeTruthy();
  });

  it.each([
    { names: ["Mio", "Ren"], switchOff: false, canon: true },
    { names: ["Mio", "Ren"], switchOff: true, canon: false },
    { names: ["Mio", "Kai"], switchOff: false, canon: false },
    { names: ["Sora"], switchOff: false, canon: false },
  ])("$names with the switch off: $switchOff creates canon $canon", async ({ names, switchOff, canon }) => {
    await mount();
    await pick(...names);
    const sameWorld = names.length === 2 && names[1] === "Ren";
    expect(screen.queryByText(sameWorld ? G.create.canonCard : G.create.crossCard)).toBeTruthy();
    if (switchOff) fireEvent.click(screen.getByRole("switch", { name: G.create.canonSwitch }));
    fireEvent.click(screen.getByRole("button", { name: G.create.create }));
    await tick();
    const ids = names.map((n) => OCS.find((o) => o.display_name === n)!.oc_id);
    expect(ipc.argsOf("create_group")).toEqual([{ name: names.join(G.joiner) + G.create.nameSuffix, ocIds: ids, canon }]);
  });
});

describe("creation by keyboard", () => {
  const checkbox = (name: string) => screen.getByRole("checkbox", { name: fill(G.create.pick, { name }) });

  it.each([
    ["Escape", () => fireEvent.keyDown(document.activeElement!, { key: "Escape" })],
    [G.create.back, () => fireEvent.click(screen.getByRole("button", { name: G.create.back }))],
  ])("the focus starts each step's content: the name after 下一步, the first OC after %s", async (_, back) => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.list.newGroup }));
    await tick();
    fireEvent.click(checkbox("Ren"));
    const next = screen.getByRole("button", { name: G.create.next });
    next.focus();
    fireEvent.click(next);
    await tick();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "编辑" + G.create.nameLabel }));
    await act(async () => back());
    await tick();
    expect(document.activeElement).toBe(checkbox("Mio"));
    expect((checkbox("Ren") as HTMLInputElement).checked).toBe(true);
  });
});

describe("the group's name sheet by keyboard", () => {
  it("keeps an input method's Enter, and closes on the next Enter with the name, which 创建 uses", async () => {
    await mount();
    await pick("Mio", "Ren");
    const card = screen.getByRole("button", { name: "编辑" + G.create.nameLabel });
    card.focus();
    fireEvent.click(card);
    await tick();
    const field = within(screen.getByRole("dialog", { name: G.create.nameLabel })).getByRole("textbox");
    fireEvent.change(field, { target: { value: "海边小队" } });
    fireEvent.keyDown(field, { key: "Enter", isComposing: true });
    fireEvent.keyDown(field, { key: "Enter", keyCode: 229 });
    await tick();
    expect(screen.getByRole("dialog", { name: G.create.nameLabel })).toBeTruthy();
    expect(fireEvent.keyDown(field, { key: "Enter" })).toBe(false);
    await tick();
    expect(screen.queryByRole("dialog", { name: G.create.nameLabel })).toBeNull();
    expect(document.activeElement).toBe(card);
    expect(card.textContent).toContain("海边小队");
    fireEvent.click(screen.getByRole("button", { name: G.create.create }));
    await tick();
    expect(ipc.argsOf("create_group")).toEqual([{ name: "海边小队", ocIds: ["a", "b"], canon: true }]);
  });
});

describe("group chat", () => {
  it("renames with the unchanged name when the editor closes", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: fill(G.openGroup, { name: "周末局" }) }));
    await tick();
    expect(ipc.argsOf("mark_group_read")).toEqual([{ groupId: "g1" }]);
    fireEvent.click(screen.getByRole("button", { name: G.chat.settings }));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: "编辑" + G.drawer.nameLabel }));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: "完成" }));
    await tick();
    expect(ipc.argsOf("rename_group")).toEqual([{ groupId: "g1", name: "周末局" }]);
  });

  it("a message sent by the send button leaves the focus in the emptied box", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: fill(G.openGroup, { name: "周末局" }) }));
    await tick();
    const box = screen.getByPlaceholderText(G.chat.placeholder) as HTMLInputElement;
    fireEvent.change(box, { target: { value: "早上好" } });
    const sendButton = screen.getByRole("button", { name: G.chat.send });
    sendButton.focus();
    fireEvent.click(sendButton);
    await tick();
    expect(ipc.argsOf("send_group_message")).toEqual([{ groupId: "g1", content: "早上好" }]);
    expect(box.value).toBe("");
    expect(document.activeElement).toBe(box);
  });

  it("polls every 3.5 s while open", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: fill(G.openGroup, { name: "周末局" }) }));
    await tick();
    const before = ipc.argsOf("get_group_messages").length;
    await tick(3500 * 2);
    expect(ipc.argsOf("get_group_messages").length).toBe(before + 2);
    expect(ipc.argsOf("get_group_messages")[0]).toEqual({ groupId: "g1", beforeId: null, limit: 200 });
  });

  it("a refused message waits listed as it was pressed, out of the box; 放回 takes it in, and given back again while the next is typed it waits under that", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: fill(G.openGroup, { name: "周末局" }) }));
    await tick();
    const box = screen.getByPlaceholderText(G.chat.placeholder) as HTMLInputElement;
    const waiting = () => screen.queryAllByTestId("given-back-item").map((i) => i.textContent);
    const putBack = async (line: string) => {
      fireEvent.click(screen.getByRole("button", { name: T.common.putBack + T.common.colon + line }));
      await tick();
    };
    ipc.answers.send_group_message = fail("database is locked");
    fireEvent.change(box, { target: { value: " 早上好 " } });
    fireEvent.keyDown(box, { key: "Enter" });
    await tick();
    expect([box.value, waiting(), screen.getByRole("alert").textContent]).toEqual(["", ["早上好"], T.common.sendFailed + "database is locked"]);
    await putBack("早上好");
    expect([box.value, document.activeElement, waiting()]).toEqual(["早上好", box, []]);

    const pending = deferred();
    ipc.answers.send_group_message = pending.answer;
    fireEvent.keyDown(box, { key: "Enter" });
    await tick();
    expect(box.value).toBe("");
    fireEvent.change(box, { target: { value: "再说一句" } });
    await act(async () => pending.reject("database is locked"));
    await tick();
    // What was typed stays; the line given back waits under it, never joined to it.
    expect([box.value, waiting()]).toEqual(["再说一句", ["早上好"]]);
    expect(ipc.argsOf("send_group_message")).toEqual([
      { groupId: "g1", content: "早上好" },
      { groupId: "g1", content: "早上好" },
    ]);
    ipc.answers.send_group_message = null;
    fireEvent.keyDown(box, { key: "Enter" });
    await tick();
    // The press takes nothing in: the line waits for its 放回.
    expect([box.value, waiting(), screen.queryByRole("alert")]).toEqual(["", ["早上好"], null]);
    await putBack("早上好");
    fireEvent.keyDown(box, { key: "Enter" });
    await tick();
    expect([box.value, waiting()]).toEqual(["", []]);
    expect(ipc.argsOf("send_group_message").slice(2)).toEqual([
      { groupId: "g1", content: "再说一句" },
      { groupId: "g1", content: "早上好" },
    ]);
  });
});

describe("group chat while a message or a read is on its way", () => {
  const openGroup = async (name = "周末局") => {
    fireEvent.click(screen.getByRole("button", { name: fill(G.openGroup, { name }) }));
    await tick();
  };
  const box = () => screen.getByPlaceholderText(G.chat.placeholder) as HTMLInputElement;
  const enter = async (text: string) => {
    fireEvent.change(box(), { target: { value: text } });
    fireEvent.keyDown(box(), { key: "Enter" });
    await tick();
  };
  const sent = () => ipc.argsOf("send_group_message").map((a) => a.content);

  it("an Enter while a message is on its way empties the box; its line goes once the message before it is stored", async () => {
    await mount();
    await openGroup();
    const stored = holdEach();
    ipc.answers.send_group_message = stored.answer;
    await enter("早上好");
    await enter("吃了吗");
    expect([sent(), box().value]).toEqual([["早上好"], ""]);
    await act(async () => stored.held[0].resolve(null));
    await tick();
    expect([sent(), box().value]).toEqual([["早上好", "吃了吗"], ""]);
  });

  it("a poll asked before a send, answering after the read that shows the message, does not hide it", async () => {
    await mount();
    await openGroup();
    const reads = holdEach();
    ipc.answers.get_group_messages = reads.answer;
    await tick(3500);
    await enter("早上好");
    expect(reads.held).toHaveLength(2);
    await act(async () => reads.held[1].resolve([userLine(1, "早上好")]));
    await tick();
    await act(async () => reads.held[0].resolve([]));
    await tick();
    expect(screen.getAllByTestId("group-bubble-user").map((b) => b.textContent)).toEqual(["早上好"]);
  });

  it("a group just created keeps its row and its open chat when an older list without it answers last", async () => {
    await mount();
    const lists = holdEach();
    ipc.answers.list_groups = lists.answer;
    act(() => ipc.emit("group-activity", { group_id: "g1", kind: "live", oc_names: ["Mio"] }));
    await tick();
    await pick("Mio", "Ren");
    fireEvent.click(screen.getByRole("button", { name: G.create.create }));
    await tick();
    const created = { ...GROUP, group_id: "g-new", name: "新群" };
    await act(async () => lists.held[1].resolve([created, GROUP]));
    await tick();
    expect([screen.getByTestId("group-chat").textContent, screen.queryByRole("navigation")]).toEqual([expect.stringContaining("新群"), null]);
    await act(async () => lists.held[0].resolve([GROUP]));
    await tick();
    // Still open: the tabs stay hidden under it (a screen sliding out stays in the page a moment).
    expect(screen.queryByRole("navigation")).toBeNull();
    expect(screen.getByRole("button", { name: fill(G.openGroup, { name: "新群" }) })).toBeTruthy();
  });
});

describe("activity note", () => {
  it("shows for two names, not for one, and the list reloads either way", async () => {
    await mount();
    const loads = () => ipc.argsOf("list_groups").length;
    const before = loads();
    act(() => ipc.emit("group-activity", { group_id: "g1", kind: "live", oc_names: ["Mio"] }));
    await tick();
    expect(screen.queryByTestId("group-activity-note")).toBeNull();
    expect(loads()).toBe(before + 1);
    act(() => ipc.emit("group-activity", { group_id: "gone", kind: "backfill", oc_names: ["Mio", "Ren", "Kai"] }));
    await tick();
    expect(screen.getByTestId("group-activity-note").textContent).toBe(fill(G.note.other, { group: G.note.fallbackGroup, a: "Mio", b: "Ren" }));
  });
});

describe("relation card", () => {
  it("words the direction and sends the edited text on agreeing, null on refusing", async () => {
    ipc.answers.list_pending_suggestions = [
      { group_id: "g1", oc_a: "a", oc_b: "b", oc_a_name: "Mio", oc_b_name: "Ren", direction: "sideways", reason: "r1" },
      { group_id: "g1", oc_a: "a", oc_b: "c", oc_a_name: "Mio", oc_b_name: "Kai", direction: "further", reason: "r2" },
    ];
    await mount();
    expect(screen.getByTestId("suggestion-card").textContent).toContain(fill(G.card.line, { oc_a_name: "Mio", oc_b_name: "Ren" }) + G.card.other);
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "改过的" } });
    fireEvent.click(screen.getByRole("button", { name: G.card.accept }));
    await tick();
    expect(screen.getByTestId("suggestion-card").textContent).toContain(G.card.further);
    fireEvent.click(screen.getByRole("button", { name: G.card.reject }));
    await tick();
    expect(screen.queryByTestId("suggestion-card")).toBeNull();
    expect(ipc.argsOf("resolve_suggestion")).toEqual([
      { groupId: "g1", ocA: "a", ocB: "b", accept: true, editedSummary: "改过的" },
      { groupId: "g1", ocA: "a", ocB: "c", accept: false, editedSummary: null },
    ]);
  });

  it("an answered suggestion does not come back with a list read before the answer was stored", async () => {
    const pending = { group_id: "g1", oc_a: "a", oc_b: "b", oc_a_name: "Mio", oc_b_name: "Ren", direction: "sideways", reason: "r1" };
    ipc.answers.list_pending_suggestions = [pending];
    await mount();
    const reads = holdEach();
    ipc.answers.list_pending_suggestions = reads.answer;
    fireEvent.click(screen.getByRole("button", { name: fill(G.openGroup, { name: "周末局" }) }));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: G.card.accept }));
    await tick();
    expect(screen.queryByTestId("suggestion-card")).toBeNull();
    await act(async () => reads.held[0].resolve([pending]));
    await tick();
    expect(screen.queryByTestId("suggestion-card")).toBeNull();
  });
});

/** The creation flow is on screen: there, and not inert as a screen on its way out is. */
function flowShown(): boolean {
  const flow = screen.queryByTestId("group-create");
  return flow !== null && flow.closest("[inert]") === null;
}

describe("what is typed in the group screens is kept", () => {
  const nameCard = () => screen.getByRole("button", { name: "编辑" + G.create.nameLabel });
  const checkbox = (name: string) => screen.getByRole("checkbox", { name: fill(G.create.pick, { name }) });
  const click = async (name: string) => {
    fireEvent.click(screen.getByRole("button", { name }));
    await tick();
  };
  async function typeName(name: string) {
    await click("编辑" + G.create.nameLabel);
    fireEvent.change(within(screen.getByRole("dialog", { name: G.create.nameLabel })).getByRole("textbox"), { target: { value: name } });
    await click("完成");
  }
  const remount = async () => {
    cleanup();
    await mount();
  };
  const escape = async () => {
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await tick();
  };

  it.each([
    ["Escape twice: back to 选成员, where the name holds the flow open", async () => {
      await escape();
      expect(screen.getByText(G.create.pickTitle)).toBeTruthy();
      await escape();
      expect(flowShown()).toBe(true);
      await click(G.create.next);
    }],
    ["the app mounted anew", remount],
    ["a chat asked for by the desktop program, then 发起群聊", async () => {
      cleanup();
      render(
        <LayerStackProvider>
          <MessagesApp onClose={() => {}} chatWanted onChatWantedDone={() => {}} />
        </LayerStackProvider>,
      );
      await tick();
      expect(flowShown()).toBe(false);
      await click(T.chat.backToList);
      await click(T.list.newGroup);
    }],
  ])("the typed group name comes back after %s, and 创建 uses it", async (_, away) => {
    await mount();
    await pick("Mio", "Ren");
    await typeName("海边小队");
    await away();
    expect(nameCard().textContent).toContain("海边小队");
    await click(G.create.create);
    expect(ipc.argsOf("create_group")).toEqual([{ name: "海边小队", ocIds: ["a", "b"], canon: true }]);
  });

  it("a name still being typed in the open sheet comes back after the app mounted anew", async () => {
    await mount();
    await pick("Mio", "Ren");
    await click("编辑" + G.create.nameLabel);
    fireEvent.change(within(screen.getByRole("dialog", { name: G.create.nameLabel })).getByRole("textbox"), { target: { value: "海边" } });
    await remount();
    expect(nameCard().textContent).toContain("海边");
  });

  it("keeps each name with the members it was typed for; 取消 drops them all", async () => {
    await mount();
    await pick("Mio", "Ren");
    await typeName("海边小队");
    await click(G.create.back);
    fireEvent.click(checkbox("Ren"));
    fireEvent.click(checkbox("Kai"));
    await click(G.create.next);
    expect(nameCard().textContent).toContain("Mio" + G.joiner + "Kai" + G.create.nameSuffix);
    await click(G.create.back);
    fireEvent.click(checkbox("Kai"));
    fireEvent.click(checkbox("Ren"));
    await click(G.create.next);
    expect(nameCard().textContent).toContain("海边小队");

    await click(G.create.back);
    await click(G.create.cancel);
    expect(flowShown()).toBe(false);
    await remount();
    expect(flowShown()).toBe(false);
    await pick("Mio", "Ren");
    expect(nameCard().textContent).toContain("Mio" + G.joiner + "Ren" + G.create.nameSuffix);
  });

  it("an unsent group message is kept through the app mounted anew; sending ends it", async () => {
    const away = async () => {
      await remount();
      await click(fill(G.openGroup, { name: "周末局" }));
    };
    await mount();
    await click(fill(G.openGroup, { name: "周末局" }));
    fireEvent.change(screen.getByPlaceholderText(G.chat.placeholder), { target: { value: "周末见" } });
    await away();
    const box = screen.getByPlaceholderText(G.chat.placeholder) as HTMLInputElement;
    expect(box.value).toBe("周末见");
    fireEvent.keyDown(box, { key: "Enter" });
    await tick();
    expect(ipc.argsOf("send_group_message")).toEqual([{ groupId: "g1", content: "周末见" }]);
    await away();
    expect((screen.getByPlaceholderText(G.chat.placeholder) as HTMLInputElement).value).toBe("");
  });

  it("the edited suggestion text survives the app mounted anew and a failed answer; an answer ends it", async () => {
    ipc.answers.list_pending_suggestions = [SUGGESTION];
    await mount();
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "改过的" } });
    await remount();
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("改过的");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    ipc.answers.resolve_suggestion = fail("database is locked");
    await click(G.card.accept);
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("改过的");
    error.mockRestore();
    ipc.answers.resolve_suggestion = null;
    await click(G.card.accept);
    expect(screen.queryByTestId("suggestion-card")).toBeNull();
    // Asked again (the answer was not the last word), it starts from its own text.
    await remount();
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("一起看了海");
  });
});

describe("a chat the desktop program asks for", () => {
  // The root's request (focus-chat-request) for the active OC's chat, the app staying mounted.
  let ask = () => {};
  function Root() {
    const [wanted, setWanted] = useState(false);
    ask = () => setWanted(true);
    const done = useCallback(() => setWanted(false), []);
    return (
      <LayerStackProvider>
        <MessagesApp onClose={() => {}} chatWanted={wanted} onChatWantedDone={done} />
      </LayerStackProvider>
    );
  }
  const click = async (name: string) => {
    fireEvent.click(screen.getByRole("button", { name }));
    await tick(600);
  };
  const openGroup = () => click(fill(G.openGroup, { name: "周末局" }));
  const groupField = () => screen.getByPlaceholderText(G.chat.placeholder) as HTMLInputElement;
  const typeInGroup = async () => {
    await openGroup();
    fireEvent.change(groupField(), { target: { value: "周末见" } });
  };
  const nameField = T.setup.fields.name;
  const nameCard = () => screen.getByRole("button", { name: new RegExp(nameField[0].replace(/ \*$/, "")) });
  const openPanel = async () => {
    await click(fill(T.list.open, { name: "Mio" }));
    await click(T.chat.openSettings);
    await click(T.panels.custom);
    await tick(1000);
  };
  const reachable = (selector: string) => [...document.querySelectorAll(selector)].filter((el) => el.closest("[inert]") === null);

  // What is open in 消息 when the chat is asked for; how the user comes back to it, and what it shows
  // then; where the focus goes: into the box of the chat that opens, or back into the chat that was
  // open, where the panel was opened from.
  it.each<[string, () => Promise<void>, () => Promise<string>, "box" | "chat"]>([
    ["a group chat with text typed", typeInGroup, async () => {
      await openGroup();
      return groupField().value;
    }, "box"],
    ["a group chat with text typed and its settings drawer open", async () => {
      await typeInGroup();
      await click(G.chat.settings);
      expect(screen.getByRole("dialog")).toBeTruthy();
    }, async () => {
      await openGroup();
      // The drawer went with the group: it does not spring open again.
      expect(screen.queryByRole("dialog")).toBeNull();
      return groupField().value;
    }, "box"],
    ["通讯录's 新建 OC with 角色名 typed in its open sheet", async () => {
      await click(T.tabs.contacts);
      await click(T.contacts.newOc);
      await click("编辑" + nameField[0].replace(/ \*$/, ""));
      fireEvent.change(screen.getByPlaceholderText(nameField[1]), { target: { value: "周末见" } });
    }, async () => {
      await click(T.tabs.contacts);
      await click(T.contacts.newOc);
      await click(T.setup.draftContinue);
      return nameCard().textContent ?? "";
    }, "box"],
    ["the chat's own 自定义 Prompt panel with text typed", async () => {
      await openPanel();
      fireEvent.change(screen.getByPlaceholderText(T.custom.placeholder), { target: { value: "周末见" } });
    }, async () => {
      await openPanel();
      // The panel asked away may still be sliding out (inert) under the one opened again.
      const [open] = reachable(`textarea[placeholder="${T.custom.placeholder}"]`);
      return (open as HTMLTextAreaElement).value;
    }, "chat"],
  ])("shows on top of %s, with the focus in it; back on the list, that comes back with its text", async (_, open, comeBack, focus) => {
    // The creation form's draft is stored by the back-end: what it saved last is what it loads.
    Object.assign(ipc.answers, {
      list_worlds: [],
      get_app_meta_cmd: "",
      load_oc_draft: () => ipc.argsOf("save_oc_draft").at(-1)?.json ?? null,
      list_conversations: [{ oc_id: "a", display_name: "Mio", last_message: null, last_ts: null, unread: 0, queue_pending: false }],
    });
    render(<Root />);
    await tick();
    await open();
    act(() => ask());
    await tick(600);

    const box = screen.getByPlaceholderText(T.chat.placeholder);
    const chatLayer = box.closest<HTMLElement>("[data-layer]")!;
    expect(reachable("input, textarea, [role=dialog], [role=alertdialog]")).toEqual([box]);
    if (focus === "box") expect(document.activeElement).toBe(box);
    else expect(chatLayer.contains(document.activeElement)).toBe(true);
    fireEvent.change(box, { target: { value: "在呢" } });
    expect((box as HTMLInputElement).value).toBe("在呢");

    // The chat's own back arrow: the group's, of the same name, may still be sliding away.
    fireEvent.click(within(chatLayer).getByRole("button", { name: T.chat.backToList }));
    await tick(600);
    expect(await comeBack()).toContain("周末见");
  });

  // A message of the active OC arrives while a group screen is open: its note's tap shows her chat
  // on top, as the desktop program's request does.
  const typeInFlow = async () => {
    await pick("Mio", "Ren");
    await click("编辑" + G.create.nameLabel);
    fireEvent.change(within(screen.getByRole("dialog", { name: G.create.nameLabel })).getByRole("textbox"), { target: { value: "周末见" } });
    await click("完成");
  };
  it.each<[string, () => Promise<void>, () => Promise<string>]>([
    ["a group chat with text typed", typeInGroup, async () => {
      await openGroup();
      return groupField().value;
    }],
    ["发起群聊 after 下一步, with a name typed", typeInFlow, async () => {
      await click(T.list.newGroup);
      return screen.getByRole("button", { name: "编辑" + G.create.nameLabel }).textContent ?? "";
    }],
  ])("the arrival note's tap shows the chat on top of %s, with the focus in it; back on the list, that comes back with its text", async (_, open, comeBack) => {
    render(<Root />);
    await tick();
    await open();
    act(() => ipc.emit("proactive-message-arrived", { oc_id: "a" }));
    await tick();
    fireEvent.click(screen.getByTestId("arrival-note"));
    await tick(600);

    const box = screen.getByPlaceholderText(T.chat.placeholder);
    const chatLayer = box.closest<HTMLElement>("[data-layer]")!;
    expect(reachable("input, textarea, [role=dialog], [role=alertdialog]")).toEqual([box]);
    expect(document.activeElement).toBe(box);
    fireEvent.change(box, { target: { value: "在呢" } });
    expect((box as HTMLInputElement).value).toBe("在呢");

    fireEvent.click(within(chatLayer).getByRole("button", { name: T.chat.backToList }));
    await tick(600);
    expect(reachable("[data-testid=group-chat], [data-testid=group-create]")).toEqual([]);
    expect(await comeBack()).toContain("周末见");
  });

  it("the group activity note's tap shows its group on top of 发起群聊, which comes back with its name", async () => {
    render(<Root />);
    await tick();
    await typeInFlow();
    act(() => ipc.emit("group-activity", { group_id: "g1", kind: "live", oc_names: ["Mio", "Ren"] }));
    await tick();
    fireEvent.click(screen.getByTestId("group-activity-note"));
    await tick(600);

    expect(reachable("input, textarea, [role=dialog], [role=alertdialog]")).toEqual([groupField()]);
    expect(flowShown()).toBe(false);
    fireEvent.click(within(groupField().closest<HTMLElement>("[data-layer]")!).getByRole("button", { name: G.chat.back }));
    await tick(600);
    await click(T.list.newGroup);
    expect(screen.getByRole("button", { name: "编辑" + G.create.nameLabel }).textContent).toContain("周末见");
  });
});
