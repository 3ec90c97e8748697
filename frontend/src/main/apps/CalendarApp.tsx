import { CalendarRange, ChevronLeft, ChevronRight, Plus, Trash2 } from "lucide-react";
import { motion } from "motion/react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type RefObject } from "react";
import { invoke } from "../../shell";
import { palette } from "../../shared/palette";
import { blankText, endDraft, giveBackDraft, keepDraft, peekDraft, useDraft, useGivenBack, useSendError } from "../layers/drafts";
import { focusQuietly } from "../layers/focus";
import { Layer, useHoldsText } from "../layers/Layer";
import { listHome } from "../layers/places";
import { enterConfirms, pressKeys } from "../keys";
import { fill, T } from "../texts";
import { ReadFailed } from "../ui/ReadGate";
import { SendError, waitingItems, type WaitingItems } from "../ui/SendError";
import { useSends } from "../hooks/useSends";
import { useStoredValue } from "../hooks/useStoredValue";
import { useShellEvent } from "../useShellEvent";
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

/** Whose plans a card holds: `key` names its drafts; an OC's card names her (`ocId`) in each add. */
interface Owner {
  key: string;
  ocId?: string;
}
const USER: Owner = { key: "user" };

interface CardProps {
  side: Side;
  /**
   * Whose plans the card holds: the OC's side is the active OC's, so that a draft
   * never comes back under another OC, and her adds are stored for her even when
   * another OC is active by the time they go. Null while unknown: nothing can be
   * typed yet.
   */
  owner: Owner | null;
  /** Why reading the owner failed, while it did; `onReadOwner` reads it again. */
  ownerFailed?: unknown;
  onReadOwner?: () => void;
  date: string;
  marks: CalendarMark[];
  day: EventsHook;
  /** Why the day's plans or marks could not be read, while they could not; `onReadDay` reads them again. */
  dayFailed: unknown;
  onReadDay: () => void;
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

/** A press: the key of the draft it was taken from, and the OC it was typed for (none on the user's card). */
interface Pressed {
  key: string;
  ocId?: string;
}

/** A plan pressed in the add row: everything its add needs. */
interface PressedPlan extends Pressed {
  date: string;
  time: string;
  text: string;
}

/** A range pressed in the form: as it was sent, and the form as the press left it. */
interface PressedRange extends Pressed {
  sent: RangeDraft;
  left: RangeDraft;
}

/**
 * Gives presses back to the drafts they were taken from, each whole, as the
 * draft it was pressed from (`asDraft`), in the order pressed, with the error.
 */
function giveBackPressed<P extends Pressed, D>(back: P[], error: unknown, asDraft: (p: P) => D) {
  for (const key of new Set(back.map((p) => p.key))) {
    giveBackDraft<D>(key, back.filter((p) => p.key === key).map(asDraft), error);
  }
}

/** A row that holds nothing typed (no time either): a plan given back can come into it. */
const noPlanTyped = (now: AddDraft) => blankText(now.text) && now.time === "";
/** A range form with no text typed: a range given back can come into it, with its own days and time. */
const noRangeTyped = (now: RangeDraft) => blankText(now.text);

/** How a plan or range given back and waiting for its form is listed: whole, with its time (and days). */
const planLabel = (p: AddDraft) => `${p.time || C.allDay} ${p.text}`;
const rangeLabel = (r: RangeDraft) => `${r.start} ${C.to} ${r.end} ${planLabel(r)}`;

/** A plan on its way, shown on the cards of the days it goes to. */
interface OnItsWay {
  start: string;
  end: string;
  time: string;
  text: string;
}

interface RangeFormProps {
  side: Side;
  color: string;
  range: RangeDraft;
  /** Why the last ranges came back into the form; `backwards`: the range pressed ends before it starts. */
  sendError: string | null;
  onDismissSendError: () => void;
  /** The ranges given back that wait for the form. */
  waiting: WaitingItems;
  backwards: boolean;
  boxRef: RefObject<HTMLDivElement | null>;
  textRef: RefObject<HTMLInputElement | null>;
  onEdit: (changes: Partial<RangeDraft>) => void;
  onAdd: () => void;
}

/** The range panel, inside its layer: its text, kept by the page, holds it open as typed text does. */
function RangeForm({ side, color, range, sendError, onDismissSendError, waiting, backwards, boxRef, textRef, onEdit, onAdd }: RangeFormProps) {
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
          ref={textRef} value={range.text} maxLength={200} placeholder={C.rangePlaceholder} onChange={(e) => onEdit({ text: e.target.value })}
          onKeyDown={enterConfirms(onAdd)} style={{ ...input, flex: 1 }}
        />
        <button type="button" onClick={onAdd} style={{ ...input, cursor: "pointer", color, fontWeight: 600 }}>
          {C.rangeButton}
        </button>
      </div>
      {backwards && (
        <div role="alert" style={{ fontSize: 12, color: TODAY_COLOR, wordBreak: "break-word" }}>
          {C.startAfterEnd}
        </div>
      )}
      {/* Ranges given back while a backwards one is shown still say why, and wait listed. */}
      <SendError error={sendError} onDismiss={onDismissSendError} waiting={waiting} color={TODAY_COLOR} />
      <div style={{ fontSize: 11, color: palette.outline }}>{C.rangeNote}</div>
    </div>
  );
}

/** One side's plans of the selected day, with the add row and the range panel. */
function DayCard({ side, owner, ownerFailed, onReadOwner, date, marks, day, dayFailed, onReadDay, reloadDay, reloadMonth }: CardProps) {
  const color = side === "oc" ? OC_COLOR : USER_COLOR;
  const known = owner !== null;
  // Each day keeps its own half-typed plan, which comes back when the day is chosen again.
  const planKey = `calendar-plan:${owner?.key}:${date}`;
  const [plan, setPlan] = useDraft<AddDraft>(planKey, NO_PLAN);
  // The range form stays as it is, open or not, while other days are chosen.
  const rangeKey = `calendar-range:${owner?.key}`;
  const [range, setRange, endRange] = useDraft<RangeDraft>(rangeKey, { ...freshRange(date), open: false });
  // A failed add is kept beside its draft: shown on the day it was typed for, also
  // when the calendar opens again.
  const [addError, dropAddError] = useSendError(planKey);
  // The row's text and the range form's text: what a plan or a range put back fills, where the user goes on.
  const addRef = useRef<HTMLInputElement>(null);
  const rangeTextRef = useRef<HTMLInputElement>(null);
  const plansBack = useGivenBack<AddDraft>(planKey, { isEmpty: noPlanTyped, field: addRef });
  const [rangeSendError, dropRangeSendError] = useSendError(rangeKey);
  // Listed under 批量 while the form is closed: the last one dropped leaves the user on 批量.
  const toggleRef = useRef<HTMLButtonElement>(null);
  const rangesBack = useGivenBack<RangeDraft>(rangeKey, { isEmpty: noRangeTyped, field: rangeTextRef, closedHome: () => toggleRef.current });
  // A range that ends before it starts is not taken: said until the next press or toggle.
  const [rangeBackwards, setRangeBackwards] = useState(false);
  const items = dayItems(side, marks, day.events);

  // The days are read again after each add: a read asked before it, answering late, is not shown.
  const reloadBoth = () => void Promise.all([reloadDay(), reloadMonth()]);

  // The add row and the range form each add in the order pressed; neither waits
  // for the other. The OC's card adds for the active OC: a switch of the OC gives
  // back every plan not sent yet, to the OC it was typed for.
  const forActiveOc = side === "oc";
  const adding = useSends<PressedPlan>(
    async (p) => {
      try {
        await day.addEvent(p.date, p.time.trim() || null, p.text, p.ocId);
      } finally {
        reloadBoth();
      }
    },
    // Each plan goes back to its day's row with its own time and text.
    (back, e) => giveBackPressed<PressedPlan, AddDraft>(back, e, ({ time, text }) => ({ time, text })),
    { forActiveOc },
  );
  const addingRange = useSends<PressedRange>(
    async ({ key, ocId, sent, left }) => {
      try {
        await day.addEventsRange(sent.start, sent.end, sent.time.trim() || null, sent.text, ocId);
      } finally {
        reloadBoth();
      }
      // Nothing was set in the form since: it goes, its range added.
      const now = peekDraft<RangeDraft>(key);
      if (now && sameRange(now, left)) {
        // The focus, if it was in it, goes to 批量, brought into view.
        const active = document.activeElement;
        if (active === null || active === document.body || rangeRef.current?.contains(active)) toggleRef.current?.focus();
        endDraft(key);
      }
    },
    // Each range comes back to the form as it was sent: its days, time and text.
    (back, e) => giveBackPressed<PressedRange, RangeDraft>(back, rangeErrorText(e, C.rangeFailed), ({ sent }) => ({ ...sent, open: true, edited: true })),
    { forActiveOc },
  );

  // The press takes the plan out of the row and leaves it empty: what was given
  // back stays listed under it, so nothing comes in under the user's fingers.
  const addOne = () => {
    const typed = peekDraft<AddDraft>(planKey) ?? NO_PLAN;
    const text = typed.text.trim();
    if (!text || !owner) return;
    endDraft(planKey);
    if (addRef.current) focusQuietly(addRef.current);
    dropAddError();
    void adding.press({ key: planKey, ocId: owner.ocId, date, time: typed.time, text });
  };

  // The press takes the range out: what is set in the form after it is another range.
  const addRange = () => {
    const typed = peekDraft<RangeDraft>(rangeKey);
    if (!typed || !typed.text.trim() || !owner) return;
    dropRangeSendError();
    setRangeBackwards(typed.start > typed.end);
    if (typed.start > typed.end) return;
    const sent = { ...typed, text: typed.text.trim() };
    const left = { ...typed, text: "" };
    // The form keeps its days for the next range.
    keepDraft(rangeKey, left);
    void addingRange.press({ key: rangeKey, ocId: owner.ocId, sent, left });
  };

  // Closing keeps what the form holds: opened again, it shows it, days included.
  // A form left as it opened keeps nothing, so the next one starts on the day shown.
  const closeRange = () => (range.edited ? setRange((r) => ({ ...r, open: false })) : endRange());
  const editRange = (changes: Partial<RangeDraft>) => setRange((r) => ({ ...r, ...changes, edited: true }));
  // The form opens under the card's rows, maybe below the fold: shown, so the focus can go in.
  const rangeRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (range.open) rangeRef.current?.scrollIntoView({ block: "nearest" });
  }, [range.open]);
  const rangesWaiting = waitingItems(rangesBack, rangeLabel);
  const toggleRange = () => {
    setRangeBackwards(false);
    // Why the ranges still listed were not added stays beside them, shown open or closed.
    if (rangesBack.waiting.length === 0) dropRangeSendError();
    if (range.open) closeRange();
    else setRange(range.edited ? { ...range, open: true } : freshRange(date));
  };

  // What was pressed for this day and is not stored yet.
  const onItsWay: OnItsWay[] = [
    ...adding.pending.filter((p) => p.key === planKey).map((p) => ({ start: p.date, end: p.date, time: p.time, text: p.text })),
    ...addingRange.pending.filter((r) => r.key === rangeKey).map(({ sent }) => sent),
  ].filter((p) => p.start <= date && date <= p.end);

  const remove = async (id: number) => {
    await day.deleteEvent(id);
    // A read of the day asked before the delete may still list the plan: the one asked now is shown.
    await Promise.all([reloadDay(), reloadMonth()]);
  };

  return (
    <div data-testid={`calendar-card-${side}`} style={{ background: palette.surfaceBright, border: `1px solid ${palette.outlineVariant}`, borderRadius: 12, padding: "12px 14px", display: "flex", flexDirection: "column", gap: 8 }}>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <span style={{ width: 8, height: 8, borderRadius: "50%", background: color }} />
        <span style={{ fontWeight: 600, fontSize: 14, flex: 1, color: palette.onSurface }}>{side === "oc" ? C.ocCard : C.userCard}</span>
        <button ref={toggleRef} type="button" aria-label={C.rangeLabel} disabled={!known} onClick={toggleRange} style={{ ...iconButton, gap: 4, fontSize: 12, color: range.open ? color : palette.onSurfaceVariant }}>
          <CalendarRange size={14} />
          {C.rangeToggle}
        </button>
      </div>
      {/* The form closed, the ranges given back to it are listed under its toggle, with why: 放回 opens it with one. */}
      {!range.open && <SendError error={rangeSendError} onDismiss={dropRangeSendError} waiting={rangesWaiting} color={TODAY_COLOR} />}
      {ownerFailed != null && <ReadFailed error={ownerFailed} onRetry={onReadOwner} />}
      {dayFailed !== null ? (
        // Not read is not empty: the plans of the day are not known.
        <ReadFailed error={dayFailed} onRetry={onReadDay} />
      ) : items.length === 0 && onItsWay.length === 0 ? (
        <div style={{ fontSize: 13, color: palette.outline }}>{C.empty}</div>
      ) : (
        // A plan deleted leaves the user on the next one's delete, else the previous one's, else in the add row's field.
        <div data-list="calendar-plans" ref={listHome(() => addRef.current)} style={{ display: "contents" }}>
          {items.map((item) => (
            <div key={item.id} data-testid="calendar-item" data-list-item={item.id} style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 13 }}>
              <span style={{ width: 42, flexShrink: 0, color, fontSize: 12 }}>{item.mark ? C.markGlyph : item.time ?? C.allDay}</span>
              <span style={{ flex: 1, color: palette.onSurface, wordBreak: "break-word" }}>{item.text}</span>
              {!item.mark && (
                <button type="button" aria-label={C.delete} style={iconButton} onClick={() => void remove(item.id)}>
                  <Trash2 size={14} />
                </button>
              )}
            </div>
          ))}
        </div>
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
      <SendError error={addError} onDismiss={dropAddError} waiting={waitingItems(plansBack, planLabel)} color={TODAY_COLOR} />
      {range.open && (
        <Layer covers="none" onEscape={closeRange}>
          <RangeForm side={side} color={color} range={range} sendError={rangeSendError} onDismissSendError={dropRangeSendError} waiting={rangesWaiting} backwards={rangeBackwards} boxRef={rangeRef} textRef={rangeTextRef} onEdit={editRange} onAdd={addRange} />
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
  const readMonth = () => {
    void reloadMonth();
    void monthMarks.loadMarks(shownMonth.current.from, shownMonth.current.to);
  };
  // A side's card reads its plans of the day shown, and the marks (of both sides).
  const readDay = (side: EventsHook) => () => {
    void side.loadRange(shownDay.current, shownDay.current);
    void dayMarks.loadMarks(shownDay.current, shownDay.current);
  };

  useEffect(readOc, []);
  // Another OC made active while the calendar is up (another window, the pet):
  // the OC's card becomes hers, with her plans, marks and drafts.
  useShellEvent("active-oc-changed", () => {
    readOc();
    readMonth();
    readDay(ocDay)();
  });

  useEffect(readMonth, [shown.year, shown.month]);

  useEffect(() => {
    void ocDay.loadRange(selected, selected);
    void userDay.loadRange(selected, selected);
    void dayMarks.loadMarks(selected, selected);
  }, [selected]);

  const cells = useMemo(() => monthCells(shown.year, shown.month, today), [shown.year, shown.month, today]);
  const ocDays = sideDays(ocMonth.events, monthMarks.marks, "oc");
  const userDays = sideDays(userMonth.events, monthMarks.marks, "user");
  // Rings that could not be read are not days without plans.
  const monthFailed = ocMonth.failed ?? userMonth.failed ?? monthMarks.failed;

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

        <div data-testid="calendar-grid" className="paper-shadow" style={{ background: palette.surfaceBright, borderRadius: 12, padding: 10 }}>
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
          {monthFailed !== null && <ReadFailed error={monthFailed} onRetry={readMonth} />}
        </div>

        <div data-testid="calendar-day-detail" aria-label={fill(C.detailLabel, { date: selected })} style={{ display: "flex", flexDirection: "column", gap: 10 }}>
          <DayCard
            side="oc" owner={ocId.ready ? { key: `oc:${ocId.value}`, ocId: ocId.value } : null} ownerFailed={ocId.failed} onReadOwner={readOc}
            date={selected} marks={dayMarks.marks} day={ocDay} dayFailed={ocDay.failed ?? dayMarks.failed} onReadDay={readDay(ocDay)} reloadDay={reloadDay(ocDay)} reloadMonth={reloadMonth}
          />
          <DayCard
            side="user" owner={USER} date={selected} marks={dayMarks.marks} day={userDay} dayFailed={userDay.failed ?? dayMarks.failed} onReadDay={readDay(userDay)}
            reloadDay={reloadDay(userDay)} reloadMonth={reloadMonth}
          />
        </div>
      </div>
    </div>
  );
}
