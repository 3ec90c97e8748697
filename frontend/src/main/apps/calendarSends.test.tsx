// @vitest-environment jsdom
// The calendar's add row and range form while their adds are on their way: each
// press is its own add, to the days it was typed for, and a failed one comes back.
import { act, cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fail, holdEach, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import "../../test/jsdom";
import { click, press, settle, type } from "../../test/userInput";
import { endDraft, peekDraft } from "../layers/drafts";
import { Layer, LayerStackProvider } from "../layers/Layer";
import { T } from "../texts";
import CalendarApp from "./CalendarApp";
import { localToday, type CalendarEvent } from "./calendar/calendarLogic";

const C = T.calendar;
const TODAY = localToday();
/** Two other days of this month. */
const [OTHER, THIRD] = (() => {
  const now = new Date();
  const days = [now.getDate() - 1, now.getDate() - 2, now.getDate() + 1, now.getDate() + 2].filter((d) => d >= 1 && d <= 28);
  return days.slice(0, 2).map((d) => localToday(new Date(now.getFullYear(), now.getMonth(), d)));
})();

let ipc: FakeIpc;
let userEvents: CalendarEvent[];

beforeEach(() => {
  userEvents = [];
  let id = 1;
  ipc = installFakeIpc({
    get_oc_persona: { user_id: "oc-1" },
    list_oc_events: [],
    list_calendar_marks: [],
    list_user_events: ({ from, to }) => userEvents.filter((e) => e.date >= from && e.date <= to),
    add_user_event: ({ date, time, text }) => {
      userEvents.push({ id, date, time, text });
      return id++;
    },
    add_user_events_range: () => [],
  });
});

afterEach(() => {
  cleanup();
  removeFakeIpc();
  // Drafts live as long as the page: each test starts without any.
  for (const owner of ["user", "oc:oc-1"]) {
    endDraft(`calendar-range:${owner}`);
    for (const date of [TODAY, OTHER, THIRD]) endDraft(`calendar-plan:${owner}:${date}`);
  }
});

async function mount() {
  render(
    <LayerStackProvider>
      <Layer onEscape={null}>
        <CalendarApp onClose={() => {}} />
      </Layer>
    </LayerStackProvider>,
  );
  await settle();
}

const card = (side: "oc" | "user" = "user") => within(screen.getByTestId(`calendar-card-${side}`));
const planText = (side: "oc" | "user" = "user") => card(side).getByPlaceholderText(C.addPlaceholder) as HTMLInputElement;
const planTime = () => screen.getByTestId("calendar-card-user").querySelector<HTMLInputElement>('input[type="time"]')!;
/** Types `more` after what the field holds, as keys do. */
const typeOn = (el: HTMLInputElement, more: string) => type(el, el.value + more);
const choose = (date: string) => click(screen.getByRole("button", { name: date === TODAY ? date + C.todaySuffix : date }));
const onItsWay = () => card().queryAllByTestId("calendar-item-pending").map((i) => i.textContent);
const shownPlans = () => card().queryAllByTestId("calendar-item").map((i) => i.textContent);
const cardAlert = () => card().queryByRole("alert")?.textContent ?? null;
const rangeToggle = () => card().getAllByRole("button", { name: C.rangeLabel })[0];
const rangeForm = () => screen.queryByTestId("calendar-range-user");
const rangeText = () => within(rangeForm()!).getByPlaceholderText(C.rangePlaceholder) as HTMLInputElement;
const rangeDates = () => [...rangeForm()!.querySelectorAll<HTMLInputElement>('input[type="date"]')].map((d) => d.value);
const added = () => ipc.argsOf("add_user_event").map(({ date, text }) => [date, text]);
const answer = async (held: ReturnType<typeof holdEach>["held"][number], value: unknown) => {
  await act(async () => held.resolve(value));
  await settle();
};

describe("the add row, its adds on their way", () => {
  it("three plans typed and pressed at once are stored as three, in order, none merged; each shows as on its way until stored", async () => {
    await mount();
    const stored = holdEach();
    ipc.answers.add_user_event = stored.answer;
    for (const text of ["甲一", "乙二", "丙三"]) {
      await typeOn(planText(), text);
      await press("Enter");
      expect(planText().value).toBe("");
    }
    expect(onItsWay()).toEqual([`${C.allDay}甲一`, `${C.allDay}乙二`, `${C.allDay}丙三`]);
    expect(added()).toEqual([[TODAY, "甲一"]]);
    for (let i = 0; i < 3; i++) {
      userEvents.push({ id: 10 + i, date: TODAY, time: null, text: ["甲一", "乙二", "丙三"][i] });
      await answer(stored.held[i], 10 + i);
    }
    expect(added()).toEqual([[TODAY, "甲一"], [TODAY, "乙二"], [TODAY, "丙三"]]);
    expect([onItsWay(), shownPlans()]).toEqual([[], [expect.stringContaining("甲一"), expect.stringContaining("乙二"), expect.stringContaining("丙三")]]);
  });

  it("with the day switched between presses, each plan is added to the day it was typed for and shows as on its way on that day only", async () => {
    await mount();
    const stored = holdEach();
    ipc.answers.add_user_event = stored.answer;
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
    for (let i = 0; i < 3; i++) await answer(stored.held[i], i + 1);
    expect(added()).toEqual([[TODAY, "甲一"], [OTHER, "乙二"], [THIRD, "丙三"]]);
  });

  it("a failed add gives its plan and those pressed after it back into the row, before what was typed since, with the error; they are sent again only when pressed", async () => {
    await mount();
    const stored = holdEach();
    ipc.answers.add_user_event = stored.answer;
    await type(planText(), "甲一");
    await press("Enter");
    await type(planText(), "乙二");
    await press("Enter");
    await type(planText(), "丙");
    await act(async () => stored.held[0].reject("数据库忙"));
    await settle();
    expect([planText().value, onItsWay(), cardAlert()]).toEqual(["甲一 乙二 丙", [], `${T.common.sendFailed}数据库忙`]);
    expect(added()).toEqual([[TODAY, "甲一"]]);

    await press("Enter");
    expect([planText().value, cardAlert()]).toEqual(["", null]);
    expect(added()).toEqual([[TODAY, "甲一"], [TODAY, "甲一 乙二 丙"]]);
  });

  it("a plan that fails after another day was chosen goes back, with its time, to the day it was typed for, and the error shows there", async () => {
    await mount();
    const stored = holdEach();
    ipc.answers.add_user_event = stored.answer;
    await type(planTime(), "08:15");
    await type(planText(), "晨跑");
    await press("Enter");
    expect([planTime().value, planText().value]).toEqual(["", ""]);
    await choose(OTHER);
    await type(planText(), "去图书馆");
    await act(async () => stored.held[0].reject("数据库忙"));
    await settle();
    expect([planText().value, cardAlert()]).toEqual(["去图书馆", null]);
    await choose(TODAY);
    expect([planTime().value, planText().value, cardAlert()]).toEqual(["08:15", "晨跑", `${T.common.sendFailed}数据库忙`]);
  });
});

describe("the range form, its adds on their way", () => {
  const ranges = () => ipc.argsOf("add_user_events_range");

  it("each press takes its range out and adds it once, in order, none merged; the form keeps its days for the next", async () => {
    await mount();
    const stored = holdEach();
    ipc.answers.add_user_events_range = stored.answer;
    await click(rangeToggle());
    await typeOn(rangeText(), "每天背单词");
    await press("Enter");
    expect([rangeText().value, rangeDates()]).toEqual(["", [TODAY, TODAY]]);
    expect(onItsWay()).toEqual([`${C.allDay}每天背单词`]);
    await typeOn(rangeText(), "每天跑步");
    await press("Enter");
    await answer(stored.held[0], [1]);
    await answer(stored.held[1], [2]);
    expect(ranges().map((r) => r.text)).toEqual(["每天背单词", "每天跑步"]);
    expect([rangeForm(), onItsWay()]).toEqual([null, []]);
  });

  it("a failed range comes back into the form as it was sent, its text before what was typed since, with the error", async () => {
    await mount();
    const stored = holdEach();
    ipc.answers.add_user_events_range = stored.answer;
    await click(rangeToggle());
    await type(rangeText(), "每天背单词");
    await press("Enter");
    const end = rangeForm()!.querySelectorAll<HTMLInputElement>('input[type="date"]')[1];
    await type(end, "2099-01-02");
    await type(rangeText(), "每天跑步");
    await act(async () => stored.held[0].reject("range too long"));
    await settle();
    expect([rangeText().value, rangeDates()]).toEqual(["每天背单词 每天跑步", [TODAY, TODAY]]);
    expect(within(rangeForm()!).getByRole("alert").textContent).toBe(T.common.sendFailed + C.rangeFailed);
    expect(ranges()).toHaveLength(1);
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
