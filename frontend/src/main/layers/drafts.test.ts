// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { blankText, closeDraft, forgetDrafts, giveBackDraft, keepDraft, peekDraft, putAsideDraft, useGivenBack, useSendError } from "./drafts";

/** A calendar row's draft: a plan given back must keep its own time. */
interface Plan {
  time: string;
  text: string;
}
const KEY = "test:row";
const noPlan = (p: Plan) => blankText(p.text) && p.time === "";
const plans: Plan[] = [
  { time: "09:00", text: "计划早" },
  { time: "14:30", text: "计划午" },
  { time: "20:00", text: "计划晚" },
];
const refused = new Error("refused");

/** The box under KEY put up, as a screen that shows it does (`into`: how an item comes into it). */
const putUp = (key = KEY, into?: (item: Plan, now: Plan | undefined) => Plan) =>
  renderHook(({ k }) => useGivenBack<Plan>(k, { isEmpty: noPlan, field: { current: null }, into }), { initialProps: { k: key } });

afterEach(() => forgetDrafts());

describe("giveBackDraft", () => {
  it("never puts an item into a box that is up, empty or not: each waits whole, in the order pressed", () => {
    const box = putUp();
    act(() => giveBackDraft<Plan>(KEY, plans.slice(0, 1), refused));
    // The user types on in the empty box; what comes back later waits after the first.
    act(() => keepDraft<Plan>(KEY, { time: "", text: "计划午" }));
    act(() => giveBackDraft<Plan>(KEY, plans.slice(1), refused));
    expect([peekDraft(KEY), box.result.current.waiting]).toEqual([{ time: "", text: "计划午" }, plans]);
  });

  it("a press takes nothing in: the box holds what the press left", () => {
    const box = putUp();
    act(() => giveBackDraft<Plan>(KEY, plans, refused));
    act(() => keepDraft<Plan>(KEY, { time: "10:00", text: "" }));
    expect([peekDraft(KEY), box.result.current.waiting]).toEqual([{ time: "10:00", text: "" }, plans]);
    act(() => closeDraft(KEY, true));
    expect([peekDraft(KEY), box.result.current.waiting]).toEqual([undefined, plans]);
  });
});

describe("useGivenBack", () => {
  it.each([
    ["put up with nothing in it, the first comes in with all its fields", undefined, plans[0], plans.slice(1)],
    ["put up with an empty row, so it does", { time: "", text: " " }, plans[0], plans.slice(1)],
    ["put up holding text, the box keeps it and all wait", { time: "", text: "还在打" }, { time: "", text: "还在打" }, plans],
    ["put up holding only a time, so it does", { time: "08:00", text: "" }, { time: "08:00", text: "" }, plans],
  ])("%s", (_case, typed, shown, waiting) => {
    giveBackDraft<Plan>(KEY, plans, refused);
    if (typed) keepDraft<Plan>(KEY, typed);
    const box = putUp();
    expect([peekDraft(KEY), box.result.current.waiting]).toEqual([shown, waiting]);
  });

  it("a key put up again (another day, then back) takes the first of its own", () => {
    giveBackDraft<Plan>("test:other-day", plans.slice(2), refused);
    const box = putUp();
    act(() => giveBackDraft<Plan>(KEY, plans.slice(0, 2), refused));
    box.rerender({ k: "test:other-day" });
    expect([peekDraft("test:other-day"), box.result.current.waiting]).toEqual([plans[2], []]);
    box.rerender({ k: KEY });
    expect([peekDraft(KEY), box.result.current.waiting]).toEqual([plans[0], [plans[1]]]);
  });

  it("放回 takes the one chosen into the box only while the box is empty; × drops one", () => {
    const box = putUp();
    act(() => giveBackDraft<Plan>(KEY, plans, refused));
    act(() => keepDraft<Plan>(KEY, { time: "", text: "还在打" }));
    expect(box.result.current.boxEmpty).toBe(false);
    let took = true;
    act(() => void (took = box.result.current.putBack(1)));
    expect([took, peekDraft(KEY), box.result.current.waiting]).toEqual([false, { time: "", text: "还在打" }, plans]);

    act(() => closeDraft(KEY, true));
    expect(box.result.current.boxEmpty).toBe(true);
    act(() => void (took = box.result.current.putBack(1)));
    expect([took, peekDraft(KEY), box.result.current.waiting, box.result.current.boxEmpty]).toEqual([true, plans[1], [plans[0], plans[2]], false]);

    act(() => box.result.current.drop(0));
    expect(box.result.current.waiting).toEqual([plans[2]]);
  });

  it("an item comes in as the box makes it of what it holds, by 放回 and as the box is put up", () => {
    // A box that tells whether it held a draft when the item came in.
    const into = (item: Plan, now: Plan | undefined) => ({ ...item, text: `${item.text}·${now === undefined ? "无" : now.time || "空"}` });
    giveBackDraft<Plan>(KEY, plans, refused);
    const box = putUp(KEY, into);
    expect(peekDraft(KEY)).toEqual({ time: "09:00", text: "计划早·无" });
    act(() => keepDraft<Plan>(KEY, { time: "", text: "" }));
    act(() => void box.result.current.putBack(1));
    expect([peekDraft(KEY), box.result.current.waiting]).toEqual([{ time: "20:00", text: "计划晚·空" }, plans.slice(1, 2)]);
  });

  it("an item set aside goes back first among those waiting, as it stands, and the box holds nothing", () => {
    const box = putUp();
    act(() => giveBackDraft<Plan>(KEY, plans, refused));
    act(() => void box.result.current.putBack(1));
    act(() => keepDraft<Plan>(KEY, { ...plans[1], text: "计划午改" }));
    act(() => putAsideDraft(KEY));
    expect([peekDraft(KEY), box.result.current.waiting, box.result.current.boxEmpty]).toEqual([undefined, [{ ...plans[1], text: "计划午改" }, plans[0], plans[2]], true]);
  });
});

describe("closeDraft", () => {
  it.each([
    ["a cancel keeps why while items wait, and drops it once none does", false, ["refused", null]],
    ["a press drops why at once: the form sends again", true, [null, null]],
  ])("%s", (_case, sent, errors) => {
    const box = putUp();
    act(() => giveBackDraft<Plan>(KEY, plans.slice(0, 1), refused));
    const error = renderHook(() => useSendError(KEY));
    const seen: (string | null)[] = [];
    act(() => closeDraft(KEY, sent));
    seen.push(error.result.current[0]);
    act(() => box.result.current.drop(0));
    act(() => closeDraft(KEY, sent));
    seen.push(error.result.current[0]);
    expect(seen).toEqual(errors);
  });
});
