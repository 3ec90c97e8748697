import { useEffect, useImperativeHandle, useState, type Ref } from "react";
import { errorText, invoke } from "../../shell";
import { palette } from "../../shared/palette";
import { runIfAiEnabled } from "../services";
import { useStoredValue } from "../hooks/useStoredValue";
import { peekDraft, useDraft } from "../layers/drafts";
import { useHoldsText } from "../layers/Layer";
import { fieldStyle } from "../styles";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { ReadFailed, ReadGate } from "../ui/ReadGate";
import { Chip, GhostButton, heldOff, StatusLine } from "../ui/bits";
import { T } from "../texts";
import { examplesDraft } from "./draftKeys";
import { parseTurns, type Turn } from "./persona";
import { controlAfter, listHome } from "../layers/places";
import { isWarning } from "./ScheduleEditor";

/** What the creation flow asks of the panel before it finishes. */
export interface ExampleDialogueHandle {
  /** Saves turns generated or edited since the last save; false when that failed. */
  saveIfEdited: () => Promise<boolean>;
}

interface Props {
  ref?: Ref<ExampleDialogueHandle>;
  /** Told whether turns were generated or edited since the last save. */
  onUnsavedChange?: (unsaved: boolean) => void;
}

/** Turns generated or edited since the last save, kept by the page until they are saved. */
interface Unsaved {
  turns: Turn[];
  /** The emotion profile of a generation, sent once with the next save. */
  profile: string;
}

/** Example turns that show how she speaks; generated from the persona or written by hand. */
export function ExampleDialoguePanel({ ref, onUnsavedChange }: Props) {
  // The stored turns and whose they are: null until read, and after a failed read
  // (the panel then offers nothing to edit or save, so no stored turn is replaced unseen).
  const persona = useStoredValue<{ ocId: string | null; turns: Turn[] } | null>(null);
  const stored = persona.value?.turns ?? null;
  const ocId = persona.value?.ocId ?? null;
  const key = examplesDraft(ocId);
  const [unsaved, setUnsaved, endUnsaved] = useDraft<Unsaved | null>(key, null);
  const [status, setStatus] = useState("");
  const [ask, setAsk] = useState(false);
  const [generating, setGenerating] = useState(false);
  const [saving, setSaving] = useState(false);
  const turns = stored && (unsaved?.turns ?? stored);
  const setTurns = (next: Turn[], profile?: string) => setUnsaved((u) => ({ turns: next, profile: profile ?? u?.profile ?? "" }));
  useEffect(() => onUnsavedChange?.(unsaved !== null), [unsaved !== null]);
  // Brought back, unsaved turns hold the panel open as typed text does.
  useHoldsText(unsaved !== null);

  const load = () =>
    persona
      .read(async () => {
        const p = await invoke<{ user_id?: string; example_dialogue?: string } | null>("get_oc_persona");
        return { ocId: p?.user_id ?? null, turns: parseTurns(p?.example_dialogue ?? "") };
      })
      .catch((e) => console.error(T.example.logLoad, e));

  useEffect(() => void load(), []);

  const generate = async () => {
    setAsk(false);
    setGenerating(true);
    try {
      const r = await invoke<{ example_dialogue: string; emotion_profile: string }>("generate_oc_chat_profile");
      const got = parseTurns(r.example_dialogue);
      if (got.length < 2) {
        setStatus(T.example.incomplete);
      } else {
        setTurns(got, r.emotion_profile ?? "");
        setStatus(T.example.generated);
      }
    } catch (e) {
      setStatus(T.example.generateFailed + errorText(e));
    } finally {
      setGenerating(false);
    }
  };

  const save = async () => {
    setSaving(true);
    const storing = unsaved;
    try {
      const list = turns ?? [];
      await invoke("save_oc_chat_profile", { exampleDialogue: list.length ? JSON.stringify(list) : "", emotionProfile: storing?.profile ?? "" });
      persona.store({ ocId, turns: list });
      // Edits made while it was saved stay unsaved; the profile went with this save.
      const now = peekDraft<Unsaved | null>(key) ?? null;
      if (now === storing) endUnsaved();
      else if (now) setUnsaved({ ...now, profile: "" });
      setStatus(T.setup.saved);
      return true;
    } catch (e) {
      setStatus(T.example.saveFailed + errorText(e));
      return false;
    } finally {
      setSaving(false);
    }
  };

  useImperativeHandle(ref, () => ({ saveIfEdited: async () => unsaved === null || (await save()) }));

  if (turns === null && persona.failed !== null) return <ReadFailed error={persona.failed} onRetry={() => void load()} />;
  if (turns === null) return <div style={{ color: palette.outline, fontSize: 13 }}>{T.common.loading}</div>;
  const edit = (i: number, key: keyof Turn, v: string) => setTurns(turns.map((t, j) => (j === i ? { ...t, [key]: v } : t)));
  const area = { ...fieldStyle, resize: "vertical", lineHeight: 1.5, marginTop: 2 } as const;

  return (
    <div>
      <p style={{ fontSize: 12.5, color: palette.onSurfaceVariant, lineHeight: 1.6, margin: "0 0 10px" }}>{T.example.note}</p>
      {turns.length === 0 && <div style={{ fontSize: 13, color: palette.outline, margin: "6px 0" }}>{T.example.empty}</div>}
      {/* A generation replaces the turns: they take no input until its answer shows. */}
      <ReadGate ready={!generating}>
        {/* A turn deleted from the keyboard leaves the user on the next one's delete, else the previous one's, else on 添加. */}
        <div data-list="examples" ref={listHome(controlAfter)} style={{ display: "flex", flexDirection: "column", gap: 10 }}>
          {turns.map((t, i) => (
            <div key={i} data-testid="example-turn" data-list-item={i} style={{ background: palette.surfaceBright, border: `1px solid ${palette.outlineVariant}`, borderRadius: 10, padding: 10 }}>
              <span className="j-label">{T.example.userLabel}</span>
              <textarea rows={2} value={t.user} onChange={(e) => edit(i, "user", e.target.value)} style={area} />
              <span className="j-label">{T.example.ocLabel}</span>
              <textarea rows={2} value={t.assistant} onChange={(e) => edit(i, "assistant", e.target.value)} style={area} />
              <button type="button" onClick={() => setTurns(turns.filter((_, j) => j !== i))} style={{ border: "none", background: "transparent", color: "#b42318", fontSize: 12, cursor: "pointer", padding: "4px 0 0" }}>
                {T.example.deleteTurn}
              </button>
            </div>
          ))}
        </div>
        <GhostButton style={{ marginTop: 8, width: "100%" }} onClick={() => setTurns([...turns, { user: "", assistant: "" }])}>
          {T.example.addTurn}
        </GhostButton>
      </ReadGate>
      <div style={{ display: "flex", gap: 8, marginTop: 12 }}>
        <Chip {...heldOff(generating, () => runIfAiEnabled(() => setAsk(true)))}>
          {generating ? T.example.generating : T.setup.exampleTitle}
        </Chip>
        <Chip selected {...heldOff(saving, () => void save())}>
          {saving ? T.common.saving : T.common.save}
        </Chip>
      </div>
      <StatusLine text={status} warn={isWarning(status)} />
      <ConfirmDialog open={ask} title={T.setup.exampleTitle} message={T.example.confirmMessage} confirmLabel={T.example.confirm} onConfirm={() => void generate()} onCancel={() => setAsk(false)} />
    </div>
  );
}
