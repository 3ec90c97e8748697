// @vitest-environment jsdom
// The apps drawn anew under the user's keys (put up again for a newly active OC,
// as the host announces it): while a list is read again the focus rests where a
// key does nothing, never on a control that came with the drawing (返回, a tab,
// 发起群聊, 新建 OC); once it is read, the user is on the same control of the same
// item, else of the next one, else of the previous one; where she went
// meanwhile, she stays. An OC moved to another world keeps the user on her card.
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { holdReads, type RedrawnListCase } from "../../test/redrawnList";
import { contactControl, enterOn } from "../messages/deletingLists";
import { contactsRedrawn, messagesRedrawnLists } from "../messages/redrawnLists";
import { ocRedrawnLists } from "../oc/redrawnLists";
import { T } from "../texts";
import { forgetDrafts } from "./drafts";
import { TABBABLE } from "./focus";

const lists: RedrawnListCase[] = [...messagesRedrawnLists, ...ocRedrawnLists];

/** What a key acts on: a control, or an element standing for one. */
const CONTROL = `${TABBABLE}, ${["button", "tab", "switch", "menuitem", "option", "link"].map((r) => `[role=${r}]`).join(", ")}`;

let current: RedrawnListCase | null = null;

afterEach(async () => {
  await current?.tearDown?.();
  current = null;
  cleanup();
  removeFakeIpc();
  forgetDrafts();
});

/** Puts the focus on `el`, as Tab does. */
function focusOn(el: HTMLElement | null) {
  expect(el).not.toBeNull();
  act(() => el!.focus());
}

/** The host announces another active OC, the list's read held; returns the read's answer, given when called. */
async function drawAnew(list: RedrawnListCase, ipc: FakeIpc): Promise<() => Promise<void>> {
  const release = holdReads(ipc, list.read);
  act(() => ipc.emit("active-oc-changed"));
  await list.settle();
  return async () => {
    await act(async () => release());
    await list.settle();
  };
}

/** Enter where the focus is, as the browser takes it: a button is pressed at once. */
async function pressEnter(list: RedrawnListCase) {
  const el = document.activeElement ?? document.body;
  act(() => {
    if (fireEvent.keyDown(el, { key: "Enter" }) && el instanceof HTMLButtonElement) fireEvent.click(el);
    fireEvent.keyUp(el, { key: "Enter" });
  });
  await list.settle();
}

/** The focus rests where a key does nothing, and Enter there changes nothing: nothing asked of the host, nothing drawn. */
async function expectAtRest(list: RedrawnListCase, ipc: FakeIpc) {
  const at = document.activeElement;
  expect(at).not.toBe(document.body);
  expect(at?.matches(CONTROL)).toBe(false);
  const page = document.body.innerHTML;
  const calls = ipc.calls.length;
  await pressEnter(list);
  expect(ipc.calls.length).toBe(calls);
  expect(document.body.innerHTML).toBe(page);
  expect(document.activeElement).toBe(at);
}

describe.each(lists.map((l) => [l.name, l] as const))("%s", (_, list) => {
  it.each([
    ["the item still listed: on it", 1, null, 1],
    ["the middle one gone meanwhile: on the next one", 1, 1, 1],
    ["the first one gone meanwhile: on the next one", 0, 0, 0],
    ["the last one gone meanwhile: on the previous one", 2, 2, 1],
  ] as const)("read late, %s, at the same control; the focus rests until then", async (_, at, gone, lands) => {
    current = list;
    const ipc = await list.setUp();
    const before = list.listed();
    expect(before).toHaveLength(3);
    const was = list.control(at);
    focusOn(was);
    const answer = await drawAnew(list, ipc);
    if (gone !== null) list.drop(gone);
    // The screen is drawn anew, its list not read yet.
    expect(was!.isConnected).toBe(false);
    expect(list.listed()).toEqual([]);
    await expectAtRest(list, ipc);
    await answer();
    expect(list.listed()).toEqual(before.filter((_, i) => i !== gone));
    const now = list.control(lands);
    expect(now).not.toBeNull();
    expect(document.activeElement).toBe(now);
  });

  it("the user goes elsewhere while the list is read: once it is read, she stays there", async () => {
    current = list;
    const ipc = await list.setUp();
    focusOn(list.control(1));
    const answer = await drawAnew(list, ipc);
    expect(list.listed()).toEqual([]);
    const there = list.elsewhere();
    focusOn(there);
    await answer();
    expect(list.listed()).toHaveLength(3);
    expect(document.activeElement).toBe(there);
  });
});

describe("通讯录's OC cards, regrouped", () => {
  it("an OC moved to another world by keys leaves the user on her 管理, her card now in that world's group", async () => {
    const C = T.contacts;
    current = contactsRedrawn;
    await contactsRedrawn.setUp();
    const name = contactsRedrawn.listed()[1];
    await enterOn(contactControl(1)!);
    await enterOn(within(screen.getByRole("menu")).getByRole("menuitem", { name: C.moveWorld }));
    const dialog = screen.getByRole("alertdialog");
    await enterOn(within(dialog).getByRole("option", { name: "世界B" }));
    await enterOn(within(dialog).getByRole("button", { name: C.move }));
    await contactsRedrawn.settle();
    const card = screen.getAllByTestId("oc-card").find((c) => within(c).getByTestId("oc-name").textContent === name)!;
    expect(within(card.closest<HTMLElement>("[data-testid=oc-group]")!).queryByText("世界B")).not.toBeNull();
    expect(document.activeElement).toBe(within(card).getByRole("button", { name: C.manage }));
  });
});
