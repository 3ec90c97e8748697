// The calendar's boxes that take back what the host refused, as the table of
// every such box (ui/SendError.test.tsx) drives them: the day card's add row,
// and its 批量 form, left open after its presses or closed by its toggle.
import { fail, installFakeIpc, type FakeIpc } from "../../../test/fakeIpc";
import type { GivenBackBoxCase } from "../../../test/givenBackBox";
import { key, mouseClick, type } from "../../../test/userInput";
import { T } from "../../texts";
import { mountCalendar, planText, planTime, rangeDateFields, rangeForm, rangeText, rangeTime, rangeToggle } from "./calendarFixture";

const C = T.calendar;

type AddCommand = "add_user_event" | "add_user_events_range";

/**
 * The host of the user's plans, every add refused until `store()`: from then on
 * each is stored, its text kept in `texts` in the order stored.
 */
function userPlansHost(command: AddCommand) {
  const texts: string[] = [];
  const ipc: FakeIpc = installFakeIpc({
    get_oc_persona: { user_id: "oc-1" },
    list_oc_events: [],
    list_calendar_marks: [],
    list_user_events: [],
    [command]: fail("数据库忙"),
  });
  const store = () => {
    ipc.answers[command] = ({ text }) => {
      texts.push(text);
      // One plan stored answers its id; a range, the ids of its days.
      return command === "add_user_event" ? texts.length : [texts.length];
    };
  };
  return { texts, store };
}

/** Two plans, the first with its time, each typed in the add row and pressed with Enter. */
const PLANS = [
  ["09:00", "计划早"],
  ["", "计划午"],
] as const;

/** Two ranges on the same days, the first at a time, each set in the 批量 form and pressed with Enter. */
const RANGES = [
  { start: "2030-03-10", end: "2030-03-12", time: "07:00", text: "晨读" },
  { start: "2030-03-10", end: "2030-03-12", time: "", text: "午休" },
] as const;

const planLabel = (time: string, text: string) => `${time || C.allDay} ${text}`;
const rangeLabel = (r: (typeof RANGES)[number]) => `${r.start} ${C.to} ${r.end} ${planLabel(r.time, r.text)}`;

/** The 批量 form, opened by its toggle, with both ranges pressed in it and refused: they wait listed in it with why. */
async function rangesRefused() {
  const host = userPlansHost("add_user_events_range");
  await mountCalendar();
  await mouseClick(rangeToggle());
  for (const r of RANGES) {
    const [start, end] = rangeDateFields();
    await type(start, r.start);
    await type(end, r.end);
    await type(rangeTime(), r.time);
    await type(rangeText(), r.text);
    await key("Enter");
  }
  host.store();
  return host;
}

/** A box of the 批量 form: `closed`, the user closed the form by its toggle once both ranges came back. */
function rangeBox(name: string, closed: boolean): GivenBackBoxCase {
  let texts: string[] = [];
  return {
    name,
    async setUp() {
      const host = await rangesRefused();
      texts = host.texts;
      if (closed) await mouseClick(rangeToggle());
      return { first: RANGES[0].text, labels: [rangeLabel(RANGES[0]), rangeLabel(RANGES[1])] };
    },
    field: () => (rangeForm() === null ? null : rangeText()),
    async open() {
      if (rangeForm() === null) await mouseClick(rangeToggle());
    },
    // The form closed, its list is under 批量, which opens it.
    home: rangeToggle,
    stored: () => texts,
  };
}

function addRowBox(): GivenBackBoxCase {
  let texts: string[] = [];
  return {
    name: "日历 add row",
    async setUp() {
      const host = userPlansHost("add_user_event");
      texts = host.texts;
      await mountCalendar();
      for (const [time, text] of PLANS) {
        await type(planTime(), time);
        await type(planText(), text);
        await key("Enter");
      }
      host.store();
      // The time comes back with the plan, though the table follows its text only.
      return { first: PLANS[0][1], labels: [planLabel(...PLANS[0]), planLabel(...PLANS[1])] };
    },
    field: () => planText(),
    stored: () => texts,
  };
}

export const calendarBoxes: GivenBackBoxCase[] = [
  addRowBox(),
  rangeBox("日历 批量 form, left open", false),
  rangeBox("日历 批量 form, closed", true),
];
