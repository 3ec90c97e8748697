// @vitest-environment jsdom
// What the group screens send (a line, a new group, a name, an answer to a
// suggestion) while an answer is late or refused: nothing typed is lost, merged
// or sent twice.
import { act, cleanup, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deferred, fail, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { click, press, settle, type, usable } from "../../test/userInput";
import { fill, T } from "../texts";
import { endGroupDrafts, GROUP, installGroupIpc, mountMessages, SUGGESTION, userLine } from "./groupFixture";

const G = T.group;
let ipc: FakeIpc;

beforeEach(() => {
  ipc = installGroupIpc();
});

afterEach(() => {
  cleanup();
  removeFakeIpc();
  endGroupDrafts();
});

/** Long enough for a screen to slide out. */
const slide = () => act(async () => void (await new Promise((r) => setTimeout(r, 600))));
const mount = () => mountMessages(settle);

const button = (name: string) => screen.getByRole("button", { name });
const openGroup = () => click(button(fill(G.openGroup, { name: "周末局" })));
/** The card that opens the sheet of the name labelled `label`. */
const nameCardOf = (label: string) => button("编辑" + label);
/** Types `name` in the sheet of the name labelled `label` and closes it with 完成, as a user does. */
async function typeNameIn(label: string, name: string) {
  await click(nameCardOf(label));
  await type(within(screen.getByRole("dialog", { name: label })).getByRole("textbox"), name);
  await click(button("完成"));
}

describe("group chat lines", () => {
  const box = () => screen.getByPlaceholderText(G.chat.placeholder) as HTMLInputElement;
  /** Types on after what the box holds, as a user does, and presses Enter. */
  const typeOn = (text: string) => type(box(), box().value + text);
  const enter = async (text: string) => {
    await typeOn(text);
    await press("Enter");
  };
  const sent = () => ipc.argsOf("send_group_message").map((a) => a.content);
  const onTheirWay = () => screen.queryAllByTestId("group-bubble-pending").map((b) => b.textContent);
  const shown = () => screen.queryAllByTestId("group-bubble-user").map((b) => b.textContent);
  /** The lines given back, each as listed under the box, in order. */
  const waitingBack = () => screen.queryAllByTestId("given-back-item").map((i) => i.textContent);
  /** The 放回 and the × of the line listed as `line`. */
  const putBack = (line: string) => button(T.common.putBack + T.common.colon + line);
  const dropIt = (line: string) => button(T.common.dropGivenBack + T.common.colon + line);
  const said = () => screen.queryByRole("alert")?.textContent ?? null;
  const LOCKED = T.common.sendFailed + "database is locked";

  /** Sends held until the test answers each; the group's list holds what was stored. */
  function heldSends() {
    const stored: string[] = [];
    const held: ReturnType<typeof deferred>[] = [];
    ipc.answers.send_group_message = ({ content }) => {
      const d = deferred();
      held.push(d);
      return d.promise.then(() => void stored.push(content));
    };
    ipc.answers.get_group_messages = () => stored.map((content, i) => userLine(i + 1, content));
    const answer = async (settleIt: () => void) => {
      await act(async () => settleIt());
      await settle();
    };
    return {
      store: (i: number) => answer(() => held[i].resolve(null)),
      refuse: (i: number, why: string) => answer(() => held[i].reject(why)),
    };
  }
  /** In the group opened, its sends held: 甲 and 乙 each sent with Enter, then 丙 typed without it. */
  async function twoPressedOneTyped() {
    await mount();
    await openGroup();
    const sends = heldSends();
    await enter("甲");
    await enter("乙");
    await typeOn("丙");
    return sends;
  }

  it("each Enter sends its own line, in order, once the one before is stored; what is typed after it stays in the box", async () => {
    const sends = await twoPressedOneTyped();
    expect([sent(), onTheirWay(), box().value]).toEqual([["甲"], ["甲", "乙"], "丙"]);
    await sends.store(0);
    expect([sent(), shown(), onTheirWay(), box().value]).toEqual([["甲", "乙"], ["甲"], ["乙"], "丙"]);
    await sends.store(1);
    expect([sent(), shown(), onTheirWay(), box().value]).toEqual([["甲", "乙"], ["甲", "乙"], [], "丙"]);
  });

  it("a refused line waits listed with those pressed after it, each whole, out of the box typed in; a press takes none in; 放回 takes the one chosen, and each is sent once", async () => {
    const sends = await twoPressedOneTyped();
    await sends.refuse(0, "database is locked");
    expect([box().value, waitingBack(), sent(), onTheirWay(), shown(), said()]).toEqual(["丙", ["甲", "乙"], ["甲"], [], [], LOCKED]);
    // 放回 waits for the box to hold nothing.
    expect([usable(putBack("甲")), usable(putBack("乙"))]).toEqual([false, false]);
    // The next press sends what the box holds and takes nothing in; the error goes with it.
    await press("Enter");
    expect([sent(), onTheirWay(), box().value, waitingBack(), said()]).toEqual([["甲", "丙"], ["丙"], "", ["甲", "乙"], null]);
    // 放回 takes the line chosen, whole, and leaves the focus in the box: Enter sends it.
    await click(putBack("乙"));
    expect([box().value, document.activeElement, waitingBack(), usable(putBack("甲"))]).toEqual(["乙", box(), ["甲"], false]);
    await press("Enter");
    expect([onTheirWay(), box().value, waitingBack()]).toEqual([["丙", "乙"], "", ["甲"]]);
    await click(putBack("甲"));
    await press("Enter");
    expect([onTheirWay(), box().value, waitingBack()]).toEqual([["丙", "乙", "甲"], "", []]);
    await sends.store(1);
    await sends.store(2);
    await sends.store(3);
    expect([sent(), shown(), onTheirWay()]).toEqual([["甲", "丙", "乙", "甲"], ["丙", "乙", "甲"], []]);
  });

  it("lines refused at once while the user types on never come into the box: each waits whole, none joined to what is typed; × drops one, never sent", async () => {
    await mount();
    await openGroup();
    ipc.answers.send_group_message = fail("database is locked");
    // Each refusal is in before the next line's first key.
    for (const line of ["甲一", "乙二", "丙三"]) await enter(line);
    await typeOn("丁四");
    expect([box().value, waitingBack(), sent(), onTheirWay(), shown(), said()]).toEqual(["丁四", ["甲一", "乙二", "丙三"], ["甲一", "乙二", "丙三"], [], [], LOCKED]);

    ipc.answers.send_group_message = null;
    await press("Enter");
    await click(dropIt("乙二"));
    await click(putBack("丙三"));
    await press("Enter");
    expect([box().value, waitingBack(), said()]).toEqual(["", ["甲一"], null]);
    await click(putBack("甲一"));
    await press("Enter");
    expect([box().value, waitingBack(), onTheirWay()]).toEqual(["", [], []]);
    expect(sent()).toEqual(["甲一", "乙二", "丙三", "丁四", "丙三", "甲一"]);
  });

  it.each([
    ["left and opened again", async () => {
      await click(button(G.chat.back));
      await slide();
      await openGroup();
    }],
    ["opened in the app mounted anew", async () => {
      cleanup();
      await mount();
      await openGroup();
    }],
  ])("the chat %s with nothing in its box takes the first line given back, whole; the others wait, and why is still said", async (_, putUpAgain) => {
    const sends = await twoPressedOneTyped();
    await sends.refuse(0, "database is locked");
    // Emptied by hand, the box up takes nothing in.
    await type(box(), "");
    expect([box().value, waitingBack()]).toEqual(["", ["甲", "乙"]]);
    await putUpAgain();
    expect([box().value, waitingBack(), said(), onTheirWay()]).toEqual(["甲", ["乙"], LOCKED, []]);
    await press("Enter");
    expect([sent(), onTheirWay(), box().value, waitingBack(), said()]).toEqual([["甲", "甲"], ["甲"], "", ["乙"], null]);
  });

  it("the chat opened in the app mounted anew with text in its box keeps it: every line given back waits, and why is said again", async () => {
    const sends = await twoPressedOneTyped();
    await sends.refuse(0, "database is locked");
    cleanup();
    await mount();
    await openGroup();
    expect([box().value, waitingBack(), said()]).toEqual(["丙", ["甲", "乙"], LOCKED]);
  });

  it("lines on their way go on when the chat is left: opened again it shows them, and a new line goes after them", async () => {
    await mount();
    await openGroup();
    const sends = heldSends();
    await enter("甲");
    await click(button(G.chat.back));
    await slide();
    await openGroup();
    expect([onTheirWay(), box().value]).toEqual([["甲"], ""]);
    await enter("乙");
    expect(sent()).toEqual(["甲"]);
    await sends.store(0);
    await sends.store(1);
    expect([sent(), shown(), onTheirWay()]).toEqual([["甲", "乙"], ["甲", "乙"], []]);
  });
});

describe("a new group", () => {
  const nameCard = () => nameCardOf(G.create.nameLabel);
  async function pick() {
    await click(button(T.list.newGroup));
    for (const n of ["Mio", "Ren"]) await click(screen.getByRole("checkbox", { name: fill(G.create.pick, { name: n }) }));
    await click(button(G.create.next));
  }
  const typeName = (name: string) => typeNameIn(G.create.nameLabel, name);

  it("创建 creates once: pressed again while the list reloads after it, it creates nothing more", async () => {
    await mount();
    const lists = deferred();
    ipc.answers.list_groups = lists.answer;
    await pick();
    await click(button(G.create.create));
    await click(screen.getByRole("button", { name: new RegExp(`^(${G.create.create}|${G.create.creating})$`) }));
    expect(ipc.argsOf("create_group")).toHaveLength(1);
    await act(async () => lists.resolve([{ ...GROUP, group_id: "g-new", name: "新群" }, GROUP]));
    await settle();
    expect(screen.getByTestId("group-chat").textContent).toContain("新群");
    expect(ipc.argsOf("create_group")).toHaveLength(1);
  });

  it("while 创建 goes the name and the switch take no input; a refused 创建 opens them again as they were", async () => {
    await mount();
    const created = deferred();
    ipc.answers.create_group = created.answer;
    await pick();
    await typeName("海边小队");
    await click(button(G.create.create));
    const controls = () => [nameCard(), screen.getByRole("switch", { name: G.create.canonSwitch }), button(G.create.back)];
    expect(controls().map(usable)).toEqual([false, false, false]);
    await click(nameCard());
    expect(screen.queryByRole("dialog", { name: G.create.nameLabel })).toBeNull();

    await act(async () => created.reject("名字重复"));
    await settle();
    expect(controls().map(usable)).toEqual([true, true, true]);
    expect(nameCard().textContent).toContain("海边小队");
    ipc.answers.create_group = "g-new";
    await click(button(G.create.create));
    expect(ipc.argsOf("create_group")).toEqual([
      { name: "海边小队", ocIds: ["a", "b"], canon: true },
      { name: "海边小队", ocIds: ["a", "b"], canon: true },
    ]);
  });

  it("taken down while 创建 goes, the flow comes back still waiting for it, and the group is created once", async () => {
    ipc.answers.list_conversations = [{ oc_id: "a", display_name: "Mio", last_message: null, last_ts: null, unread: 0, queue_pending: false }];
    await mount();
    const created = deferred();
    ipc.answers.create_group = created.answer;
    await pick();
    await click(button(G.create.create));
    // Her message's note is tapped: her chat is shown in the flow's place.
    act(() => ipc.emit("proactive-message-arrived", { oc_id: "a" }));
    await settle();
    await click(screen.getByTestId("arrival-note"));
    await slide();
    const chat = screen.getByPlaceholderText(T.chat.placeholder).closest<HTMLElement>("[data-layer]")!;
    await click(within(chat).getByRole("button", { name: T.chat.backToList }));
    await slide();
    await click(button(T.list.newGroup));
    expect(usable(button(G.create.creating))).toBe(false);
    await act(async () => created.resolve("g-new"));
    await settle();
    expect(ipc.argsOf("create_group")).toHaveLength(1);
  });
});

describe("the group's name", () => {
  const nameCard = () => nameCardOf(G.drawer.nameLabel);
  const drawer = () => screen.getByRole("dialog", { name: G.drawer.title });
  async function openDrawer() {
    await openGroup();
    await click(button(G.chat.settings));
  }
  const rename = (name: string) => typeNameIn(G.drawer.nameLabel, name);

  it("a name on its way shows in the card, which takes no input; a refused one stays there with the error, to send again", async () => {
    await mount();
    await openDrawer();
    const stored = deferred();
    ipc.answers.rename_group = stored.answer;
    await rename("周末小分队");
    expect([nameCard().textContent, usable(nameCard())]).toEqual([expect.stringContaining("周末小分队"), false]);
    await act(async () => stored.reject("数据库被锁"));
    await settle();
    expect([nameCard().textContent, usable(nameCard())]).toEqual([expect.stringContaining("周末小分队"), true]);
    expect(within(drawer()).getByRole("alert").textContent).toBe(G.drawer.renameFailed + "数据库被锁");

    // Still there after the app was mounted anew.
    cleanup();
    await mount();
    await openDrawer();
    expect(nameCard().textContent).toContain("周末小分队");
    expect(within(drawer()).getByRole("alert").textContent).toBe(G.drawer.renameFailed + "数据库被锁");

    // Its sheet opens with it; ✓ sends it again.
    ipc.answers.rename_group = null;
    ipc.answers.list_groups = [{ ...GROUP, name: "周末小分队" }];
    await click(nameCard());
    expect((within(screen.getByRole("dialog", { name: G.drawer.nameLabel })).getByRole("textbox") as HTMLInputElement).value).toBe("周末小分队");
    await click(button("完成"));
    expect(ipc.argsOf("rename_group")).toEqual([
      { groupId: "g1", name: "周末小分队" },
      { groupId: "g1", name: "周末小分队" },
    ]);
    expect(within(drawer()).queryByRole("alert")).toBeNull();
    expect(nameCard().textContent).toContain("周末小分队");
  });
});

describe("the relation card", () => {
  const text = () => screen.getByRole("textbox") as HTMLTextAreaElement;

  it("while its answer goes the text takes no input; a refused answer is said on the card, the text kept", async () => {
    ipc.answers.list_pending_suggestions = [SUGGESTION];
    await mount();
    await type(text(), "改过的");
    const stored = deferred();
    ipc.answers.resolve_suggestion = stored.answer;
    await click(button(G.card.accept));
    expect(usable(text())).toBe(false);
    await act(async () => stored.reject("数据库被锁"));
    await settle();
    expect([usable(text()), text().value]).toEqual([true, "改过的"]);
    expect(within(screen.getByTestId("suggestion-card")).getByRole("alert").textContent).toBe(G.card.failed + "数据库被锁");

    ipc.answers.resolve_suggestion = null;
    await click(button(G.card.accept));
    expect(screen.queryByTestId("suggestion-card")).toBeNull();
    expect(ipc.argsOf("resolve_suggestion").map((a) => a.editedSummary)).toEqual(["改过的", "改过的"]);
  });
});
