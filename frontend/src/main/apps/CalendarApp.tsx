import { CalendarRange, ChevronLeft, ChevronRight, Plus, Trash2 } from "lucide-react";
import { motion } from "motion/react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type RefObject } from "react";
import { errorText, invoke } from "../../shell";
import { palette } from "../../shared/palette";
import { endDraft, keepDraft, peekDraft, useDraft } from "../layers/drafts";
import { focusQuietly } from "../layers/focus";
import { Layer, useHoldsText } from "../layers/Layer";
import { enterConfirms, pressKeys } from "../keys";
import { fill, T } from "../texts";
import { ReadFailed } from "../ui/ReadGate";
import { giveBackText, useSends } from "../hooks/useSends";
import { useStoredValue } from "../hooks/useStoredValue";
import {
  dayItems, localToday, monthCells, monthRange, rangeErrorText, shiftMonth, sideDays, type CalendarMark, type Side,
} from "./calendar/calendarLogic";
import { useCalendarMarks, useOcEvents, useUserEvents, type EventsHook } from "./calendar/useCalendar";

const C = T.calendar;
const OC_COLOR = "#8b7ab8";
const USER_COLOR = "#d9a441";
const TODAY_COLOR = "#b3483a";

const input: CSSProperties = {
  border: `1px solid ${palette.outlineVariant}`, borderRadius: 6, padding: "5px 8px", fontSize: 13, background: palette.surfaceBright, color: palette.onSurface, minWidth: 0,
};
const iconButton: CSSProperties = { border: "none", background: "transparent", cursor: "pointer", color: palette.onSurfaceVariant, padding: 4, display: "flex" };

/** The day number inside its ring: the upper half for the OC's side, the lower for the user's. */
function DayRing({ day, oc, user, color, bold }: { day: number; oc: boolean; user: boolean; color: string; bold: boolean }) {
  const filled = oc || user;
  const top = oc ? OC_COLOR : "transparent";
  const bottom = user ? USER_COLOR : "transparent";
  return (
    <span
      style={{
        width: 30, height: 30, borderRadius: "50%", display: "flex", alignItems: "center", justifyContent: "center",
        background: `linear-gradient(to bottom, ${top} 50%, ${bottom} 50%)`, fontSize: 13,
        fontWeight: bold ? 700 : 400, color: filled ? "#fff" : color,
        textShadow: filled ? "0 0 1px rgba(0,0,0,0.6), 0 0 1px rgba(0,0,0,0.6)" : undefined,
      }}
    >
      {day}
    </span>
  );
}

interface CardProps {
  side: Side;
  /**
   * Whose plans the card holds, naming its drafts: the OC's side is the active
   * OC's, so that a draft never comes back under another OC. Null while unknown:
   * nothing can be typed yet.
   */
  owner: string | null;
  /** Why reading the owner failed, while it did; `onReadOwner` reads it again. */
  ownerFailed?: unknown;
  onReadOwner?: () => void;
  date: string;
  marks: CalendarMark[];
  day: EventsHook;
  /** Reloads the side's events of the day shown now, which may no longer be `date`. */
  reloadDay: () => Promise<unknown>;
  /** Reloads the month's events of both sides. */
  reloadMonth: () => Promise<unknown>;
}

/** What the add row holds: it adds to the day it was typed for. */
interface AddDraft {
  time: string;
  text: string;
}
const NO_PLAN: AddDraft = { time: "", text: "" };

/** What the range form holds: it names its own days, whatever day is shown. */
interface RangeDraft {
  open: boolean;
  start: string;
  end: string;
  time: string;
  text: string;
  /** Something was set in it: closed, it is kept, and opened again it comes back as it was. */
  edited: boolean;
}

/** A range form as it opens with nothing kept: on the day shown. */
const freshRange = (date: string): RangeDraft => ({ open: true, start: date, end: date, time: "", text: "", edited: false });

/** The form asks for the same plans on the same days (open or closed). */
const sameRange = (a: RangeDraft, b: RangeDraft) => a.start === b.start && a.end === b.end && a.time === b.time && a.text === b.text;

/** A plan pressed in the add row: everything its add needs, and the key of the draft it was taken from. */
interface PressedPlan {
  key: string;
  date: string;
  time: string;
  text: string;
}

/** A range pressed in the form: as it was sent, and the form as the press left it. */
interface PressedRange {
  sent: RangeDraft;
  left: RangeDraft;
}

/** A plan on its way, shown on the cards of the days it goes to. */
interface OnItsWay {
  start: string;
  end: string;
  time: string;
  text: string;
}

/** A failure shown where it happened; `back`: its text went back into the field. */
interface FormError {
  text: string;
  back: boolean;
}

function ErrorLine({ error }: { error: FormError }) {
  return (
    <div role="alert" style={{ fontSize: 12, color: TODAY_COLOR, wordBreak: "break-word" }}>
      {error.back && T.common.sendFailed}
      <span>{error.text}</span>
    </div>
  );
}

interface RangeFormProps {
  side: Side;
  color: string;
  range: RangeDraft;
  error: FormError | null;
  boxRef: RefObject<HTMLDivElement | null>;
  onEdit: (changes: Partial<RangeDraft>) => void;
  onAdd: () => void;
}

/** The range panel, inside its layer: its text, kept by the page, holds it open as typed text does. */
function RangeForm({ side, color, range, error, boxRef, onEdit, onAdd }: RangeFormProps) {
  useHoldsText(range.text !== "");
  return (
    <div ref={boxRef} data-testid={`calendar-range-${side}`} style={{ display: "flex", flexDirection: "column", gap: 6, borderTop: `1px dashed ${palette.outlineVariant}`, paddingTop: 8 }}>
      <div style={{ display: "flex", gap: 6, alignItems: "center", flexWrap: "wrap" }}>
        <input type="date" value={range.start} onChange={(e) => onEdit({ start: e.target.value })} style={input} />
        <span style={{ fontSize: 12, color: palette.onSurfaceVariant }}>{C.to}</span>
        <input type="date" value={range.end} onChange={(e) => onEdit({ end: e.target.value })} style={input} />
        <input type="time" value={range.time} onChange={(e) => onEdit({ time: e.target.value })} style={{ ...input, width: 92 }} />
      </div>
      <div style={{ display: "flex", gap: 6 }}>
        <input
          value={range.text} maxLength={200} placeholder={C.rangePlaceholder} onChange={(e) => onEdit({ text: e.target.value })}
          onKeyDown={enterConfirms(onAdd)} style={{ ...input, flex: 1 }}
        />
        <button type="button" onClick={onAdd} style={{ ...input, cursor: "pointer", color, fontWeight: 600 }}>
          {C.rangeButton}
        </button>
      </div>
      {error && <ErrorLine error={error} />}
      <div style={{ fontSize: 11, color: palette.outline }}>{C.rangeNote}</div>
    </div>
  );
}

/** One side's plans of the selected day, with the add row and the range panel. */
function DayCard({ side, owner, ownerFailed, onReadOwner, date, marks, day, reloadDay, reloadMonth }: CardProps) {
  const color = side === "oc" ? OC_COLOR : USER_COLOR;
  const known = owner !== null;
  // Each day keeps its own half-typed plan, which comes back when the day is chosen again.
  const planKey = `calendar-plan:${owner}:${date}`;
  const [plan, setPlan] = useDraft<AddDraft>(planKey, NO_PLAN);
  // The range form stays as it is, open or not, while other days are chosen.
  const rangeKey = `calendar-range:${owner}`;
  const [range, setRange, endRange] = useDraft<RangeDraft>(rangeKey, { ...freshRange(date), open: false });
  // A failed add, shown on the day it was typed for.
  const [addErrors, setAddErrors] = useState<Record<string, FormError>>({});
  const [rangeError, setRangeError] = useState<FormError | null>(null);
  const items = dayItems(side, marks, day.events);

  // The days are read again after each add: a read asked before it, answering late, is not shown.
  const reloadBoth = () => void Promise.all([reloadDay(), reloadMonth()]);

  // The add row and the range form each add in the order pressed; neither waits for the other.
  const adding = useSends<PressedPlan>(
    async (p) => {
      try {
        await day.addEvent(p.date, p.time.trim() || null, p.text);
      } finally {
        reloadBoth();
      }
    },
    (back, e) => {
      // Each day's plans go back into that day's row, before what was typed there since.
      const errors: Record<string, FormError> = {};
      for (const key of new Set(back.map((p) => p.key))) {
        const mine = back.filter((p) => p.key === key);
        const now = peekDraft<AddDraft>(key) ?? NO_PLAN;
        keepDraft<AddDraft>(key, { time: now.time || mine[0].time, text: giveBackText(mine.map((p) => p.text), now.text) });
        errors[key] = { text: errorText(e), back: true };
      }
      setAddErrors((all) => ({ ...all, ...errors }));
    },
  );
  const addingRange = useSends<PressedRange>(
    async ({ sent, left }) => {
      try {
        await day.addEventsRange(sent.start, sent.end, sent.time.trim() || null, sent.text);
      } finally {
        reloadBoth();
      }
      // Nothing was set in the form since: it goes, its range added.
      const now = peekDraft<RangeDraft>(rangeKey);
      if (now && sameRange(now, left)) {
        // The focus, if it was in it, goes to 批量, brought into view.
        const active = document.activeElement;
        if (active === null || active === document.body || rangeRef.current?.contains(active)) toggleRef.current?.focus();
        endDraft(rangeKey);
      }
    },
    (back, e) => {
      // The range comes back as it was sent, its text before what was typed since.
      const now = peekDraft<RangeDraft>(rangeKey);
      const text = giveBackText(back.map((r) => r.sent.text), now?.text ?? "");
      setRange({ ...back[0].sent, text, open: true, edited: true });
      setRangeError({ text: rangeErrorText(e, C.rangeFailed), back: true });
    },
  );

  // The press takes the plan out of the row: the row takes the next one at once.
  const addOne = () => {
    const typed = peekDraft<AddDraft>(planKey) ?? NO_PLAN;
    const text = typed.text.trim();
    if (!text || !known) return;
    endDraft(planKey);
    if (addRef.current) focusQuietly(addRef.current);
    setAddErrors((all) => {
      const rest = { ...all };
      delete rest[planKey];
      return rest;
    });
    void adding.press({ key: planKey, date, time: typed.time, text });
  };

  // The press takes the range out: what is set in the form after it is another range.
  const addRange = () => {
    const typed = peekDraft<RangeDraft>(rangeKey);
    if (!typed || !typed.text.trim() || !known) return;
    if (typed.start > typed.end) {
      setRangeError({ text: C.startAfterEnd, back: false });
      return;
    }
    setRangeError(null);
    const sent = { ...typed, text: typed.text.trim() };
    const left = { ...typed, text: "" };
    setRange(left);
    void addingRange.press({ sent, left });
  };

  // Closing keeps what the form holds: opened again, it shows it, days included.
  // A form left as it opened keeps nothing, so the next one starts on the day shown.
  const closeRange = () => (range.edited ? setRange((r) => ({ ...r, open: false })) : endRange());
  const editRange = (changes: Partial<RangeDraft>) => setRange((r) => ({ ...r, ...changes, edited: true }));
  // The form opens under the card's rows, maybe below the fold: shown, so the focus can go in.
  const rangeRef = useRef<HTMLDivElement>(null);
  const toggleRef = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    if (range.open) rangeRef.current?.scrollIntoView({ block: "nearest" });
  }, [range.open]);
  const toggleRange = () => {
    setRangeError(null);
    if (range.open) closeRange();
    else setRange(range.edited ? { ...range, open: true } : freshRange(date));
  };

  // What was pressed for this day and is not stored yet.
  const onItsWay: OnItsWay[] = [
    ...adding.pending.filter((p) => p.key === planKey).map((p) => ({ start: p.date, end: p.date, time: p.time, text: p.text })),
    ...addingRange.pending.map(({ sent }) => sent),
  ].filter((p) => p.start <= date && date <= p.end);
  const addError = addErrors[planKey];

  // The focus moves on from a deleted entry to the next one's delete button, else
  // the previous one's, else the add field, as its row goes.
  const cardRef = useRef<HTMLDivElement>(null);
  const addRef = useRef<HTMLInputElement>(null);
  const remove = async (id: number, button: HTMLElement) => {
    const all = [...(cardRef.current?.querySelectorAll<HTMLElement>("[data-delete]") ?? [])];
    const at = all.indexOf(button);
    const next = all[at + 1] ?? all[at - 1] ?? addRef.current;
    await day.deleteEvent(id);
    // Unless the user moved the focus on meanwhile (a click may not focus a button).
    const active = document.activeElement;
    if (next && (active === button || active === document.body || active === null)) focusQuietly(next);
    // A read of the day asked before the delete may still list the plan: the one asked now is shown.
    await Promise.all([reloadDay(), reloadMonth()]);
  };

  return (
    <div ref={cardRef} data-testid={`calendar-card-${side}`} style={{ background: palette.surfaceBright, border: `1px solid ${palette.outlineVariant}`, borderRadius: 12, padding: "12px 14px", display: "flex", flexDirection: "column", gap: 8 }}>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <span style={{ width: 8, height: 8, borderRadius: "50%", background: color }} />
        <span style={{ fontWeight: 600, fontSize: 14, flex: 1, color: palette.onSurface }}>{side === "oc" ? C.ocCard : C.userCard}</span>
        <button ref={toggleRef} type="button" aria-label={C.rangeLabel} disabled={!known} onClick={toggleRange} style={{ ...iconButton, gap: 4, fontSize: 12, color: range.open ? color : palette.onSurfaceVariant }}>
          <CalendarRange size={14} />
          {C.rangeToggle}
        </button>
      </div>
      {ownerFailed != null && <ReadFailed error={ownerFailed} onRetry={onReadOwner} />}
      {items.length === 0 && onItsWay.length === 0 ? (
        <div style={{ fontSize: 13, color: palette.outline }}>{C.empty}</div>
      ) : (
        items.map((item) => (
          <div key={item.id} data-testid="calendar-item" style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 13 }}>
            <span style={{ width: 42, flexShrink: 0, color, fontSize: 12 }}>{item.mark ? C.markGlyph : item.time ?? C.allDay}</span>
            <span style={{ flex: 1, color: palette.onSurface, wordBreak: "break-word" }}>{item.text}</span>
            {!item.mark && (
              <button type="button" data-delete aria-label={C.delete} style={iconButton} onClick={(e) => void remove(item.id, e.currentTarget)}>
                <Trash2 size={14} />
              </button>
            )}
          </div>
        ))
      )}
      {onItsWay.map((p, i) => (
        // Greyed until stored: it is on its way.
        <div key={`pending-${i}`} data-testid="calendar-item-pending" aria-busy style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 13, opacity: 0.5 }}>
          <span style={{ width: 42, flexShrink: 0, color, fontSize: 12 }}>{p.time.trim() || C.allDay}</span>
          <span style={{ flex: 1, color: palette.onSurface, wordBreak: "break-word" }}>{p.text}</span>
        </div>
      ))}
      <div style={{ display: "flex", gap: 6, alignItems: "center" }}>
        <input type="time" disabled={!known} value={plan.time} onChange={(e) => setPlan((p) => ({ ...p, time: e.target.value }))} style={{ ...input, width: 92 }} />
        <input
          ref={addRef} disabled={!known} value={plan.text} maxLength={200} placeholder={C.addPlaceholder} onChange={(e) => setPlan((p) => ({ ...p, text: e.target.value }))}
          onKeyDown={enterConfirms(addOne)} style={{ ...input, flex: 1 }}
        />
        <button
          type="button" aria-label={C.add} disabled={!plan.text.trim() || !known} onClick={addOne}
          style={{ width: 28, height: 28, borderRadius: 6, border: "none", background: color, color: "#fff", display: "flex", alignItems: "center", justifyContent: "center", cursor: "pointer", opacity: !plan.text.trim() || !known ? 0.4 : 1 }}
        >
          <Plus size={16} />
        </button>
      </div>
      {addError && <ErrorLine error={addError} />}
      {range.open && (
        <Layer covers="none" onEscape={closeRange}>
          <RangeForm side={side} color={color} range={range} error={rangeError} boxRef={rangeRef} onEdit={editRange} onAdd={addRange} />
        </Layer>
      )}
    </div>
  );
}

export default function CalendarApp({ onClose }: { onClose: () => void }) {
  const today = localToday();
  const [shown, setShown] = useState(() => ({ year: Number(today.slice(0, 4)), month: Number(today.slice(5, 7)) }));
  const [selected, setSelected] = useState(today);
  // A save may end after another day was chosen: it reloads the day shown then.
  const shownDay = useRef(today);
  const choose = (date: string) => {
    shownDay.current = date;
    setSelected(date);
  };
  const reloadDay = (side: EventsHook) => () => side.loadRange(shownDay.current, shownDay.current);
  // Whose plans the OC's card holds: until read, that card takes nothing.
  const ocId = useStoredValue("");
  const readOc = () =>
    void ocId.read(async () => (await invoke<{ user_id?: string } | null>("get_oc_persona"))?.user_id ?? "").catch(() => {
      // said on the OC's card, which stays closed
    });
  const ocMonth = useOcEvents();
  const userMonth = useUserEvents();
  const ocDay = useOcEvents();
  const userDay = useUserEvents();
  const monthMarks = useCalendarMarks();
  const dayMarks = useCalendarMarks();
  const range = monthRange(shown.year, shown.month);
  // A save may end after another month was chosen: it reloads the month shown then.
  const shownMonth = useRef(range);
  shownMonth.current = range;
  const reloadMonth = () => {
    const { from, to } = shownMonth.current;
    return Promise.all([ocMonth.loadRange(from, to), userMonth.loadRange(from, to)]);
  };

  useEffect(readOc, []);

  useEffect(() => {
    void reloadMonth();
    void monthMarks.loadMarks(range.from, range.to);
  }, [shown.year, shown.month]);

  useEffect(() => {
    void ocDay.loadRange(selected, selected);
    void userDay.loadRange(selected, selected);
    void dayMarks.loadMarks(selected, selected);
  }, [selected]);

  const cells = useMemo(() => monthCells(shown.year, shown.month, today), [shown.year, shown.month, today]);
  const ocDays = sideDays(ocMonth.events, monthMarks.marks, "oc");
  const userDays = sideDays(userMonth.events, monthMarks.marks, "user");

  return (
    <div data-testid="app-calendar" className="j-paper-grid" style={{ height: "100%", overflowY: "auto", background: palette.surface }}>
      <motion.div
        initial={{ opacity: 0, y: -8 }} animate={{ opacity: 1, y: 0 }} transition={{ type: "spring", stiffness: 400, damping: 32 }}
        style={{ position: "sticky", top: 0, zIndex: 2, display: "flex", alignItems: "center", padding: "10px 12px", background: "rgba(255,248,244,0.92)", backdropFilter: "blur(20px)", borderBottom: `1px solid ${palette.outlineVariant}` }}
      >
        <button type="button" onClick={onClose} style={{ ...iconButton, color: palette.tertiary, fontSize: 14, fontWeight: 600, alignItems: "center" }}>
          <ChevronLeft size={20} />
          {T.common.back}
        </button>
        <h2 style={{ flex: 1, textAlign: "center", margin: "0 60px 0 0", fontSize: 16, fontWeight: 700, color: palette.onSecondaryFixed }}>{C.title}</h2>
      </motion.div>

      <div style={{ padding: "12px 16px 24px", display: "flex", flexDirection: "column", gap: 12 }}>
        <div style={{ display: "flex", alignItems: "center", justifyContent: "center", gap: 16 }}>
          <button type="button" aria-label="prev" style={iconButton} onClick={() => setShown((s) => shiftMonth(s.year, s.month, -1))}>
            <ChevronLeft size={18} />
          </button>
          <span data-testid="calendar-month" style={{ fontSize: 16, fontWeight: 700, color: palette.onSurface }}>
            {shown.year}
            {C.year}
            {shown.month}
            {C.month}
          </span>
          <button type="button" aria-label="next" style={iconButton} onClick={() => setShown((s) => shiftMonth(s.year, s.month, 1))}>
            <ChevronRight size={18} />
          </button>
        </div>
        <div style={{ display: "flex", justifyContent: "center", gap: 14, fontSize: 12, color: palette.onSurfaceVariant }}>
          <span><span style={{ display: "inline-block", width: 8, height: 8, borderRadius: "50%", background: OC_COLOR, marginRight: 4 }} />{C.ocLegend}</span>
          <span><span style={{ display: "inline-block", width: 8, height: 8, borderRadius: "50%", background: USER_COLOR, marginRight: 4 }} />{C.userLegend}</span>
        </div>

        <div className="paper-shadow" style={{ background: palette.surfaceBright, borderRadius: 12, padding: 10 }}>
          <div style={{ display: "grid", gridTemplateColumns: "repeat(7, 1fr)", textAlign: "center", fontSize: 12, color: palette.outline, marginBottom: 4 }}>
            {C.weekdays.map((w) => <span key={w}>{w}</span>)}
          </div>
          <div style={{ display: "grid", gridTemplateColumns: "repeat(7, 1fr)", gap: 2 }}>
            {cells.map((cell, i) => {
              if (!cell.date)
                return (
                  <div key={`n${i}`} style={{ aspectRatio: "1", display: "flex", alignItems: "center", justifyContent: "center", fontSize: 13, color: palette.outlineVariant }}>
                    {cell.day}
                  </div>
                );
              const date = cell.date;
              const oc = ocDays.has(date);
              const user = userDays.has(date);
              const isSelected = date === selected;
              return (
                <div
                  key={date} role="button" tabIndex={0} data-testid="calendar-day" data-oc={oc} data-user={user}
                  aria-label={cell.today ? date + C.todaySuffix : date}
                  onClick={() => choose(date)} onKeyDown={pressKeys(() => choose(date))}
                  style={{
                    aspectRatio: "1", display: "flex", alignItems: "center", justifyContent: "center", borderRadius: 8, cursor: "pointer",
                    background: cell.today ? `${TODAY_COLOR}14` : isSelected ? palette.surfaceContainerHigh : "transparent",
                  }}
                >
                  <DayRing day={cell.day} oc={oc} user={user} color={cell.today ? TODAY_COLOR : palette.onSurface} bold={oc || user || cell.today || isSelected} />
                </div>
              );
            })}
          </div>
        </div>

        <div data-testid="calendar-day-detail" aria-label={fill(C.detailLabel, { date: selected })} style={{ display: "flex", flexDirection: "column", gap: 10 }}>
          <DayCard side="oc" owner={ocId.ready ? `oc:${ocId.value}` : null} ownerFailed={ocId.failed} onReadOwner={readOc} date={selected} marks={dayMarks.marks} day={ocDay} reloadDay={reloadDay(ocDay)} reloadMonth={reloadMonth} />
          <DayCard side="user" owner="user" date={selected} marks={dayMarks.marks} day={userDay} reloadDay={reloadDay(userDay)} reloadMonth={reloadMonth} />
        </div>
      </div>
    </div>
  );
}
