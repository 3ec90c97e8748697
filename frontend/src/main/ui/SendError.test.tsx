// @vitest-environment jsdom
// 放回 in every box that takes back what it could not send: the item comes into
// the box's field and so does the user, the caret at its end, whatever else is
// listed beside; what she types goes on there, Enter stores it, and no key meant
// for the box lands on a control of the list. A 放回 that cannot act (the box
// holds text) leaves the focus where it was.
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
