import { useLayoutEffect, useRef, useState } from "react";
import { errorText, invoke } from "../../shell";
import { useDraft } from "../layers/drafts";
import { unreadLines } from "../hooks/lineWords";
import { useTextReading } from "../hooks/useTextReading";
import { palette } from "../../shared/palette";
import { runIfAiEnabled } from "../services";
import { fieldStyle, inputStyle } from "../styles";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { ReadGate } from "../ui/ReadGate";
import { Chip, GhostButton, GroupTitle, heldOff, StatusLine } from "../ui/bits";
import { fill, T } from "../texts";
import { countChars, fitText } from "../ui/textCount";
import { controlAfter, listHome } from "../layers/places";
import {
  dayBlocks, describeSlot, leavesOutText, normalizeTime, parseSchedule, readScheduleLines, serializeSchedule, templateRows, TEMPLATE_KEYS,
  type ScheduleRow, type TemplateKey,
} from "./schedule";

export interface MapPin {
  pin_id: string;
  name: string;
  oc_id: string | null;
}

interface Props {
  value: string;
  onChange: (text: string) => void;
  description: string;
  onDescriptionChange: (text: string) => void;
  /**
   * Told whether it holds typed text that `value` does not: the paste box's (unless
   * the owner keeps it, by `paste`), or a slot's that is left out of the stored
   * schedule (no time yet, or a time taken).
   */
  onStrayText?: (stray: boolean) => void;
  /**
   * Where the page keeps the rows (those the stored schedule leaves out too) and
   * the paste box's own text while the editor is away; the owner ends it when it
   * saves or drops the form.
   */
  draftKey: string;
  /** The paste box's text, when the owner keeps it (in a draft); else the editor does. */
  paste?: string;
  onPasteChange?: (text: string) => void;
  /** The map pins of the OC's world; only unowned pins and the OC's own are offered. */
  pins: MapPin[];
  ocId?: string | null;
}

/** A status that reports a failure. */
export const isWarning = (s: string) => s.includes(T.common.failedWord) || s.includes(T.common.couldNotWord);

const BAR_FONT_PX = 10.5;
const BLOCK_PAD_PX = 3;

/** Width of a text in the element's font at `sizePx`. */
function textMeasure(el: HTMLElement, sizePx: number): (t: string) => number {
  const ctx = document.createElement("canvas").getContext("2d");
  if (!ctx) return (t) => countChars(t) * sizePx;
  ctx.font = `${sizePx}px ${getComputedStyle(el).fontFamily}`;
  return (t) => ctx.measureText(t).width;
}

function DayBar({ rows }: { rows: ScheduleRow[] }) {
  const pieces = dayBlocks(rows);
  const bar = useRef<HTMLDivElement>(null);
  const measure = useRef<((t: string) => number) | null>(null);
  const [width, setWidth] = useState(0);
  // A label is written only as far as it fits its block, so the bar's width is
  // followed (it is 0 while the tab is hidden).
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    const read = () => {
      if (el.clientWidth > 0) measure.current ??= textMeasure(el, BAR_FONT_PX);
      setWidth(el.clientWidth);
    };
    read();
    const observer = new ResizeObserver(read);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  // One pixel to spare: the page may round glyphs where the measure does not.
  const labelOf = (p: (typeof pieces)[number]) =>
    p.label && width > 0 && measure.current ? fitText(p.label, (width * (p.end - p.start)) / 1440 - 2 * BLOCK_PAD_PX - 1, measure.current) : null;
  return (
    <div>
      <div ref={bar} data-testid="day-bar" style={{ position: "relative", height: 44, borderRadius: 8, background: palette.surfaceContainerLow, border: `1px solid ${palette.outlineVariant}`, overflow: "hidden" }}>
        {Array.from({ length: 23 }, (_, h) => (
          <span key={h} aria-hidden style={{ position: "absolute", left: `${((h + 1) / 24) * 100}%`, top: 0, bottom: 0, width: 1, background: "rgba(107,125,142,0.12)" }} />
        ))}
        {pieces.map((p, i) => {
          const label = labelOf(p);
          return (
            <div key={i} data-testid="day-block" title={p.title} style={{ position: "absolute", top: 6, bottom: 6, left: `${(p.start / 1440) * 100}%`, width: `${((p.end - p.start) / 1440) * 100}%`, boxSizing: "border-box", padding: `0 ${BLOCK_PAD_PX}px`, background: p.color, borderRadius: 4, color: "#fff", fontSize: BAR_FONT_PX, overflow: "hidden", whiteSpace: "nowrap", display: "flex", alignItems: "center", justifyContent: "center" }}>
              {label && <span data-testid="day-label">{label}</span>}
            </div>
          );
        })}
      </div>
      <div style={{ display: "flex", justifyContent: "space-between", fontSize: 10, color: palette.outline, marginTop: 2 }}>
        {["0:00", "6:00", "12:00", "18:00", "24:00"].map((t) => (
          <span key={t}>{t}</span>
        ))}
      </div>
    </div>
  );
}

/**
 * What a reading of the paste box found: the slots, the lines it did not take
 * (left in the box when the slots are applied) and what to say about it.
 */
interface Found {
  slots: ScheduleRow[];
  unread: string;
  status: string;
}

const unreadNote = (unread: string) => (unread ? fill(T.schedule.unreadNote, { n: unread.split("\n").length }) : "");

/** The pasted text read: by the lines' own shapes when enough of them read, else by the model, the shapes standing in when it finds nothing. */
async function readPaste(text: string): Promise<Found> {
  const local = readScheduleLines(text);
  const fallback = (status: string): Found => ({ slots: local.slots, unread: local.unread, status: fill(status, { n: local.slots.length }) });
  if (local.enough) return fallback(T.schedule.found);
  try {
    const reply = await invoke<unknown>("parse_schedule_text", { text });
    const slots = parseSchedule(typeof reply === "string" ? reply : JSON.stringify(reply ?? {}));
    // The model does not say which lines it read: a line no single slot carries whole stays.
    if (slots.length > 0) return { slots, unread: unreadLines(text, slots.map((s) => [s.entry.activity, s.entry.location])), status: fill(T.schedule.found, { n: slots.length }) };
    if (local.slots.length > 0) return fallback(T.schedule.emptyFallback);
    return { slots: [], unread: text, status: T.schedule.none };
  } catch (e) {
    if (local.slots.length > 0) return fallback(T.schedule.failedFallback);
    return { slots: [], unread: text, status: T.schedule.failed + errorText(e) };
  }
}

/** What the editor holds beyond `value`: every row as typed, and the paste box's own text. */
interface Kept {
  rows: ScheduleRow[];
  paste: string;
}

export function ScheduleEditor({ value, onChange, description, onDescriptionChange, pins, ocId, onStrayText, draftKey, paste: keptPaste, onPasteChange }: Props) {
  const [kept, setKept] = useDraft<Kept | null>(draftKey, null);
  // The kept rows while `value` is what they store; a schedule put in from outside
  // (a template filled in by the form, a draft brought back) replaces them.
  const rows = kept && serializeSchedule(kept.rows) === value ? kept.rows : parseSchedule(value);
  const ownPaste = kept?.paste ?? "";
  const paste = keptPaste ?? ownPaste;
  const setPaste = onPasteChange ?? ((text: string) => setKept({ rows, paste: text }));
  // A reading is of the text it was asked for: the box takes no input meanwhile,
  // and what it found is shown only while the box still holds that text.
  const reading = useTextReading<Found>();
  const found = reading.reading ? null : reading.previewOf(paste);
  const preview = found && found.slots.length > 0 ? found : null;
  const status = reading.reading ? T.schedule.recognizing : found ? found.status + (preview ? T.schedule.replacesNote + unreadNote(preview.unread) : "") : "";
  const [askTemplate, setAskTemplate] = useState<TemplateKey | null>(null);

  // Every change goes out in the stored form, so that the kept rows match `value`.
  const update = (next: ScheduleRow[], nextPaste = ownPaste) => {
    setKept({ rows: next, paste: nextPaste });
    onChange(serializeSchedule(next));
  };
  const setRow = (i: number, change: (r: ScheduleRow) => ScheduleRow) => update(rows.map((r, j) => (j === i ? change(r) : r)));

  const stray = ownPaste !== "" || leavesOutText(rows);
  // Told within the typing's own render: a key handled before the page's next
  // task (Escape right after the typing) finds the owner's Escape rule up to date.
  useLayoutEffect(() => onStrayText?.(stray), [stray]);

  const offered = pins.filter((p) => !p.oc_id || p.oc_id === ocId);

  const chooseTemplate = (key: TemplateKey) => {
    if (rows.length === 0) update(templateRows(key));
    else setAskTemplate(key);
  };

  const recognize = () => runIfAiEnabled(() => void reading.read(paste, readPaste));

  // The slots go into the rows, and the box keeps only the lines they were not read from.
  const applyPreview = () => {
    if (!preview) return;
    reading.clear();
    if (onPasteChange) {
      update(preview.slots);
      onPasteChange(preview.unread);
    } else update(preview.slots, preview.unread);
  };

  const timed = rows.some((r) => normalizeTime(r.time));
  const small = { ...inputStyle, padding: "6px 8px", minWidth: 0 };

  return (
    <div>
      <GroupTitle>{T.schedule.templatesTitle}</GroupTitle>
      <div style={{ display: "flex", gap: 8, flexWrap: "wrap" }}>
        {TEMPLATE_KEYS.map((k) => (
          <Chip key={k} onClick={() => chooseTemplate(k)}>
            {T.schedule.templates[k].label}
          </Chip>
        ))}
      </div>

      <GroupTitle>{T.schedule.pasteTitle}</GroupTitle>
      <ReadGate ready={!reading.reading}>
        <textarea value={paste} onChange={(e) => setPaste(e.target.value)} placeholder={T.schedule.pastePlaceholder} rows={4} style={{ ...fieldStyle, resize: "vertical", lineHeight: 1.5 }} />
      </ReadGate>
      {(paste.trim() || preview) && (
        <div style={{ display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap", marginTop: 6 }}>
          {paste.trim() && (
            <Chip aria-label={T.schedule.recognizeAria} {...heldOff(reading.reading, recognize)}>
              {reading.reading ? T.schedule.parsing : T.schedule.recognize}
            </Chip>
          )}
          {preview && <Chip selected onClick={applyPreview}>{fill(T.schedule.applyPreview, { n: preview.slots.length })}</Chip>}
        </div>
      )}
      <StatusLine text={status} warn={isWarning(status)} />
      {preview && (
        <ul data-testid="schedule-preview" style={{ margin: "6px 0 0", paddingLeft: 18, fontSize: 12.5, color: palette.onSurfaceVariant, lineHeight: 1.7 }}>
          {preview.slots.map((r, i) => (
            <li key={i}>{describeSlot(r)}</li>
          ))}
        </ul>
      )}

      {timed && (
        <>
          <GroupTitle>{T.schedule.dayBar}</GroupTitle>
          <DayBar rows={rows} />
        </>
      )}

      <GroupTitle>{T.schedule.rowsTitle}</GroupTitle>
      {rows.length === 0 && <div style={{ fontSize: 13, color: palette.outline, margin: "4px 0 8px" }}>{T.schedule.empty}</div>}
      {/* A slot deleted from the keyboard leaves the user on the next one's ✕, else the previous one's, else on 添加. */}
      <div data-list="schedule" ref={listHome(controlAfter)} style={{ display: "flex", flexDirection: "column", gap: 8 }}>
        {rows.map((r, i) => (
          <div key={i} data-testid="schedule-row" data-list-item={i} style={{ background: palette.surfaceBright, border: `1px solid ${palette.outlineVariant}`, borderRadius: 10, padding: 8, display: "flex", flexDirection: "column", gap: 6 }}>
            <div style={{ display: "flex", gap: 6, alignItems: "center" }}>
              <input inputMode="numeric" maxLength={5} value={r.time} placeholder="--:--" onChange={(e) => setRow(i, (x) => ({ ...x, time: e.target.value }))} style={{ ...small, width: 72, textAlign: "center" }} />
              <span style={{ color: palette.outline }}>{T.schedule.rowDash}</span>
              <input inputMode="numeric" maxLength={5} value={r.entry.end_time ?? ""} placeholder={T.schedule.end} aria-label={T.schedule.end} onChange={(e) => setRow(i, (x) => ({ ...x, entry: { ...x.entry, end_time: e.target.value } }))} style={{ ...small, width: 72, textAlign: "center" }} />
              <button type="button" aria-label="✕" onClick={() => update(rows.filter((_, j) => j !== i))} style={{ marginLeft: "auto", border: "none", background: "transparent", color: palette.outline, cursor: "pointer", fontSize: 14 }}>
                ✕
              </button>
            </div>
            <div style={{ display: "flex", gap: 6 }}>
              <input value={r.entry.location} placeholder={T.schedule.location} onChange={(e) => setRow(i, (x) => ({ ...x, entry: { ...x.entry, location: e.target.value, pin_id: undefined } }))} style={{ ...small, flex: 1 }} />
              {offered.length > 0 && (
                <select
                  value={r.entry.pin_id ?? ""}
                  title={T.schedule.pickPinHint}
                  onChange={(e) => {
                    const pin = offered.find((p) => p.pin_id === e.target.value);
                    if (pin) setRow(i, (x) => ({ ...x, entry: { ...x.entry, pin_id: pin.pin_id, location: pin.name } }));
                  }}
                  style={{ ...small, flex: "0 0 84px" }}
                >
                  <option value="">{T.schedule.pickPin}</option>
                  {offered.map((p) => (
                    <option key={p.pin_id} value={p.pin_id}>
                      {p.name + (p.oc_id ? T.schedule.privatePin : "")}
                    </option>
                  ))}
                </select>
              )}
              <input value={r.entry.activity} placeholder={T.schedule.activity} onChange={(e) => setRow(i, (x) => ({ ...x, entry: { ...x.entry, activity: e.target.value } }))} style={{ ...small, flex: 1.3 }} />
            </div>
          </div>
        ))}
      </div>
      <GhostButton style={{ marginTop: 8, width: "100%" }} onClick={() => update([...rows, { time: "", entry: { location: "", activity: "" } }])}>
        {T.schedule.addRow}
      </GhostButton>

      <GroupTitle hint={T.schedule.descHint}>{T.schedule.descTitle}</GroupTitle>
      <textarea value={description} onChange={(e) => onDescriptionChange(e.target.value)} placeholder={T.schedule.descPlaceholder} rows={4} style={{ ...fieldStyle, resize: "vertical", lineHeight: 1.5 }} />

      <ConfirmDialog
        open={askTemplate !== null}
        title={T.schedule.applyTemplateTitle}
        message={T.schedule.applyTemplateMessage}
        confirmLabel={T.common.apply}
        onConfirm={() => {
          if (askTemplate) update(templateRows(askTemplate));
          setAskTemplate(null);
        }}
        onCancel={() => setAskTemplate(null)}
      />
    </div>
  );
}
