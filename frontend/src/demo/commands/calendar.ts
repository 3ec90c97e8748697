// The OC's and the user's calendars.
import { type Ctx, type Table, needOc, text } from "../ctx";
import { D, fill } from "../texts";
import type { CalendarEvent } from "../types";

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

/** Commands of one side; both calendars share the rules. */
function side(list: (ctx: Ctx) => CalendarEvent[], nextId: (ctx: Ctx) => number, set: (ctx: Ctx, l: CalendarEvent[]) => void, names: [string, string, string, string]): Table {
  const [listName, add, addRange, remove] = names;
  return {
    [listName]: (args, ctx) =>
      list(ctx)
        .filter((e) => e.date >= text(args, "from") && e.date <= text(args, "to"))
        .sort((a, b) => (a.date + (a.time ?? "") < b.date + (b.time ?? "") ? -1 : 1)),
    [add]: (args, ctx) => {
      const date = text(args, "date");
      checkDate(date);
      const time = checkEntry(args.time, text(args, "text"));
      const id = nextId(ctx);
      list(ctx).push({ id, date, time, text: text(args, "text").trim() });
      return id;
    },
    [addRange]: (args, ctx) => {
      const start = checkDate(text(args, "startDate"));
      const end = checkDate(text(args, "endDate"));
      const time = checkEntry(args.time, text(args, "text"));
      const days = Math.round((end - start) / 86_400_000) + 1;
      if (days < 1) throw D.refuse.calendarDate;
      if (days > MAX_DAYS) throw fill(D.refuse.calendarRange, days, MAX_DAYS);
      const ids: number[] = [];
      for (let i = 0; i < days; i++) {
        const id = nextId(ctx);
        list(ctx).push({ id, date: new Date(start + i * 86_400_000).toISOString().slice(0, 10), time, text: text(args, "text").trim() });
        ids.push(id);
      }
      return ids;
    },
    [remove]: (args, ctx) => {
      set(ctx, list(ctx).filter((e) => e.id !== args.id));
      return null;
    },
  };
}

export const calendarCommands: Table = {
  ...side(
    (ctx) => needOc(ctx).ocEvents,
    (ctx) => needOc(ctx).seq.ocEvent++,
    (ctx, l) => (needOc(ctx).ocEvents = l),
    ["list_oc_events", "add_oc_event", "add_oc_events_range", "delete_oc_event"],
  ),
  ...side(
    (ctx) => ctx.store.userEvents,
    (ctx) => ctx.store.nextUserEventId++,
    (ctx, l) => (ctx.store.userEvents = l),
    ["list_user_events", "add_user_event", "add_user_events_range", "delete_user_event"],
  ),
  list_calendar_marks: () => [],
};
