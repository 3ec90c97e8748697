// @vitest-environment jsdom
// 放回 in every box that takes back what it could not send: the item comes into
// the box's field and so does the user, the caret at its end, whatever else is
// listed beside; what she types goes on there, Enter stores it, and no key meant
// for the box lands on a control of the list. A 放回 that cannot act (the box
// holds text) leaves the focus where it was. A × (an item's, the line's that says
// why) pressed with the mouse leaves the focus where it was; from the keyboard,
// it leaves the user on the other item's ×, else back in the box, else on what
// opens it.
import { cleanup, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { removeFakeIpc } from "../../test/fakeIpc";
import type { GivenBackBoxCase } from "../../test/givenBackBox";
import { key, mouseClick, type } from "../../test/userInput";
import { forgetDrafts } from "../layers/drafts";
import { T } from "../texts";
import { messagesBoxes } from "../messages/givenBackBoxes";
import { calendarBoxes } from "../apps/calendar/givenBackBoxes";
import { mapBoxes } from "../apps/map/givenBackBoxes";
import { relgraphBoxes } from "../apps/relgraph/givenBackBoxes";

const boxes: GivenBackBoxCase[] = [...messagesBoxes, ...calendarBoxes, ...mapBoxes, ...relgraphBoxes];

const putBack = (label: string) => screen.getByRole("button", { name: T.common.putBack + T.common.colon + label }) as HTMLButtonElement;
const listed = () => screen.queryAllByTestId("given-back-item").map((i) => i.textContent);
const saysWhy = () => screen.queryAllByRole("alert").length > 0;

/** Where the focus is, what the field holds and where its caret stands. */
const inField = (field: HTMLInputElement | HTMLTextAreaElement | null) => [document.activeElement === field, field?.value, field?.selectionStart, field?.selectionEnd];

/** 放回 pressed as the user does: with the mouse from wherever she was (reading the list), or with the focus on it and a key. */
const presses: [string, (button: HTMLButtonElement) => Promise<void>][] = [
  ["a click", async (b) => {
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    await mouseClick(b);
  }],
  ["Enter", async (b) => {
    b.focus();
    await key("Enter");
  }],
  ["Space", async (b) => {
    b.focus();
    await key(" ");
  }],
];

const dropX = (label: string) => screen.getByRole("button", { name: T.common.dropGivenBack + T.common.colon + label }) as HTMLButtonElement;
const errorX = (box: GivenBackBoxCase) => screen.getByRole("button", { name: box.errorDismiss ?? T.common.dismissError }) as HTMLButtonElement;

/** A × pressed with the mouse (the focus where the user was), or with the focus on it and a key. */
const xPresses: [string, "mouse" | "keys", (button: HTMLButtonElement) => Promise<void>][] = [
  ["a click", "mouse", mouseClick],
  ["Enter", "keys", async (b) => {
    b.focus();
    await key("Enter");
  }],
  ["Space", "keys", async (b) => {
    b.focus();
    await key(" ");
  }],
];

/** An element as a failure names it. */
const named = (el: Element | null) =>
  el === null || el === document.body ? "nothing" : `<${el.tagName.toLowerCase()}> ${el.getAttribute("aria-label") ?? el.getAttribute("placeholder") ?? el.textContent?.slice(0, 24)}`;
/** The focus is on `el`. */
const on = (el: Element | null) => [named(document.activeElement), document.activeElement === el];

const TYPED = "还在打";

/** The user at work in the box before she presses a ×: she has typed in its field when it is up, else she is on its home. */
async function atWork(box: GivenBackBoxCase) {
  const field = box.field();
  if (field) await type(field, TYPED);
  else box.home!()?.focus();
}

/**
 * Where a × that took the list's last item, or the line that says why, leaves the
 * user: by the mouse, where she was; from the keyboard, in the box's field, else
 * on its home. In the field what she typed is kept, the caret at its end, and the
 * next character goes on there; elsewhere a key does nothing.
 */
async function expectGoesOn(box: GivenBackBoxCase, by: "mouse" | "keys", was: Element | null) {
  const field = box.field();
  if (field && (by === "keys" || was === field)) {
    expect(inField(field)).toEqual([true, TYPED, TYPED.length, TYPED.length]);
    await key("Y");
    expect(inField(box.field())).toEqual([true, TYPED + "Y", TYPED.length + 1, TYPED.length + 1]);
    return;
  }
  const at = by === "mouse" ? was : box.home!();
  expect(on(at)).toEqual([named(at), true]);
  await key("Y");
  expect([...on(at), box.field()?.value ?? null, box.stored()]).toEqual([named(at), true, field?.value ?? null, []]);
}

let current: GivenBackBoxCase | null = null;

afterEach(async () => {
  await current?.tearDown?.();
  current = null;
  cleanup();
  removeFakeIpc();
  forgetDrafts();
});

describe.each(boxes.map((b) => [b.name, b] as const))("放回 in %s", (_, box) => {
  it.each(presses)("by %s: the user is in the field the item filled, the caret at its end; X and Enter store it, the other still listed", async (_, pressIt) => {
    current = box;
    const { first, labels } = await box.setUp();
    expect([listed(), saysWhy()]).toEqual([labels, true]);
    await pressIt(putBack(labels[0]));
    expect(inField(box.field())).toEqual([true, first, first.length, first.length]);
    await key("X");
    await key("Enter");
    expect([box.stored(), listed()]).toEqual([[first + "X"], [labels[1]]]);
  });

  it("a click on a 放回 that cannot act (the box holds text) leaves the focus in the box, and the list as it was", async () => {
    current = box;
    const { labels } = await box.setUp();
    if (box.field() === null) await box.open!();
    const field = box.field()!;
    await type(field, "还在打");
    await mouseClick(putBack(labels[0]));
    expect([document.activeElement === field, field.value, listed(), box.stored()]).toEqual([true, "还在打", labels, []]);
  });
});

describe.each(boxes.map((b) => [b.name, b] as const))("× in %s", (_, box) => {
  it.each(xPresses)("of the last item left, by %s: the user goes on where the box is (what she typed kept, the caret at its end)", async (_, by, pressIt) => {
    current = box;
    const { labels } = await box.setUp();
    await mouseClick(dropX(labels[1]));
    await atWork(box);
    const was = document.activeElement;
    await pressIt(dropX(labels[0]));
    expect([listed(), box.stored()]).toEqual([[], []]);
    await expectGoesOn(box, by, was);
  });

  it.each([
    ["Enter", "the first", 0, 1],
    ["Space", "the first", 0, 1],
    ["Enter", "the second", 1, 0],
    ["Space", "the second", 1, 0],
  ] as const)("by %s, of %s of two: the user is on the other's ×", async (k, _, gone, left) => {
    current = box;
    const { labels } = await box.setUp();
    dropX(labels[gone]).focus();
    await key(k === "Space" ? " " : k);
    expect([listed(), ...on(dropX(labels[left]))]).toEqual([[labels[left]], named(dropX(labels[left])), true]);
  });

  it.each(xPresses)("of the line that says why, by %s: the user goes on where the box is, the items still listed", async (_, by, pressIt) => {
    current = box;
    const { labels } = await box.setUp();
    await atWork(box);
    const was = document.activeElement;
    await pressIt(errorX(box));
    expect([saysWhy(), listed()]).toEqual([false, labels]);
    await expectGoesOn(box, by, was);
  });
});
