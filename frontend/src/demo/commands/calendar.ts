// The OC's and the user's calendars.
import { type Args, type Ctx, type Table, activeOc, needOc, ocById, optText, text } from "../ctx";
import { D, fill } from "../texts";
import type { CalendarEvent, OcData } from "../types";

interface CalendarMark {
  date: string;
  side: "oc" | "user";
  text: string;
  kind: string;
}

const MAX_DAYS = 90;
const DATE = /^\d{4}-\d\d-\d\d$/;

function checkDate(d: string): number {
  const ms = DATE.test(d) ? Date.parse(`${d}T00:00:00Z`) : NaN;
  if (Number.isNaN(ms) || new Date(ms).toISOString().slice(0, 10) !== d) throw D.refuse.calendarDate;
  return ms;
}

function checkEntry(time: unknown, body: string): string | null {
  if (time !== null && time !== undefined) {
    const m = typeof time === "string" ? /^(\d\d):(\d\d)$/.exec(time) : null;
    if (!m || +m[1] > 23 || +m[2] > 59) throw D.refuse.calendarTime;
  }
  if (body.trim() === "") throw D.refuse.calendarText;
  return (time as string | null | undefined) ?? null;
}

/** One calendar's entries and the id its next entry takes. */
interface Book {
  events: CalendarEvent[];
  nextId(): number;
}

/** Commands of one side; both calendars share the rules.  `book` gets the
 *  arguments of an add (an OC's add may name whose calendar it is for). */
function side(book: (ctx: Ctx, addArgs?: Args) => Book, set: (ctx: Ctx, l: CalendarEvent[]) => void, names: [string, string, string, string]): Table {
  const [listName, add, addRange, remove] = names;
  return {
    [listName]: (args, ctx) =>
      book(ctx)
        .events.filter((e) => e.date >= text(args, "from") && e.date <= text(args, "to"))
        .sort((a, b) => (a.date + (a.time ?? "") < b.date + (b.time ?? "") ? -1 : 1)),
    [add]: (args, ctx) => {
      const into = book(ctx, args);
      const date = text(args, "date");
      checkDate(date);
      const time = checkEntry(args.time, text(args, "text"));
      const id = into.nextId();
      into.events.push({ id, date, time, text: text(args, "text").trim() });
      return id;
    },
    [addRange]: (args, ctx) => {
      const into = book(ctx, args);
      const start = checkDate(text(args, "startDate"));
      const end = checkDate(text(args, "endDate"));
      const time = checkEntry(args.time, text(args, "text"));
      const days = Math.round((end - start) / 86_400_000) + 1;
      if (days < 1) throw D.refuse.calendarDate;
      if (days > MAX_DAYS) throw fill(D.refuse.calendarRange, days, MAX_DAYS);
      const ids: number[] = [];
      for (let i = 0; i < days; i++) {
        const id = into.nextId();
        into.events.push({ id, date: new Date(start + i * 86_400_000).toISOString().slice(0, 10), time, text: text(args, "text").trim() });
        ids.push(id);
      }
      return ids;
    },
    [remove]: (args, ctx) => {
      set(ctx, book(ctx).events.filter((e) => e.id !== args.id));
      return null;
    },
  };
}

const DAY_MS = 86_400_000;
const isoDay = (ms: number) => new Date(ms).toISOString().slice(0, 10);

/** The day of (year, month, day) as UTC ms; 29 February falls on the 28th in common years. */
function inYear(y: number, m: number, d: number): number {
  const ms = Date.UTC(y, m - 1, d);
  return new Date(ms).getUTCMonth() === m - 1 ? ms : Date.UTC(y, m - 1, 28);
}

/** The marks of [from, to]: the 100th day and the anniversaries of the first
 *  meeting (stored as a UTC time; its local date is day 1), and the birthday. */
function calendarMarks(args: Record<string, unknown>, ctx: Ctx): CalendarMark[] {
  const from = checkDate(text(args, "from"));
  const to = checkDate(text(args, "to"));
  if (to < from) throw D.refuse.calendarDate;
  const marks: CalendarMark[] = [];
  const add = (ms: number, side: "oc" | "user", label: string, kind: string) => {
    if (ms >= from && ms <= to) marks.push({ date: isoDay(ms), side, text: label, kind });
  };
  const years = (f: (y: number) => void) => {
    for (let y = new Date(from).getUTCFullYear(); y <= new Date(to).getUTCFullYear(); y++) f(y);
  };
  const met = /^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)$/.exec(activeOc(ctx)?.meta.first_met_at ?? "");
  if (met) {
    const [, Y, M, Dd, h, mi, se] = met.map(Number);
    const local = new Date(Date.UTC(Y, M - 1, Dd, h, mi, se));
    const day1 = Date.UTC(local.getFullYear(), local.getMonth(), local.getDate());
    add(day1 + 99 * DAY_MS, "oc", D.calendarMarks.days100, "days100");
    years((y) => {
      const n = y - local.getFullYear();
      if (n >= 1) add(inYear(y, local.getMonth() + 1, local.getDate()), "oc", fill(D.calendarMarks.anniversary, n), "anniversary");
    });
  }
  const md = /^(\d\d)-(\d\d)$/.exec(ctx.store.globalMeta.birthday_md ?? "");
  const [bm, bd] = md ? [+md[1], +md[2]] : [0, 0];
  // A day that exists in a leap year (so 02-29 counts, 02-30 does not).
  if (bm >= 1 && bm <= 12 && bd >= 1 && new Date(Date.UTC(2024, bm - 1, bd)).getUTCDate() === bd) {
    years((y) => add(inYear(y, bm, bd), "user", D.calendarMarks.userBirthday, "user_birthday"));
  }
  return marks.sort((a, b) => (a.date !== b.date ? (a.date < b.date ? -1 : 1) : a.side !== b.side ? (a.side < b.side ? -1 : 1) : a.kind < b.kind ? -1 : a.kind > b.kind ? 1 : 0));
}

/** The OC whose calendar an add is for: the one named (she must exist, active
 *  or not), else the active one. */
function planOwner(ctx: Ctx, addArgs?: Args): OcData {
  const named = addArgs ? optText(addArgs, "ocId") : null;
  return named === null ? needOc(ctx) : ocById(ctx, named);
}

const ocBook = (oc: OcData): Book => ({ events: oc.ocEvents, nextId: () => oc.seq.ocEvent++ });

export const calendarCommands: Table = {
  ...side(
    (ctx, addArgs) => ocBook(planOwner(ctx, addArgs)),
    (ctx, l) => (needOc(ctx).ocEvents = l),
    ["list_oc_events", "add_oc_event", "add_oc_events_range", "delete_oc_event"],
  ),
  ...side(
    (ctx) => ({ events: ctx.store.userEvents, nextId: () => ctx.store.nextUserEventId++ }),
    (ctx, l) => (ctx.store.userEvents = l),
    ["list_user_events", "add_user_event", "add_user_events_range", "delete_user_event"],
  ),
  list_calendar_marks: calendarMarks,
};
