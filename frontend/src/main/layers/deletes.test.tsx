// @vitest-environment jsdom
// Deleting from the keyboard in every list that deletes: the user goes on from
// the same control of the item now in its place, else of the previous one, else
// from what the list belongs to; the key she presses next never lands on the
// screen's 返回, a switch, or a button that changes something else.
import { cleanup } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { removeFakeIpc } from "../../test/fakeIpc";
import type { DeletingListCase } from "../../test/deletingList";
import { forgetDrafts } from "./drafts";
import { messagesDeletingLists } from "../messages/deletingLists";
import { ocDeletingLists } from "../oc/deletingLists";

const lists: DeletingListCase[] = [...messagesDeletingLists, ...ocDeletingLists];

let current: DeletingListCase | null = null;

afterEach(async () => {
  await current?.tearDown?.();
  current = null;
  cleanup();
  removeFakeIpc();
  forgetDrafts();
});

describe.each(lists.map((l) => [l.name, l] as const))("%s", (_, list) => {
  it.each([
    ["the middle one of three", 3, 1, 1],
    ["the last one of three", 3, 2, 1],
    ["the first one of three", 3, 0, 0],
  ])("%s: the user is on the same control of the item now in its place, else of the previous one", async (_, count, index, lands) => {
    current = list;
    await list.setUp(count);
    const before = list.listed();
    await list.remove(index);
    expect(list.listed()).toEqual(before.filter((_, i) => i !== index));
    expect(document.activeElement).toBe(list.control(lands));
  });

  it("the only one: the user is on what the list belongs to", async () => {
    current = list;
    await list.setUp(1);
    await list.remove(0);
    expect(list.listed()).toEqual([]);
    const home = list.home();
    expect(home).not.toBeNull();
    expect(document.activeElement).toBe(home);
  });
});
