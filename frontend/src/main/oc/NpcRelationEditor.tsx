import { useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../../shell";
import { palette } from "../../shared/palette";
import { runIfAiEnabled } from "../services";
import { fieldStyle, inputStyle } from "../styles";
import { Chip, GhostButton, GroupTitle, heldOff, StatusLine } from "../ui/bits";
import { fill, T } from "../texts";
import { appendNpcs, describeNpc, MAX_NPCS, parseNpcs, readNpcLines, serializeNpcs, type NpcRelation } from "./npcLines";
import { removeKeepingPlace } from "./listFocus";
import { isWarning } from "./ScheduleEditor";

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
  const [preview, setPreview] = useState<NpcRelation[] | null>(null);
  const [status, setStatus] = useState("");
  const [busy, setBusy] = useState(false);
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
    runIfAiEnabled(async () => {
      const local = readNpcLines(paste);
      if (local.enough) {
        setPreview(local.entries);
        setStatus(fill(T.npc.found, { n: local.entries.length }));
        return;
      }
      setBusy(true);
      setStatus(T.schedule.recognizing);
      try {
        const reply = await invoke<unknown>("parse_npc_text", { text: paste });
        const found = parseNpcs(typeof reply === "string" ? reply : JSON.stringify(reply ?? []));
        if (found.length > 0) {
          setPreview(found);
          setStatus(fill(T.npc.found, { n: found.length }));
        } else if (local.entries.length > 0) {
          setPreview(local.entries);
          setStatus(fill(T.npc.emptyFallback, { n: local.entries.length }));
        } else {
          setPreview(null);
          setStatus(T.npc.none);
        }
      } catch (e) {
        if (local.entries.length > 0) {
          setPreview(local.entries);
          setStatus(fill(T.npc.failedFallback, { n: local.entries.length }));
        } else {
          setPreview(null);
          setStatus(T.schedule.failed + errorText(e));
        }
      } finally {
        setBusy(false);
      }
    });

  const apply = () => {
    if (!preview) return;
    const { list: next, added } = appendNpcs(list, preview);
    update(next);
    setPreview(null);
    setPaste("");
    setStatus(fill(T.npc.added, { n: added }));
    clearTimeout(statusTimer.current);
    statusTimer.current = setTimeout(() => setStatus(""), 2000);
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
      <textarea value={paste} onChange={(e) => setPaste(e.target.value)} placeholder={T.npc.pastePlaceholder} rows={5} style={{ ...fieldStyle, resize: "vertical", lineHeight: 1.5 }} />
      <div style={{ display: "flex", gap: 8, alignItems: "center", marginTop: 6 }}>
        {paste.trim() && (
          <Chip {...heldOff(busy, () => void recognize())}>
            {busy ? T.npc.recognizing : T.schedule.recognize}
          </Chip>
        )}
        {preview && preview.length > 0 && <Chip selected onClick={apply}>{fill(T.npc.apply, { n: preview.length })}</Chip>}
      </div>
      <StatusLine text={status} warn={isWarning(status)} />
      {preview && preview.length > 0 && (
        <ul style={{ margin: "6px 0 0", paddingLeft: 18, fontSize: 12.5, color: palette.onSurfaceVariant, lineHeight: 1.7 }}>
          {preview.map((n, i) => (
            <li key={i}>{describeNpc(n)}</li>
          ))}
        </ul>
      )}
      <div data-list style={{ display: "flex", flexDirection: "column", gap: 8, marginTop: 10 }}>
        {list.length === 0 && <div style={{ fontSize: 13, color: palette.outline }}>{T.npc.empty}</div>}
        {list.map((_, i) => (
          <div key={i} data-testid="npc-card" style={{ position: "relative", background: palette.surfaceBright, border: `1px solid ${palette.outlineVariant}`, borderRadius: 10, padding: "10px 30px 10px 10px", display: "flex", flexDirection: "column", gap: 6 }}>
            <div style={{ display: "flex", gap: 6 }}>
              {field(i, "name", T.npc.name)}
              {field(i, "relationship", T.npc.relationship)}
            </div>
            {field(i, "personality", T.npc.personality)}
            {field(i, "shared_experience", T.npc.experience)}
            <button type="button" aria-label="✕" data-remove onClick={(e) => removeKeepingPlace(e.currentTarget, () => update(list.filter((__, j) => j !== i)))} style={{ position: "absolute", top: 6, right: 6, border: "none", background: "transparent", color: palette.outline, cursor: "pointer" }}>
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
