// The calendar's plain rules: dates as YYYY-MM-DD texts, the month grid, and what a
// day shows on each side.

export interface CalendarEvent {
  id: number;
  date: string;
  time: string | null;
  text: string;
}

export interface CalendarMark {
  date: string;
  side: "oc" | "user";
  text: string;
  kind?: string;
}

export type Side = "oc" | "user";

const pad = (n: number) => String(n).padStart(2, "0");

/** YYYY-MM-DD of a year, a month from 1 and a day. */
export function ymd(year: number, month: number, day: number): string {
  return `${String(year).padStart(4, "0")}-${pad(month)}-${pad(day)}`;
}

/** Today's local date as YYYY-MM-DD. */
export function localToday(now: Date = new Date()): string {
  return ymd(now.getFullYear(), now.getMonth() + 1, now.getDate());
}

export function daysInMonth(year: number, month: number): number {
  return new Date(year, month, 0).getDate();
}

/** The first and the last day of a month. */
export function monthRange(year: number, month: number): { from: string; to: string } {
  return { from: ymd(year, month, 1), to: ymd(year, month, daysInMonth(year, month)) };
}

/** The month before or after, wrapping the year. */
export function shiftMonth(year: number, month: number, delta: 1 | -1): { year: number; month: number } {
  const m = month + delta;
  if (m < 1) return { year: year - 1, month: 12 };
  if (m > 12) return { year: year + 1, month: 1 };
  return { year, month: m };
}

export interface DayCell {
  day: number;
  /** The date for a day of the shown month; none for the neighbouring months' cells. */
  date: string | null;
  today: boolean;
}

/**
 * The grid, Monday first: the last days of the previous month up to the 1st, one
 * cell per day, then 1, 2, … until the count is a multiple of 7.
 */
export function monthCells(year: number, month: number, today: string): DayCell[] {
  const weekday = new Date(year, month - 1, 1).getDay(); // Sunday = 0
  const leading = (weekday + 6) % 7;
  const prev = shiftMonth(year, month, -1);
  const prevDays = daysInMonth(prev.year, prev.month);
  const cells: DayCell[] = [];
  for (let i = leading - 1; i >= 0; i--) cells.push({ day: prevDays - i, date: null, today: false });
  for (let d = 1; d <= daysInMonth(year, month); d++) {
    const date = ymd(year, month, d);
    cells.push({ day: d, date, today: date === today });
  }
  for (let d = 1; cells.length % 7 !== 0; d++) cells.push({ day: d, date: null, today: false });
  return cells;
}

/** The dates on which a side has an event or a mark. */
export function sideDays(events: CalendarEvent[], marks: CalendarMark[], side: Side): Set<string> {
  const days = new Set(events.map((e) => e.date));
  for (const m of marks) if (m.side === side) days.add(m.date);
  return days;
}

export interface DayItem {
  id: number;
  time: string | null;
  text: string;
  mark: boolean;
}

/** A day card's lines: the side's marks (ids −1000 − i or −2000 − i), then its events. */
export function dayItems(side: Side, marks: CalendarMark[], events: CalendarEvent[]): DayItem[] {
  const base = side === "oc" ? -1000 : -2000;
  const own = marks.filter((m) => m.side === side).map((m, i) => ({ id: base - i, time: null, text: m.text, mark: true }));
  return [...own, ...events.map((e) => ({ id: e.id, time: e.time, text: e.text, mark: false }))];
}

/** What a failed range add shows: an error object's message, else the fallback. */
export function rangeErrorText(e: unknown, fallback: string): string {
  return e instanceof Error ? e.message : fallback;
}
