// @vitest-environment jsdom
// The calendar's add row and range form: what each keeps through a switch of day,
// and their adds while they are on their way (each press is its own add, to the
// days it was typed for, and a failed one comes back).
import { act, cleanup, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, fail, holdEach, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import "../../test/jsdom";
import { click, press, settle, type } from "../../test/userInput";
import { forgetDrafts, peekDraft } from "../layers/drafts";
import { hearOcSwitches, switchActiveOc } from "../ocSwitch";
import { fill, T } from "../texts";
import {
  card, mountCalendar as mount, planText, planTime, rangeDateFields, rangeForm, rangeText, rangeTime, rangeToggle,
} from "./calendar/calendarFixture";
import { localToday, type CalendarEvent } from "./calendar/calendarLogic";

const C = T.calendar;
const TODAY = localToday();
/** Two other days of this month. */
const [OTHER, THIRD] = (() => {
  const now = new Date();
  const day = now.getDate();
  const days = day === 1 ? [2, 3] : day === 2 ? [1, 3] : [day - 1, day - 2];
  return days.map((d) => localToday(new Date(now.getFullYear(), now.getMonth(), d)));
})();
/** A day of next month. */
const NEXT_MONTH = (() => {
  const d = new Date();
  return localToday(new Date(d.getFullYear(), d.getMonth() + 1, 15));
})();

let ipc: FakeIpc;
let userEvents: CalendarEvent[];
let activeOc: string;
let unhear: () => void;

beforeEach(() => {
  userEvents = [];
  activeOc = "oc-1";
  let id = 1;
  ipc = installFakeIpc({
    get_oc_persona: () => ({ user_id: activeOc }),
    switch_active_oc: ({ ocId }) => void (activeOc = ocId),
    list_oc_events: [],
    list_calendar_marks: [],
    list_user_events: ({ from, to }) => userEvents.filter((e) => e.date >= from && e.date <= to),
    add_user_event: ({ date, time, text }) => {
      userEvents.push({ id, date, time, text });
      return id++;
    },
    add_user_events_range: () => [],
    delete_user_event: ({ id }) => void (userEvents = userEvents.filter((e) => e.id !== id)),
  });
  unhear = hearOcSwitches();
});

afterEach(() => {
  cleanup();
  unhear();
  removeFakeIpc();
  vi.restoreAllMocks();
  // Drafts live as long as the page: each test starts without any, nor any item given back waiting under a box.
  forgetDrafts();
});

const alertOf = (side: "oc" | "user") => card(side).queryByRole("alert")?.textContent ?? null;
const rangeDates = () => rangeDateFields().map((d) => d.value);
const choose = (date: string) => click(screen.getByRole("button", { name: date === TODAY ? date + C.todaySuffix : date }));
const shownPlans = () => card("user").queryAllByTestId("calendar-item").map((i) => i.textContent);
const onItsWay = () => card().queryAllByTestId("calendar-item-pending").map((i) => i.textContent);
const cardAlert = () => card().queryByRole("alert")?.textContent ?? null;
/** The items given back that wait behind a box of the card, as listed under it: each is named by the button that drops it. */
const dropPrefix = T.common.dropGivenBack + T.common.colon;
const dropButtons = (side: "oc" | "user" = "user") => card(side).queryAllByRole("button").filter((b) => b.getAttribute("aria-label")?.startsWith(dropPrefix));
const waitingBack = (side: "oc" | "user" = "user") => dropButtons(side).map((b) => b.getAttribute("aria-label")!.slice(dropPrefix.length));
/** The 放回 button of the item listed as `label` under a box of the card. */
const putBack = (label: string, side: "oc" | "user" = "user") => card(side).getByRole("button", { name: T.common.putBack + T.common.colon + label }) as HTMLButtonElement;
/** What the add row of a card holds: its time and its text. */
const rowOf = (side: "oc" | "user" = "user") => [screen.getByTestId(`calendar-card-${side}`).querySelector<HTMLInputElement>('input[type="time"]')!.value, planText(side).value];
/** Types `more` after what the field holds, as keys do. */
const typeOn = (el: HTMLInputElement, more: string) => type(el, el.value + more);
const added = () => ipc.argsOf("add_user_event").map(({ date, text }) => [date, text]);
/** Holds every call of `command` until the test answers it. */
const holding = (command: string) => {
  const held = holdEach();
  ipc.answers[command] = held.answer;
  return held;
};
/** Opens the range form, its adds held, and presses 每天背单词 in it for today. */
async function firstRangeHeld() {
  await mount();
  const stored = holding("add_user_events_range");
  await click(rangeToggle());
  await type(rangeText(), "每天背单词");
  await press("Enter");
  return stored;
}
const answerHeld = async (held: ReturnType<typeof holdEach>["held"][number], value: unknown) => {
  await act(async () => held.resolve(value));
  await settle();
};

describe("the add row", () => {
  it("keeps each day's half-typed plan through a click on another day, and adds it to that day only", async () => {
    await mount();
    await type(planTime(), "08:15");
    await type(planText(), "晨跑");
    await choose(OTHER);
    expect([planTime().value, planText().value]).toEqual(["", ""]);
    await type(planText(), "去图书馆");
    await choose(TODAY);
    expect([planTime().value, planText().value]).toEqual(["08:15", "晨跑"]);

    await click(card("user").getByRole("button", { name: C.add }));
    expect(ipc.argsOf("add_user_event")).toEqual([{ date: TODAY, time: "08:15", text: "晨跑" }]);
    expect(planText().value).toBe("");
    await choose(OTHER);
    expect(planText().value).toBe("去图书馆");
    await choose(TODAY);
    expect(planText().value).toBe("");
  });

  it("stores a plan whose add ends after another day was chosen for its own day, and lists the day shown", async () => {
    userEvents.push({ id: 90, date: OTHER, time: null, text: "旧安排" });
    await mount();
    const stored = deferred<number>();
    ipc.answers.add_user_event = stored.answer;
    await type(planText(), "晨跑");
    await click(card("user").getByRole("button", { name: C.add }));
    await choose(OTHER);
    userEvents.push({ id: 91, date: TODAY, time: null, text: "晨跑" });
    await act(async () => stored.resolve(91));
    await settle();
    expect(ipc.argsOf("add_user_event")).toEqual([{ date: TODAY, time: null, text: "晨跑" }]);
    expect(shownPlans()).toEqual([expect.stringContaining("旧安排")]);
    await choose(TODAY);
    expect([shownPlans(), planText().value]).toEqual([[expect.stringContaining("晨跑")], ""]);
  });

  it("keeps a plan typed while the one before it was being added", async () => {
    await mount();
    const stored = deferred<number>();
    ipc.answers.add_user_event = stored.answer;
    await type(planText(), "晨跑");
    await click(card("user").getByRole("button", { name: C.add }));
    await type(planText(), "去图书馆");
    await act(async () => stored.resolve(91));
    await settle();
    expect(planText().value).toBe("去图书馆");
  });

  it("lists the day chosen last when an earlier day's answer comes back after it", async () => {
    userEvents.push({ id: 90, date: OTHER, time: null, text: "旧安排" }, { id: 91, date: TODAY, time: null, text: "晨跑" });
    await mount();
    const slow = deferred<CalendarEvent[]>();
    const answer = ipc.answers.list_user_events as (a: Record<string, string>) => CalendarEvent[];
    ipc.answers.list_user_events = (a) => (a.from === a.to && a.from === TODAY ? slow.promise : answer(a));
    await choose(OTHER);
    await choose(TODAY);
    await choose(OTHER);
    expect(shownPlans()).toEqual([expect.stringContaining("旧安排")]);
    await act(async () => slow.resolve(answer({ from: TODAY, to: TODAY })));
    await settle();
    expect(shownPlans()).toEqual([expect.stringContaining("旧安排")]);
  });

  it("keeps the OC side's plans with the OC they were typed for", async () => {
    await mount();
    await type(planText("oc"), "陪她去海边");
    cleanup();
    activeOc = "oc-2";
    await mount();
    expect(planText("oc").value).toBe("");
    cleanup();
    activeOc = "oc-1";
    await mount();
    expect(planText("oc").value).toBe("陪她去海边");
  });
});

describe("the range form", () => {
  it("stays open with its text and its days through a click on another day, and adds its own days", async () => {
    await mount();
    await click(rangeToggle());
    await type(rangeText(), "每天背单词");
    await choose(OTHER);
    expect(rangeText().value).toBe("每天背单词");
    const dates = [...rangeForm()!.querySelectorAll<HTMLInputElement>('input[type="date"]')].map((d) => d.value);
    expect(dates).toEqual([TODAY, TODAY]);
    await click(within(rangeForm()!).getByRole("button", { name: C.rangeButton }));
    expect(ipc.argsOf("add_user_events_range")).toEqual([{ startDate: TODAY, endDate: TODAY, time: null, text: "每天背单词" }]);
    expect(rangeForm()).toBeNull();
  });

  it("comes back with its text after the calendar closed, held open against Escape as typed text is", async () => {
    await mount();
    await click(rangeToggle());
    await type(rangeText(), "每天背单词");
    cleanup();
    await mount();
    expect(rangeText().value).toBe("每天背单词");
    rangeText().focus();
    await press("Escape");
    expect(rangeForm()).not.toBeNull();

    // Its own toggle closes it; opened again on another day, it keeps the text and its own days.
    await click(rangeToggle());
    expect(rangeForm()).toBeNull();
    await choose(OTHER);
    await click(rangeToggle());
    expect([rangeText().value, rangeDates()]).toEqual(["每天背单词", [TODAY, TODAY]]);
  });

  // Escape leaves a form holding text open: it closes one whose text is still empty.
  it.each([
    ["the toggle", "晨读", () => click(rangeToggle())],
    ["Escape", "", () => press("Escape")],
  ])("closed by %s and opened again on another day, stores on the days set in it, not the day shown", async (_how, text, close) => {
    await mount();
    await click(rangeToggle());
    const [start, end] = rangeDateFields();
    await type(start, "2030-03-10");
    await type(end, "2030-03-14");
    await type(rangeTime(), "07:00");
    await type(rangeText(), text);
    await close();
    expect(rangeForm()).toBeNull();
    await choose(OTHER);
    await click(rangeToggle());
    expect([rangeDates(), rangeTime().value]).toEqual([["2030-03-10", "2030-03-14"], "07:00"]);
    await type(rangeText(), "晨读");
    await click(within(rangeForm()!).getByRole("button", { name: C.rangeButton }));
    expect(ipc.argsOf("add_user_events_range")).toEqual([{ startDate: "2030-03-10", endDate: "2030-03-14", time: "07:00", text: "晨读" }]);
  });

  it("opened with nothing kept, starts on the day shown; one closed as it opened keeps nothing", async () => {
    await mount();
    await click(rangeToggle());
    expect(rangeDates()).toEqual([TODAY, TODAY]);
    await click(rangeToggle());
    await choose(OTHER);
    await click(rangeToggle());
    expect(rangeDates()).toEqual([OTHER, OTHER]);
    // Added, the form keeps nothing either: the next one starts on the day shown.
    await type(rangeText(), "每天背单词");
    await click(within(rangeForm()!).getByRole("button", { name: C.rangeButton }));
    await choose(TODAY);
    await click(rangeToggle());
    expect([rangeDates(), rangeText().value]).toEqual([[TODAY, TODAY], ""]);
  });
});

describe("adding while an add is on its way", () => {
  const addButton = () => card("user").getByRole("button", { name: C.add });
  const rangeButton = () => within(rangeForm()!).getByRole("button", { name: C.rangeButton });
  const texts = (command: string) => ipc.argsOf(command).map((a) => a.text);
  /** The answers held for list_user_events since `from` calls, with the range each asked for. */
  const heldReads = (reads: ReturnType<typeof holdEach>, from: number) =>
    reads.held.map((answer, i) => ({ answer, range: ipc.argsOf("list_user_events")[from + i] as { from: string; to: string } }));

  it("each Enter in the add row is its own add, made once the one before is stored; an Enter on the emptied row adds nothing", async () => {
    await mount();
    const stored = holding("add_user_event");
    await type(planText(), "晨跑");
    await press("Enter");
    await press("Enter");
    await act(async () => stored.held[0].resolve(91));
    await settle();
    expect([texts("add_user_event"), planText().value]).toEqual([["晨跑"], ""]);

    await type(planText(), "去图书馆");
    await press("Enter");
    await type(planText(), "看电影");
    await press("Enter");
    expect(texts("add_user_event")).toEqual(["晨跑", "去图书馆"]);
    await act(async () => stored.held[1].resolve(92));
    await settle();
    expect(texts("add_user_event")).toEqual(["晨跑", "去图书馆", "看电影"]);
    await act(async () => stored.held[2].resolve(93));
    await settle();
    expect(planText().value).toBe("");
  });

  it("an Enter in the add row while the day is read again after an add adds at once; that older read answering last does not hide it", async () => {
    await mount();
    const from = ipc.argsOf("list_user_events").length;
    const reads = holding("list_user_events");
    await type(planText(), "晨跑");
    await press("Enter");
    await type(planText(), "去图书馆");
    await press("Enter");
    expect(texts("add_user_event")).toEqual(["晨跑", "去图书馆"]);

    const dayReads = heldReads(reads, from).filter((r) => r.range.from === TODAY && r.range.to === TODAY);
    expect(dayReads).toHaveLength(2);
    await act(async () => dayReads[1].answer.resolve([...userEvents]));
    await act(async () => dayReads[0].answer.resolve(userEvents.slice(0, 1)));
    await settle();
    expect(shownPlans()).toEqual([expect.stringContaining("晨跑"), expect.stringContaining("去图书馆")]);
  });

  it("what is set in the range form while a range is being added is a new range, added with its own days once the first is stored", async () => {
    const stored = await firstRangeHeld();
    const [, end] = rangeDateFields();
    await type(end, "2099-01-02");
    await type(rangeText(), "每天跑步");
    await press("Enter");
    expect(texts("add_user_events_range")).toEqual(["每天背单词"]);
    await act(async () => stored.held[0].resolve([1]));
    await settle();
    // The second press took its text out too; the form stays with the days set for it.
    expect([rangeText().value, rangeDates()]).toEqual(["", [TODAY, "2099-01-02"]]);
    expect(ipc.argsOf("add_user_events_range")).toEqual([
      { startDate: TODAY, endDate: TODAY, time: null, text: "每天背单词" },
      { startDate: TODAY, endDate: "2099-01-02", time: null, text: "每天跑步" },
    ]);
    await act(async () => stored.held[1].resolve([2]));
    await settle();
    expect(rangeForm()).toBeNull();
  });

  it.each([
    ["the add row, while a range is being added", "add_user_events_range", async () => {
      await click(rangeToggle());
      await type(rangeText(), "每天背单词");
      await click(rangeButton());
      await type(planText(), "晨跑");
      await press("Enter");
    }, "add_user_event"],
    ["the range form, while the add row adds", "add_user_event", async () => {
      await type(planText(), "晨跑");
      await click(addButton());
      await click(rangeToggle());
      await type(rangeText(), "每天背单词");
      await press("Enter");
    }, "add_user_events_range"],
  ])("%s, adds at once", async (_, held, work, command) => {
    await mount();
    ipc.answers[held] = deferred().answer;
    await work();
    expect(ipc.argsOf(held)).toHaveLength(1);
    expect(ipc.argsOf(command)).toHaveLength(1);
  });

  it("an add that ends after another month was shown reads that month's rings again, not the month it was typed in", async () => {
    userEvents.push({ id: 90, date: NEXT_MONTH, time: null, text: "旅行" });
    await mount();
    const stored = deferred<number>();
    ipc.answers.add_user_event = stored.answer;
    await type(planText(), "晨跑");
    await click(addButton());
    await click(screen.getByRole("button", { name: "next" }));
    const ring = () => screen.getByRole("button", { name: NEXT_MONTH }).getAttribute("data-user");
    expect(ring()).toBe("true");
    userEvents.push({ id: 91, date: TODAY, time: null, text: "晨跑" });
    await act(async () => stored.resolve(91));
    await settle();
    expect(ring()).toBe("true");
  });

  it("a plan deleted while an older read of the day is on its way stays deleted when that read answers", async () => {
    userEvents.push({ id: 90, date: TODAY, time: null, text: "旧安排" });
    await mount();
    const from = ipc.argsOf("list_user_events").length;
    const reads = holding("list_user_events");
    await type(planText(), "晨跑");
    await press("Enter");
    const before = userEvents.filter((e) => e.date === TODAY);
    await click(card("user").getByRole("button", { name: C.delete }));
    expect(shownPlans()).toEqual([]);
    const dayReads = () => heldReads(reads, from).filter((r) => r.range.from === TODAY && r.range.to === TODAY);
    await act(async () => dayReads()[0].answer.resolve(before));
    await settle();
    expect(shownPlans()).toEqual([]);
    await act(async () => dayReads().at(-1)!.answer.resolve([...userEvents]));
    await settle();
    expect(shownPlans()).toEqual([expect.stringContaining("晨跑")]);
  });
});

describe("a day reached by the keyboard", () => {
  const day = (date: string) => screen.getByRole("button", { name: date === TODAY ? date + C.todaySuffix : date });
  const shownDate = () => screen.getByTestId("calendar-day-detail").getAttribute("aria-label");

  // Space as well as Enter, as on a button: the page does not scroll under it.
  it.each([["Enter"], [" "]])("is chosen by %j, which the day uses", async (key) => {
    await mount();
    expect(shownDate()).toBe(fill(C.detailLabel, { date: TODAY }));
    day(OTHER).focus();
    expect(await press(key)).toBe(true);
    expect(shownDate()).toBe(fill(C.detailLabel, { date: OTHER }));
    expect(ipc.argsOf("list_user_events").at(-1)).toEqual({ from: OTHER, to: OTHER });
  });
});

describe("Enter in a plan's field", () => {
  it.each([
    ["the add row", async () => type(planText(), "晨跑"), "add_user_event"],
    ["the range form", async () => (await click(rangeToggle()), await type(rangeText(), "晨跑")), "add_user_events_range"],
  ])("in %s adds the plan, but not while it picks an input method's word", async (_form, typeIn, command) => {
    await mount();
    await typeIn();
    for (const composing of [{ isComposing: true }, { keyCode: 229 }]) expect(await press("Enter", composing)).toBe(false);
    expect(ipc.argsOf(command)).toEqual([]);
    expect(await press("Enter")).toBe(true);
    await settle();
    expect(ipc.argsOf(command)).toHaveLength(1);
  });
});

describe("the add row, its adds on their way", () => {
  it("three plans typed and pressed at once are stored as three, in order, none merged; each shows as on its way until stored", async () => {
    await mount();
    const stored = holding("add_user_event");
    for (const text of ["甲一", "乙二", "丙三"]) {
      await typeOn(planText(), text);
      await press("Enter");
      expect(planText().value).toBe("");
    }
    expect(onItsWay()).toEqual([`${C.allDay}甲一`, `${C.allDay}乙二`, `${C.allDay}丙三`]);
    expect(added()).toEqual([[TODAY, "甲一"]]);
    for (let i = 0; i < 3; i++) {
      userEvents.push({ id: 10 + i, date: TODAY, time: null, text: ["甲一", "乙二", "丙三"][i] });
      await answerHeld(stored.held[i], 10 + i);
    }
    expect(added()).toEqual([[TODAY, "甲一"], [TODAY, "乙二"], [TODAY, "丙三"]]);
    expect([onItsWay(), shownPlans()]).toEqual([[], [expect.stringContaining("甲一"), expect.stringContaining("乙二"), expect.stringContaining("丙三")]]);
  });

  it("with the day switched between presses, each plan is added to the day it was typed for and shows as on its way on that day only", async () => {
    await mount();
    const stored = holding("add_user_event");
    await type(planText(), "甲一");
    await press("Enter");
    await choose(OTHER);
    await type(planText(), "乙二");
    await press("Enter");
    await choose(THIRD);
    await type(planText(), "丙三");
    await press("Enter");
    expect(onItsWay()).toEqual([`${C.allDay}丙三`]);
    await choose(TODAY);
    expect(onItsWay()).toEqual([`${C.allDay}甲一`]);
    for (let i = 0; i < 3; i++) await answerHeld(stored.held[i], i + 1);
    expect(added()).toEqual([[TODAY, "甲一"], [OTHER, "乙二"], [THIRD, "丙三"]]);
  });

  it("a failed add gives its plan and those pressed after it back, each whole, listed under the row with the error; the row keeps what was typed since, and each is sent again only when put back and pressed", async () => {
    await mount();
    const stored = holding("add_user_event");
    await type(planText(), "甲一");
    await press("Enter");
    await type(planText(), "乙二");
    await press("Enter");
    await type(planText(), "丙");
    await act(async () => stored.held[0].reject("数据库忙"));
    await settle();
    const [first, second] = [`${C.allDay} 甲一`, `${C.allDay} 乙二`];
    expect([planText().value, waitingBack(), onItsWay(), cardAlert()]).toEqual(["丙", [first, second], [], `${T.common.sendFailed}数据库忙`]);
    expect(added()).toEqual([[TODAY, "甲一"]]);
    // While the row holds what was typed since, neither can be put back into it.
    expect([putBack(first).disabled, putBack(second).disabled]).toEqual([true, true]);

    // The press sends what the row holds and takes nothing in; why the last ones came back goes.
    await press("Enter");
    expect([planText().value, waitingBack(), cardAlert()]).toEqual(["", [first, second], null]);
    for (const [label, text, left] of [[first, "甲一", [second]], [second, "乙二", []]] as const) {
      await click(putBack(label));
      expect([planText().value, waitingBack()]).toEqual([text, left]);
      expect(document.activeElement).toBe(planText());
      await press("Enter");
      expect([planText().value, waitingBack()]).toEqual(["", left]);
    }
    for (let i = 1; i <= 3; i++) await answerHeld(stored.held[i], 10 + i);
    expect(added()).toEqual([[TODAY, "甲一"], [TODAY, "丙"], [TODAY, "甲一"], [TODAY, "乙二"]]);
  });

  it("a plan that fails after another day was chosen goes back, with its time, to the day it was typed for, and the error shows there", async () => {
    await mount();
    const stored = holding("add_user_event");
    await type(planTime(), "08:15");
    await type(planText(), "晨跑");
    await press("Enter");
    expect([planTime().value, planText().value]).toEqual(["", ""]);
    await choose(OTHER);
    await type(planText(), "去图书馆");
    await act(async () => stored.held[0].reject("数据库忙"));
    await settle();
    expect([planText().value, waitingBack(), cardAlert()]).toEqual(["去图书馆", [], null]);
    // Its row, put up again with nothing in it, takes it in.
    await choose(TODAY);
    expect([planTime().value, planText().value, waitingBack(), cardAlert()]).toEqual(["08:15", "晨跑", [], `${T.common.sendFailed}数据库忙`]);
  });
});

describe("the range form, its adds on their way", () => {
  const ranges = () => ipc.argsOf("add_user_events_range");

  it("each press takes its range out and adds it once, in order, none merged; the form keeps its days for the next", async () => {
    const stored = await firstRangeHeld();
    expect([rangeText().value, rangeDates()]).toEqual(["", [TODAY, TODAY]]);
    expect(onItsWay()).toEqual([`${C.allDay}每天背单词`]);
    await typeOn(rangeText(), "每天跑步");
    await press("Enter");
    await answerHeld(stored.held[0], [1]);
    await answerHeld(stored.held[1], [2]);
    expect(ranges().map((r) => r.text)).toEqual(["每天背单词", "每天跑步"]);
    expect([rangeForm(), onItsWay()]).toEqual([null, []]);
  });

  it("a failed range is listed as it was sent, with its own days, under what was set in the form since, with the error; put back, it comes in with its days", async () => {
    const stored = await firstRangeHeld();
    const end = rangeDateFields()[1];
    await type(end, "2099-01-02");
    await type(rangeText(), "每天跑步");
    await act(async () => stored.held[0].reject("range too long"));
    await settle();
    const back = `${TODAY} ${C.to} ${TODAY} ${C.allDay} 每天背单词`;
    expect([rangeText().value, rangeDates(), waitingBack()]).toEqual(["每天跑步", [TODAY, "2099-01-02"], [back]]);
    expect(within(rangeForm()!).getByRole("alert").textContent).toBe(T.common.sendFailed + C.rangeFailed);
    expect(ranges()).toHaveLength(1);
    expect(putBack(back).disabled).toBe(true);

    // Added, what the form held goes, its days stay for the next; the range given back still waits.
    await press("Enter");
    expect([rangeText().value, rangeDates(), waitingBack()]).toEqual(["", [TODAY, "2099-01-02"], [back]]);
    await click(putBack(back));
    expect([rangeText().value, rangeDates(), waitingBack()]).toEqual(["每天背单词", [TODAY, TODAY], []]);
    expect(document.activeElement).toBe(rangeText());
    await press("Enter");
    await answerHeld(stored.held[1], [2]);
    await answerHeld(stored.held[2], [3]);
    expect(ranges()).toEqual([
      { startDate: TODAY, endDate: TODAY, time: null, text: "每天背单词" },
      { startDate: TODAY, endDate: "2099-01-02", time: null, text: "每天跑步" },
      { startDate: TODAY, endDate: TODAY, time: null, text: "每天背单词" },
    ]);
  });

  it("a range that ends before it starts is not taken: the form keeps it and says why", async () => {
    await mount();
    await click(rangeToggle());
    const [start] = rangeForm()!.querySelectorAll<HTMLInputElement>('input[type="date"]');
    await type(start, "2099-01-02");
    await type(rangeText(), "每天背单词");
    await press("Enter");
    expect([rangeText().value, within(rangeForm()!).getByRole("alert").textContent, ranges()]).toEqual(["每天背单词", C.startAfterEnd, []]);
  });
});

describe("plans and ranges given back: each whole, listed under their box, never joined", () => {
  const timeOf = (side: "oc" | "user") => screen.getByTestId(`calendar-card-${side}`).querySelector<HTMLInputElement>('input[type="time"]')!;
  const PLANS = [
    ["09:00", "计划早"],
    ["14:30", "计划午"],
    ["20:00", "计划晚"],
  ] as const;
  const asAdded = ([time, text]: readonly [string, string]) => ({ date: TODAY, time, text, ocId: "oc-1" });
  const label = ([time, text]: readonly [string, string]) => `${time} ${text}`;

  it.each([
    // Given back while the row is up: all wait under it.
    ["refused", 0, false, `${T.common.sendFailed}数据库忙`, async (stored: ReturnType<typeof holdEach>) => {
      await act(async () => stored.held[0].reject("数据库忙"));
      await settle();
    }],
    // The first is on its way, names her and is stored; those waiting behind it come back. The
    // calendar put up again with her row empty, the first of them comes in.
    ["given back at a switch of the OC", 1, true, T.common.sendFailed + T.common.ocSwitched, async (stored: ReturnType<typeof holdEach>) => {
      cleanup();
      await act(async () => void (await switchActiveOc("oc-2")));
      await answerHeld(stored.held[0], 1);
      activeOc = "oc-1";
      await mount();
    }],
  ])("她的这天, adds %s: each is listed with its own time and text; put back and pressed, each is stored once, as it was typed", async (_, firstBack, firstIn, error, fail) => {
    await mount();
    const stored = holding("add_oc_event");
    for (const [time, text] of PLANS) {
      await type(timeOf("oc"), time);
      await type(planText("oc"), text);
      await press("Enter");
    }
    await fail(stored);
    const back = PLANS.slice(firstBack);
    const inRow = firstIn ? [...back[0]] : ["", ""];
    expect([rowOf("oc"), waitingBack("oc"), alertOf("oc")]).toEqual([inRow, back.slice(firstIn ? 1 : 0).map(label), error]);
    expect(ipc.argsOf("add_oc_event")).toHaveLength(1);

    planText("oc").focus();
    for (let i = 0; i < back.length; i++) {
      if (i > 0 || !firstIn) {
        await click(putBack(label(back[i]), "oc"));
        expect(document.activeElement).toBe(planText("oc"));
      }
      expect([rowOf("oc"), waitingBack("oc")]).toEqual([[...back[i]], back.slice(i + 1).map(label)]);
      await press("Enter");
      expect([rowOf("oc"), waitingBack("oc"), alertOf("oc")]).toEqual([["", ""], back.slice(i + 1).map(label), null]);
    }
    for (let i = 1; i <= back.length; i++) await answerHeld(stored.held[i], 10 + i);
    expect(ipc.argsOf("add_oc_event")).toEqual([PLANS[0], ...back].map(asAdded));
  });

  it("a plan dropped by its × is never sent; 放回 takes in the one it names, the others keep their order", async () => {
    await mount();
    const stored = holding("add_user_event");
    for (const text of ["甲一", "乙二", "丙三"]) {
      await type(planText(), text);
      await press("Enter");
    }
    await act(async () => stored.held[0].reject("数据库忙"));
    await settle();
    expect([planText().value, waitingBack()]).toEqual(["", [`${C.allDay} 甲一`, `${C.allDay} 乙二`, `${C.allDay} 丙三`]]);
    await click(dropButtons()[1]);
    expect([planText().value, waitingBack()]).toEqual(["", [`${C.allDay} 甲一`, `${C.allDay} 丙三`]]);
    await click(putBack(`${C.allDay} 丙三`));
    expect([planText().value, waitingBack()]).toEqual(["丙三", [`${C.allDay} 甲一`]]);
    await press("Enter");
    await click(putBack(`${C.allDay} 甲一`));
    expect([planText().value, waitingBack()]).toEqual(["甲一", []]);
    await press("Enter");
    await answerHeld(stored.held[1], 11);
    await answerHeld(stored.held[2], 12);
    expect([added(), planText().value]).toEqual([[[TODAY, "甲一"], [TODAY, "丙三"], [TODAY, "甲一"]], ""]);
  });

  it("批量, ranges refused: each is listed with its own days, time and text; put back and pressed, each is stored once, as it was set", async () => {
    const RANGES = [
      { startDate: "2030-03-10", endDate: "2030-03-12", time: "07:00", text: "晨读" },
      { startDate: "2030-04-01", endDate: "2030-04-02", time: "12:30", text: "午休" },
      { startDate: "2030-05-05", endDate: "2030-05-05", time: "", text: "晚跑" },
    ];
    const shown = () => [...rangeDates(), rangeTime().value, rangeText().value];
    const rangeLabel = (r: (typeof RANGES)[number]) => `${r.startDate} ${C.to} ${r.endDate} ${r.time || C.allDay} ${r.text}`;
    await mount();
    const stored = holding("add_user_events_range");
    await click(rangeToggle());
    for (const r of RANGES) {
      const [start, end] = rangeDateFields();
      await type(start, r.startDate);
      await type(end, r.endDate);
      await type(rangeTime(), r.time);
      await type(rangeText(), r.text);
      await press("Enter");
    }
    await act(async () => stored.held[0].reject("range too long"));
    await settle();
    // The last press left its days in the form, with no text: all three wait under it.
    expect([shown(), waitingBack()]).toEqual([["2030-05-05", "2030-05-05", "", ""], RANGES.map(rangeLabel)]);
    expect(within(rangeForm()!).getByRole("alert").textContent).toBe(T.common.sendFailed + C.rangeFailed);

    for (let i = 0; i < RANGES.length; i++) {
      const r = RANGES[i];
      await click(putBack(rangeLabel(r)));
      expect(document.activeElement).toBe(rangeText());
      expect([shown(), waitingBack()]).toEqual([[r.startDate, r.endDate, r.time, r.text], RANGES.slice(i + 1).map(rangeLabel)]);
      await press("Enter");
      // The press leaves its days in the form for a next range, and takes nothing in.
      expect([shown(), waitingBack()]).toEqual([[r.startDate, r.endDate, r.time, ""], RANGES.slice(i + 1).map(rangeLabel)]);
    }
    for (let i = 1; i <= 3; i++) await answerHeld(stored.held[i], [i]);
    const sent = RANGES.map((r) => ({ ...r, time: r.time || null }));
    expect(ipc.argsOf("add_user_events_range")).toEqual([sent[0], ...sent]);
    expect(rangeForm()).toBeNull();
  });

  it("批量: a range given back while the one pressed after it ends before it starts is listed, with why", async () => {
    const stored = await firstRangeHeld();
    const [start] = rangeDateFields();
    await type(start, "2099-01-02");
    await type(rangeText(), "每天跑步");
    await press("Enter");
    await act(async () => stored.held[0].reject("range too long"));
    await settle();
    const alerts = within(rangeForm()!).getAllByRole("alert").map((a) => a.textContent);
    expect([rangeText().value, alerts, waitingBack()]).toEqual(["每天跑步", [C.startAfterEnd, T.common.sendFailed + C.rangeFailed], [`${TODAY} ${C.to} ${TODAY} ${C.allDay} 每天背单词`]]);
  });
});

describe("what is given back never comes in under the user's fingers", () => {
  const PLANS = [
    ["09:00", "计划早"],
    ["14:30", "计划午"],
    ["20:00", "计划晚"],
  ] as const;
  const label = ([time, text]: readonly [string, string]) => `${time} ${text}`;
  const refused = `${T.common.sendFailed}数据库忙`;
  /** Presses each of `plans` in the row, every add refused: all of them wait under it, and the row is empty. */
  async function refusedPlans(plans: readonly (readonly [string, string])[]) {
    const stored = holding("add_user_event");
    for (const [time, text] of plans) {
      await type(planTime(), time);
      await type(planText(), text);
      await press("Enter");
    }
    await act(async () => stored.held[0].reject("数据库忙"));
    await settle();
    expect([rowOf(), waitingBack()]).toEqual([["", ""], plans.map(label)]);
    return stored;
  }

  // Three plans typed one after another, each add refused: at once, before the next
  // is typed; or held, and refused while the next one is half typed.
  it.each([
    ["refused before the next is typed", 0],
    ["held, and refused while the next is half typed", 2],
  ])("each add %s: none enters the row, which keeps exactly what was typed; each waits with its own time", async (_, typedFirst) => {
    await mount();
    const stored = holding("add_user_event");
    const refuse = async (i: number) => {
      await act(async () => stored.held[i].reject("数据库忙"));
      await settle();
    };
    for (let i = 0; i < PLANS.length; i++) {
      const [time, text] = PLANS[i];
      if (i > 0 && typedFirst === 0) {
        await refuse(i - 1);
        expect(rowOf()).toEqual(["", ""]);
      }
      await type(planTime(), time);
      // Key by key, after whatever the row holds.
      for (const key of text.slice(0, typedFirst)) await typeOn(planText(), key);
      if (i > 0 && typedFirst > 0) {
        await refuse(i - 1);
        expect(rowOf()).toEqual([time, text.slice(0, typedFirst)]);
      }
      for (const key of text.slice(typedFirst)) await typeOn(planText(), key);
      expect(rowOf()).toEqual([time, text]);
      await press("Enter");
      expect([rowOf(), waitingBack()]).toEqual([["", ""], PLANS.slice(0, i).map(label)]);
    }
    await refuse(2);
    expect(ipc.argsOf("add_user_event")).toEqual(PLANS.map(([time, text]) => ({ date: TODAY, time, text })));
    expect([rowOf(), waitingBack(), cardAlert(), userEvents]).toEqual([["", ""], PLANS.map(label), refused, []]);
  });

  it("放回 is disabled while the row holds anything typed, a time alone too; with the row empty it takes the plan whole, the focus in its text, and Enter stores it", async () => {
    await mount();
    const stored = await refusedPlans([PLANS[0]]);
    const back = label(PLANS[0]);
    for (const row of [["", "计划午"], ["14:30", ""], ["14:30", "计划午"]]) {
      await type(planTime(), row[0]);
      await type(planText(), row[1]);
      expect(putBack(back).disabled).toBe(true);
      expect([rowOf(), waitingBack()]).toEqual([row, [back]]);
    }
    await type(planTime(), "");
    await type(planText(), "");
    expect(putBack(back).disabled).toBe(false);
    await click(putBack(back));
    expect([rowOf(), waitingBack()]).toEqual([[...PLANS[0]], []]);
    expect(document.activeElement).toBe(planText());
    await press("Enter");
    await answerHeld(stored.held[1], 11);
    expect(ipc.argsOf("add_user_event")).toEqual([PLANS[0], PLANS[0]].map(([time, text]) => ({ date: TODAY, time, text })));
  });

  it.each([
    ["Enter in the row", "计划夜", () => press("Enter")],
    ["添加", "计划夜", () => click(card("user").getByRole("button", { name: C.add }))],
    ["Enter in the row left empty", "", () => press("Enter")],
  ])("a press (%s) sends what the row holds and takes nothing in", async (_, typed, pressIt) => {
    await mount();
    const stored = await refusedPlans(PLANS.slice(0, 2));
    await type(planText(), typed);
    await pressIt();
    expect([rowOf(), waitingBack()]).toEqual([["", ""], PLANS.slice(0, 2).map(label)]);
    expect(ipc.argsOf("add_user_event").slice(1).map((a) => a.text)).toEqual(typed ? [typed] : []);
    expect(stored.held).toHaveLength(typed ? 2 : 1);
  });

  it.each([
    ["another day chosen and back", async () => {
      await choose(OTHER);
      await choose(TODAY);
    }],
    ["the calendar opened again", async () => {
      cleanup();
      await mount();
    }],
  ])("put up again (%s) with nothing in it, the row takes the first waiting plan whole; holding something, it takes none", async (_, putUpAgain) => {
    await mount();
    await refusedPlans(PLANS);
    await type(planText(), "自己的");
    await putUpAgain();
    expect([rowOf(), waitingBack()]).toEqual([["", "自己的"], PLANS.map(label)]);
    await type(planText(), "");
    await putUpAgain();
    expect([rowOf(), waitingBack()]).toEqual([[...PLANS[0]], PLANS.slice(1).map(label)]);
    // It holds that one now: put up again, it keeps it.
    await putUpAgain();
    expect([rowOf(), waitingBack(), cardAlert()]).toEqual([[...PLANS[0]], PLANS.slice(1).map(label), refused]);
  });

  describe("批量", () => {
    const ranges = () => ipc.argsOf("add_user_events_range");
    const back = `${TODAY} ${C.to} ${TODAY} ${C.allDay} 每天背单词`;
    const failed = T.common.sendFailed + C.rangeFailed;

    it("closed, it lists the ranges given back under its toggle, with why; 放回 opens it with the range whole, the focus in its text, and Enter adds it", async () => {
      const stored = await firstRangeHeld();
      await act(async () => stored.held[0].reject("range too long"));
      await settle();
      expect([waitingBack(), within(rangeForm()!).getByRole("alert").textContent]).toEqual([[back], failed]);
      await click(rangeToggle());
      expect([rangeForm(), waitingBack(), cardAlert()]).toEqual([null, [back], failed]);

      await click(putBack(back));
      expect([rangeForm() !== null, rangeText().value, rangeDates(), rangeTime().value, waitingBack()]).toEqual([true, "每天背单词", [TODAY, TODAY], "", []]);
      expect(document.activeElement).toBe(rangeText());
      await press("Enter");
      await answerHeld(stored.held[1], [2]);
      expect(ranges().map((r) => r.text)).toEqual(["每天背单词", "每天背单词"]);
    });

    it.each([
      ["Enter", () => press("Enter")],
      ["its button", () => click(within(rangeForm()!).getByRole("button", { name: C.rangeButton }))],
    ])("a press (%s) adds what the form holds and takes nothing in", async (_, pressIt) => {
      const stored = await firstRangeHeld();
      await act(async () => stored.held[0].reject("range too long"));
      await settle();
      await type(rangeText(), "每天跑步");
      await pressIt();
      expect([rangeText().value, rangeDates(), waitingBack()]).toEqual(["", [TODAY, TODAY], [back]]);
      expect(ranges().map((r) => r.text)).toEqual(["每天背单词", "每天跑步"]);
    });

    it("the calendar opened again with the form holding no text, the form opens with the first range given back; the others stay listed", async () => {
      const stored = await firstRangeHeld();
      await type(rangeText(), "每天跑步");
      await press("Enter");
      await act(async () => stored.held[0].reject("range too long"));
      await settle();
      await click(rangeToggle());
      cleanup();
      await mount();
      expect([rangeText().value, rangeDates(), waitingBack(), within(rangeForm()!).getByRole("alert").textContent]).toEqual(["每天背单词", [TODAY, TODAY], [`${TODAY} ${C.to} ${TODAY} ${C.allDay} 每天跑步`], failed]);
    });
  });
});

describe("the OC's card when whose plans it holds could not be read", () => {
  it("stays closed and says so; read again, it takes the OC's plans", async () => {
    ipc.answers.get_oc_persona = fail("数据库忙");
    await mount();
    const oc = card("oc");
    expect(oc.getByTestId("read-failed").textContent).toContain("数据库忙");
    expect([planText("oc").disabled, (oc.getAllByRole("button", { name: C.rangeLabel })[0] as HTMLButtonElement).disabled]).toEqual([true, true]);
    expect(planText("user").disabled).toBe(false);

    ipc.answers.get_oc_persona = { user_id: "oc-1" };
    await click(oc.getByRole("button", { name: T.common.retry }));
    expect([oc.queryByTestId("read-failed"), planText("oc").disabled]).toEqual([null, false]);
    await type(planText("oc"), "陪她去海边");
    expect(peekDraft(`calendar-plan:oc:oc-1:${TODAY}`)).toEqual({ time: "", text: "陪她去海边" });
  });
});

describe("the OC's card when another OC is made active while its plans wait", () => {
  // The page's own switch (asked from the messages, the calendar closed) and one
  // it hears of (another window, the pet; the calendar may still be up).
  const switches: [string, boolean, () => unknown][] = [
    ["asked by the page, the calendar closed", true, () => switchActiveOc("oc-2")],
    ["heard from the host, the calendar open", false, () => {
      activeOc = "oc-2";
      ipc.emit("active-oc-changed");
    }],
  ];
  const switched = T.common.sendFailed + T.common.ocSwitched;
  const ocRange = () => screen.queryByTestId("calendar-range-oc");
  const ocRangeText = () => within(ocRange()!).getByPlaceholderText(C.rangePlaceholder) as HTMLInputElement;
  /** The calendar taken down (返回), then put up with `oc` active. */
  async function openWith(oc: string) {
    cleanup();
    activeOc = oc;
    await mount();
  }

  it.each(switches)("switched %s: no waiting plan is sent, each add names her; the rest are back in her row on their day with why, not in the other OC's", async (_, close, switchOc) => {
    await mount();
    const stored = holding("add_oc_event");
    for (const text of ["她的一", "她的二", "她的三"]) {
      await typeOn(planText("oc"), text);
      await press("Enter");
    }
    await choose(OTHER);
    await type(planText("oc"), "她的四");
    await press("Enter");
    if (close) cleanup();
    await act(async () => void (await switchOc()));
    await settle();
    // The calendar still up is the other OC's now: her rows are empty.
    if (!close) expect([planText("oc").value, alertOf("oc"), ipc.argsOf("get_oc_persona")]).toEqual(["", null, [{}, {}]]);
    await answerHeld(stored.held[0], 1);
    expect(ipc.argsOf("add_oc_event")).toEqual([{ date: TODAY, time: null, text: "她的一", ocId: "oc-1" }]);

    await openWith("oc-2");
    expect([planText("oc").value, alertOf("oc")]).toEqual(["", null]);
    await choose(OTHER);
    expect([planText("oc").value, alertOf("oc")]).toEqual(["", null]);

    // Each back whole on its own day: each row, put up again empty, takes the first in; the next is listed under it.
    await openWith("oc-1");
    expect([planText("oc").value, waitingBack("oc"), alertOf("oc")]).toEqual(["她的二", [`${C.allDay} 她的三`], switched]);
    await choose(OTHER);
    expect([planText("oc").value, waitingBack("oc"), alertOf("oc")]).toEqual(["她的四", [], switched]);
    // Pressed again, it goes, for her, and the error is dropped.
    ipc.answers.add_oc_event = 5;
    planText("oc").focus();
    await press("Enter");
    expect([planText("oc").value, alertOf("oc")]).toEqual(["", null]);
    expect(ipc.argsOf("add_oc_event").at(-1)).toEqual({ date: OTHER, time: null, text: "她的四", ocId: "oc-1" });
    // Back on her first day, the press stores the one in the row and takes nothing in; the other is put back and pressed.
    await choose(TODAY);
    planText("oc").focus();
    await press("Enter");
    expect([planText("oc").value, waitingBack("oc")]).toEqual(["", [`${C.allDay} 她的三`]]);
    await click(putBack(`${C.allDay} 她的三`, "oc"));
    expect([planText("oc").value, waitingBack("oc")]).toEqual(["她的三", []]);
    await press("Enter");
    expect(ipc.argsOf("add_oc_event")).toEqual([
      { date: TODAY, time: null, text: "她的一", ocId: "oc-1" },
      { date: OTHER, time: null, text: "她的四", ocId: "oc-1" },
      { date: TODAY, time: null, text: "她的二", ocId: "oc-1" },
      { date: TODAY, time: null, text: "她的三", ocId: "oc-1" },
    ]);
  });

  it.each(switches)("switched %s: the range form's waiting range is not sent; it is back in her form with why, not in the other OC's", async (_, close, switchOc) => {
    await mount();
    const stored = holding("add_oc_events_range");
    await click(card("oc").getAllByRole("button", { name: C.rangeLabel })[0]);
    await type(ocRangeText(), "每天背单词");
    await press("Enter");
    await type(ocRangeText(), "每天跑步");
    await press("Enter");
    if (close) cleanup();
    await act(async () => void (await switchOc()));
    await answerHeld(stored.held[0], [1]);
    expect(ipc.argsOf("add_oc_events_range")).toEqual([{ startDate: TODAY, endDate: TODAY, time: null, text: "每天背单词", ocId: "oc-1" }]);

    await openWith("oc-2");
    expect([ocRange(), alertOf("oc")]).toEqual([null, null]);
    await openWith("oc-1");
    expect([ocRangeText().value, within(ocRange()!).getByRole("alert").textContent]).toEqual(["每天跑步", switched]);
  });

  it("the user's card is not bound to an OC: its plans go on across a switch and name none", async () => {
    await mount();
    const stored = holding("add_user_event");
    for (const text of ["晨跑", "去图书馆"]) {
      await type(planText(), text);
      await press("Enter");
    }
    await act(async () => switchActiveOc("oc-2"));
    await answerHeld(stored.held[0], 1);
    await answerHeld(stored.held[1], 2);
    expect(ipc.argsOf("add_user_event")).toEqual([{ date: TODAY, time: null, text: "晨跑" }, { date: TODAY, time: null, text: "去图书馆" }]);
    expect(alertOf("user")).toBeNull();
  });
});

describe("the days' plans and marks when they could not be read", () => {
  const anniversary = { date: TODAY, side: "oc", text: "相识一周年", kind: "anniversary" };
  const grid = () => within(screen.getByTestId("calendar-grid"));
  const ring = (side: "oc" | "user") => screen.getByRole("button", { name: TODAY + C.todaySuffix }).getAttribute(`data-${side}`);

  it.each([
    ["the OC's plans", "list_oc_events", ["oc"], [{ id: 7, date: TODAY, time: null, text: "去海边" }], "oc"],
    ["the user's plans", "list_user_events", ["user"], [{ id: 7, date: TODAY, time: null, text: "去海边" }], "user"],
    ["the marks", "list_calendar_marks", ["oc", "user"], [anniversary], "oc"],
  ] as const)("%s: said where they go with 重试, not as empty; 重试 reads them again", async (_, command, failing, answer, shownOn) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    ipc.answers[command] = fail("数据库忙");
    await mount();
    for (const side of ["oc", "user"] as const) {
      const failed = (failing as readonly string[]).includes(side);
      expect(card(side).queryByTestId("read-failed")?.textContent ?? null).toBe(failed ? `${T.common.readFailed}数据库忙${T.common.retry}` : null);
      expect(card(side).queryByText(C.empty)).toBe(failed ? null : card(side).getByText(C.empty));
    }
    expect(grid().getByTestId("read-failed").textContent).toContain("数据库忙");
    expect(error).toHaveBeenCalled();

    ipc.answers[command] = answer;
    await click(card(failing[0]).getByRole("button", { name: T.common.retry }));
    expect(screen.getAllByTestId("read-failed")).toHaveLength(1);
    expect(card(shownOn).getAllByTestId("calendar-item").map((i) => i.textContent)).toEqual([expect.stringContaining(answer[0].text)]);
    expect(ring(shownOn)).toBe("false");
    await click(grid().getByRole("button", { name: T.common.retry }));
    expect([screen.queryByTestId("read-failed"), ring(shownOn)]).toEqual([null, "true"]);
  });
});
