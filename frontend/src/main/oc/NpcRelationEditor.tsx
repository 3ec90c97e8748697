import { useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../../shell";
import { palette } from "../../shared/palette";
import { linesRead } from "../hooks/lineWords";
import { useTextReading } from "../hooks/useTextReading";
import { runIfAiEnabled } from "../services";
import { fieldStyle, inputStyle } from "../styles";
import { Chip, GhostButton, GroupTitle, heldOff, StatusLine } from "../ui/bits";
import { ReadGate } from "../ui/ReadGate";
import { fill, T } from "../texts";
import { appendNpcs, describeNpc, linesLeft, MAX_NPCS, npcTexts, parseNpcs, readNpcLines, serializeNpcs, type NpcRelation, type PastedLine } from "./npcLines";
import { controlAfter, listHome } from "../layers/places";
import { isWarning } from "./ScheduleEditor";

/** What a reading of the paste box found: the people, the box's lines with whom each was read into, and what to say about it. */
interface Found {
  entries: NpcRelation[];
  lines: PastedLine[];
  status: string;
}

/** The pasted text read: by the lines' own shapes when enough of them read, else by the model, the shapes standing in when it finds nothing. */
async function readPaste(text: string): Promise<Found> {
  const local = readNpcLines(text);
  const fallback = (status: string): Found => ({ entries: local.entries, lines: local.lines, status: fill(status, { n: local.entries.length }) });
  if (local.enough) return fallback(T.npc.found);
  try {
    const reply = await invoke<unknown>("parse_npc_text", { text });
    const found = parseNpcs(typeof reply === "string" ? reply : JSON.stringify(reply ?? []));
    // The model does not say which lines it read: a line goes with the person who carries all of it.
    if (found.length > 0) return { entries: found, lines: linesRead(text, found.map(npcTexts)), status: fill(T.npc.found, { n: found.length }) };
    if (local.entries.length > 0) return fallback(T.npc.emptyFallback);
    return { entries: [], lines: [], status: T.npc.none };
  } catch (e) {
    if (local.entries.length > 0) return fallback(T.npc.failedFallback);
    return { entries: [], lines: [], status: T.schedule.failed + errorText(e) };
  }
}

const unread = (lines: readonly PastedLine[]) => lines.filter((l) => l.by.length === 0).length;

interface Props {
  value: string;
  onChange: (text: string) => void;
  /** The paste box's text, kept by the owner (in its draft) as `value` is. */
  paste: string;
  onPasteChange: (text: string) => void;
}

export function NpcRelationEditor({ value, onChange, paste, onPasteChange: setPaste }: Props) {
  const [list, setList] = useState<NpcRelation[]>(() => parseNpcs(value));
  const emitted = useRef(value);
  // A reading is of the text it was asked for: the box takes no input meanwhile,
  // and what it found is shown only while the box still holds that text.
  const reading = useTextReading<Found>();
  const found = reading.reading ? null : reading.previewOf(paste);
  const preview = found && found.entries.length > 0 ? found : null;
  // What the last 应用 did.
  const [applied, setApplied] = useState("");
  const status = reading.reading
    ? T.schedule.recognizing
    : found
      ? found.status + (preview && unread(preview.lines) > 0 ? fill(T.npc.unreadNote, { n: unread(preview.lines) }) : "")
      : applied;
  const statusTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  useEffect(() => {
    if (value !== emitted.current) {
      emitted.current = value;
      setList(parseNpcs(value));
    }
  }, [value]);
  useEffect(() => () => clearTimeout(statusTimer.current), []);

  const update = (next: NpcRelation[]) => {
    setList(next);
    const text = serializeNpcs(next);
    emitted.current = text;
    onChange(text);
  };

  const recognize = () =>
    runIfAiEnabled(() => {
      clearTimeout(statusTimer.current);
      setApplied("");
      void reading.read(paste, readPaste);
    });

  // The people go into the list as far as it has room; the box keeps the lines of
  // those left out, and those no one was read from.
  const apply = () => {
    if (!preview) return;
    const { list: next, added } = appendNpcs(list, preview.entries);
    const left = preview.entries.length - added;
    reading.clear();
    update(next);
    if (added > 0) setPaste(linesLeft(preview.lines, preview.entries, added));
    setApplied(fill(T.npc.added, { n: added }) + (left > 0 ? fill(T.npc.leftOver, { n: left }) : ""));
    clearTimeout(statusTimer.current);
    // A note of people left out stays until the next reading.
    if (left === 0) statusTimer.current = setTimeout(() => setApplied(""), 2000);
  };

  const full = list.length >= MAX_NPCS;

  const field = (i: number, key: keyof NpcRelation, [label, placeholder]: string[]) => (
    <label style={{ display: "block", flex: 1, minWidth: 0 }}>
      <span className="j-label">{label}</span>
      <input value={list[i][key] ?? ""} placeholder={placeholder} onChange={(e) => update(list.map((n, j) => (j === i ? { ...n, [key]: e.target.value } : n)))} style={{ ...inputStyle, width: "100%", padding: "6px 8px", marginTop: 2 }} />
    </label>
  );

  return (
    <div>
      <GroupTitle>{T.npc.title}</GroupTitle>
      <ReadGate ready={!reading.reading}>
        <textarea value={paste} onChange={(e) => setPaste(e.target.value)} placeholder={T.npc.pastePlaceholder} rows={5} style={{ ...fieldStyle, resize: "vertical", lineHeight: 1.5 }} />
      </ReadGate>
      <div style={{ display: "flex", gap: 8, alignItems: "center", marginTop: 6 }}>
        {paste.trim() && (
          <Chip {...heldOff(reading.reading, recognize)}>
            {reading.reading ? T.npc.recognizing : T.schedule.recognize}
          </Chip>
        )}
        {preview && <Chip selected onClick={apply}>{fill(T.npc.apply, { n: preview.entries.length })}</Chip>}
      </div>
      <StatusLine text={status} warn={isWarning(status)} />
      {preview && (
        <ul data-testid="npc-preview" style={{ margin: "6px 0 0", paddingLeft: 18, fontSize: 12.5, color: palette.onSurfaceVariant, lineHeight: 1.7 }}>
          {preview.entries.map((n, i) => (
            <li key={i}>{describeNpc(n)}</li>
          ))}
        </ul>
      )}
      {/* A card deleted from the keyboard leaves the user on the next one's ✕, else the previous one's, else on 添加. */}
      <div data-list="npc-relations" ref={listHome(controlAfter)} style={{ display: "flex", flexDirection: "column", gap: 8, marginTop: 10 }}>
        {list.length === 0 && <div style={{ fontSize: 13, color: palette.outline }}>{T.npc.empty}</div>}
        {list.map((_, i) => (
          <div key={i} data-testid="npc-card" data-list-item={i} style={{ position: "relative", background: palette.surfaceBright, border: `1px solid ${palette.outlineVariant}`, borderRadius: 10, padding: "10px 30px 10px 10px", display: "flex", flexDirection: "column", gap: 6 }}>
            <div style={{ display: "flex", gap: 6 }}>
              {field(i, "name", T.npc.name)}
              {field(i, "relationship", T.npc.relationship)}
            </div>
            {field(i, "personality", T.npc.personality)}
            {field(i, "shared_experience", T.npc.experience)}
            <button type="button" aria-label="✕" onClick={() => update(list.filter((__, j) => j !== i))} style={{ position: "absolute", top: 6, right: 6, border: "none", background: "transparent", color: palette.outline, cursor: "pointer" }}>
              ✕
            </button>
          </div>
        ))}
      </div>
      {/* Held off, not disabled, when full: the press that fills the list keeps the focus. */}
      <GhostButton
        {...heldOff(full, () => update([...list, { name: "", relationship: "", personality: "" }]))}
        style={{ marginTop: 8, width: "100%", opacity: full ? 0.55 : 1, cursor: full ? "default" : "pointer" }}
      >
        {full ? fill(T.npc.full, { n: MAX_NPCS }) : T.npc.add}
      </GhostButton>
    </div>
  );
}
