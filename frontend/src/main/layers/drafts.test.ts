// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { renderHook } from "@testing-library/react";
import { blankText, closeDraft, giveBackDraft, keepDraft, peekDraft, takeDraft, useSendError } from "./drafts";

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

/** What the box shows, then what waits behind it, as the user takes them one by one (a press each). */
function takeAll(): (Plan | undefined)[] {
  const seen: (Plan | undefined)[] = [peekDraft<Plan>(KEY)];
  for (let i = 0; i < 5 && peekDraft(KEY) !== undefined; i++) {
    takeDraft(KEY);
    seen.push(peekDraft<Plan>(KEY));
  }
  return seen;
}

afterEach(() => {
  while (peekDraft(KEY) !== undefined) closeDraft(KEY, true);
});

describe("giveBackDraft", () => {
  it("puts each item back whole, one at a time, in the order pressed", () => {
    giveBackDraft<Plan>(KEY, plans, new Error("refused"), noPlan);
    expect(takeAll()).toEqual([...plans, undefined]);
  });

  it.each([
    ["an empty row takes the first at once", { time: "", text: "  " }, [...plans, undefined]],
    ["a row with text keeps it; the items wait behind it", { time: "", text: "还在打" }, [{ time: "", text: "还在打" }, ...plans, undefined]],
    ["a row with only a time keeps it too", { time: "08:00", text: "" }, [{ time: "08:00", text: "" }, ...plans, undefined]],
  ])("%s", (_case, typed, shown) => {
    keepDraft<Plan>(KEY, typed);
    giveBackDraft<Plan>(KEY, plans, new Error("refused"), noPlan);
    expect(takeAll()).toEqual(shown);
  });

  it("items given back later wait after those already waiting", () => {
    keepDraft<Plan>(KEY, { time: "", text: "还在打" });
    giveBackDraft<Plan>(KEY, plans.slice(0, 1), new Error("one"), noPlan);
    giveBackDraft<Plan>(KEY, plans.slice(1), new Error("two"), noPlan);
    expect(takeAll()).toEqual([{ time: "", text: "还在打" }, ...plans, undefined]);
  });

  it("a press that leaves something in the form leaves it only when nothing waits", () => {
    const left = { time: "10:00", text: "" };
    takeDraft<Plan>(KEY, left);
    expect(peekDraft(KEY)).toEqual(left);
    giveBackDraft<Plan>(KEY, plans.slice(0, 2), new Error("refused"), noPlan);
    expect(peekDraft(KEY)).toEqual(left);
    takeDraft<Plan>(KEY, left);
    expect(peekDraft(KEY)).toEqual(plans[0]);
  });
});

describe("closeDraft", () => {
  it.each([
    ["a cancel keeps why beside the next item, which was not stored either, and drops it with the last", false, [plans[1], plans[2], undefined], ["refused", "refused", null]],
    ["a press drops why at once: the form sends again", true, [plans[1], plans[2], undefined], [null, null, null]],
  ])("%s", (_case, sent, shown, errors) => {
    giveBackDraft<Plan>(KEY, plans, new Error("refused"), noPlan);
    const error = renderHook(() => useSendError(KEY));
    const seen: [(Plan | undefined)[], (string | null)[]] = [[], []];
    for (let i = 0; i < 3; i++) {
      closeDraft(KEY, sent);
      error.rerender();
      seen[0].push(peekDraft<Plan>(KEY));
      seen[1].push(error.result.current[0]);
    }
    expect(seen).toEqual([shown, errors]);
  });
});
