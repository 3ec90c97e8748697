// The OC's daily schedule: its stored form (an object keyed by start time), the
// rows the editor shows, the local reading of pasted lines, and the blocks of the
// 24-hour bar.
import { scheduleColors } from "../../shared/palette";
import { T } from "../texts";

export interface ScheduleEntry {
  location: string;
  activity: string;
  end_time?: string;
  pin_id?: string;
}

export interface ScheduleRow {
  time: string;
  entry: ScheduleEntry;
}

export type TemplateKey = "student" | "office" | "freelance";
export const TEMPLATE_KEYS: TemplateKey[] = ["student", "office", "freelance"];

const byTime = (a: ScheduleRow, b: ScheduleRow) => (a.time < b.time ? -1 : a.time > b.time ? 1 : 0);

function readEntry(v: unknown): ScheduleEntry {
  const o = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  const text = (k: string) => (typeof o[k] === "string" ? (o[k] as string) : "");
  const entry: ScheduleEntry = { location: text("location"), activity: text("activity") };
  if (text("end_time")) entry.end_time = text("end_time");
  if (text("pin_id")) entry.pin_id = text("pin_id");
  return entry;
}

function parseObject(text: string): Record<string, unknown> | null {
  try {
    const v: unknown = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** The stored schedule as rows sorted by time; anything unreadable is no rows. */
export function parseSchedule(text: string): ScheduleRow[] {
  const o = parseObject(text);
  if (!o) return [];
  return Object.entries(o)
    .map(([time, v]) => ({ time, entry: readEntry(v) }))
    .sort(byTime);
}

/** "8:05" or "08:05" as "08:05"; null for anything that is not a time of day. */
export function normalizeTime(t: string): string | null {
  const m = /^\s*(\d{1,2}):(\d{2})\s*$/.exec(t);
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
  return `${m[1].padStart(2, "0")}:${m[2]}`;
}

/**
 * The stored text of the rows: rows without a time (or with one still being
 * typed) are left out, the end time and the pin only when set, and of two rows
 * with the same time the later one stays.
 */
export function serializeSchedule(rows: readonly ScheduleRow[]): string {
  const out: Record<string, ScheduleEntry> = {};
  const timed = rows.flatMap((r) => {
    const time = normalizeTime(r.time);
    return time ? [{ time, entry: r.entry }] : [];
  });
  for (const r of timed.sort(byTime)) {
    const e: ScheduleEntry = { location: r.entry.location, activity: r.entry.activity };
    const end = normalizeTime(r.entry.end_time ?? "");
    if (end) e.end_time = end;
    if (r.entry.pin_id) e.pin_id = r.entry.pin_id;
    out[r.time] = e;
  }
  return JSON.stringify(out);
}

/** serializeSchedule leaves out a row that holds typed text (without a time, or of a time a later row takes). */
export function leavesOutText(rows: readonly ScheduleRow[]): boolean {
  const typed = rows.filter((r) => r.time.trim() || r.entry.location || r.entry.activity || r.entry.end_time);
  return typed.length > Object.keys(JSON.parse(serializeSchedule(rows))).length;
}

/** True for "{}", an empty object or a text that is not a schedule object at all. */
export function isScheduleEmpty(text: string): boolean {
  const o = parseObject(text);
  return !o || Object.keys(o).length === 0;
}

export function templateRows(key: TemplateKey): ScheduleRow[] {
  return T.schedule.templates[key].slots.map((s) => {
    const entry: ScheduleEntry = { location: s.location, activity: s.activity };
    if (s.end_time) entry.end_time = s.end_time;
    return { time: s.time, entry };
  });
}

// --- Pasted lines --------------------------------------------------------------

const TIME = String.raw`(\d{1,2}:\d{2})`;
const escapeClass = (chars: string) => chars.replace(/[-\\\]^]/g, "\\$&");
const SEP = String.raw`\s*[` + escapeClass(T.schedule.separators) + String.raw`]\s*`;
const LOC = String.raw`(\S+(?:\s\S+)*?)`;
const GAP = String.raw`\s{2,}`;
const SHAPES: { re: RegExp; end: boolean; loc: boolean }[] = [
  { re: new RegExp(`^${TIME}${SEP}${TIME}\\s+${LOC}${GAP}(\\S.*)$`), end: true, loc: true },
  { re: new RegExp(`^${TIME}\\s+${LOC}${GAP}(\\S.*)$`), end: false, loc: true },
  { re: new RegExp(`^${TIME}${SEP}${TIME}\\s+(\\S.*)$`), end: true, loc: false },
  { re: new RegExp(`^${TIME}\\s+(\\S.*)$`), end: false, loc: false },
];

const hhmm = (t: string) => t.padStart(5, "0");

function readLine(line: string): ScheduleRow | null {
  for (const { re, end, loc } of SHAPES) {
    const m = re.exec(line);
    if (!m) continue;
    let i = 1;
    const time = hhmm(m[i++]);
    const endTime = end ? hhmm(m[i++]) : "";
    const location = loc ? m[i++] : "";
    const entry: ScheduleEntry = { location, activity: m[i].trim() };
    if (endTime) entry.end_time = endTime;
    return { time, entry };
  }
  return null;
}

/**
 * The local reading of pasted lines: the slots it found, whether it is enough to
 * take, and the lines it could not read, as they were pasted (they stay in the box
 * when the slots are taken).
 */
export function readScheduleLines(text: string): { slots: ScheduleRow[]; enough: boolean; unread: string } {
  const lines = text.split("\n").filter((l) => l.trim() !== "");
  const read = lines.map((l) => readLine(l.trim()));
  const slots = read.filter((r): r is ScheduleRow => r !== null).sort(byTime);
  const unread = lines.filter((_, i) => read[i] === null).join("\n");
  return { slots, enough: slots.length >= 3 && slots.length * 2 >= lines.length, unread };
}

/** One previewed slot: start, dash and end, the place and " · ", the activity. */
export function describeSlot(r: ScheduleRow): string {
  const span = r.time + (r.entry.end_time ? T.schedule.rangeDash + r.entry.end_time : "");
  const where = r.entry.location ? r.entry.location + " · " : "";
  return `${span} ${where}${r.entry.activity}`;
}

// --- The 24-hour bar -----------------------------------------------------------

export interface DayPiece {
  /** Minutes from midnight, 0..1440. */
  start: number;
  end: number;
  color: string;
  title: string;
  /** The activity, written inside when the piece is wide enough. */
  label: string | null;
}

const DAY = 24 * 60;

function minutes(t: string): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(t);
  if (!m) return null;
  const h = Number(m[1]);
  const mi = Number(m[2]);
  return h < 24 && mi < 60 ? h * 60 + mi : null;
}

/**
 * Blocks of the rows that have a time, sorted: each runs to its end time, else to
 * the next row's start (the last one to the first one's start on the next day); an
 * end not after the start is on the next day; a block over midnight is two pieces.
 */
export function dayBlocks(rows: readonly ScheduleRow[]): DayPiece[] {
  const timed = rows
    .map((r) => ({ r, start: minutes(r.time) }))
    .filter((x): x is { r: ScheduleRow; start: number } => x.start !== null)
    .sort((a, b) => a.start - b.start);
  const pieces: DayPiece[] = [];
  timed.forEach(({ r, start }, i) => {
    const next = i + 1 < timed.length ? timed[i + 1].start : timed[0].start + DAY;
    let end = r.entry.end_time ? minutes(r.entry.end_time) ?? next : next;
    if (end <= start) end += DAY;
    const color = scheduleColors[i % scheduleColors.length];
    const title = r.entry.location ? `${r.entry.location} · ${r.entry.activity}` : r.entry.activity;
    const spans = end > DAY ? [[start, DAY], [0, end - DAY]] : [[start, end]];
    for (const [a, b] of spans) {
      if (b <= a) continue;
      pieces.push({ start: a, end: b, color, title, label: (b - a) / DAY > 0.06 ? r.entry.activity : null });
    }
  });
  return pieces;
}
