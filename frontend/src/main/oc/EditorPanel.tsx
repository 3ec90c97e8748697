import { ChevronLeft } from "lucide-react";
import { lazy, Suspense, useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../../shell";
import { palette } from "../../shared/palette";
import { showToast } from "../services";
import { useStoredValue } from "../hooks/useStoredValue";
import type { World } from "../hooks/useWorlds";
import { endDraft, useDraft } from "../layers/drafts";
import { useHoldsText, useLayerEscape } from "../layers/Layer";
import { heldOff } from "../ui/bits";
import { FieldCardEditor } from "../ui/FieldCardEditor";
import { ReadFailed } from "../ui/ReadGate";
import { T } from "../texts";
import { CustomPromptPanel } from "./CustomPromptPanel";
import { ExampleDialoguePanel } from "./ExampleDialoguePanel";
import { MemoryPanel } from "./MemoryPanel";
import { panelDraft, scheduleRowsDraft } from "./draftKeys";
import { CLOSE_ONLY, type PanelKey } from "./panels";
import { formFromPersona, personaArgs, type OcForm } from "./persona";
import { ScheduleEditor, type MapPin } from "./ScheduleEditor";
import { WorldEditor } from "./WorldEditor";

/** The four basic fields, as in the creation form. */
export function BasicFields({ form, onChange, tour }: { form: OcForm; onChange: (change: Partial<OcForm>) => void; tour?: string }) {
  const { name, core, background, style } = T.setup.fields;
  return (
    <div data-tour={tour} style={{ display: "flex", flexDirection: "column", gap: 10 }}>
      <FieldCardEditor live label={name[0]} placeholder={name[1]} multiline={false} value={form.oc_name} onChange={(v) => onChange({ oc_name: v })} />
      <FieldCardEditor live label={core[0]} placeholder={core[1]} value={form.core_personality} onChange={(v) => onChange({ core_personality: v })} />
      <FieldCardEditor live label={background[0]} placeholder={background[1]} value={form.background_story} onChange={(v) => onChange({ background_story: v })} />
      <FieldCardEditor live label={style[0]} placeholder={style[1]} value={form.speaking_style} onChange={(v) => onChange({ speaking_style: v })} />
    </div>
  );
}

/** The map pins of a world, none when the map cannot be read. */
export async function loadPins(worldId: string | null | undefined): Promise<MapPin[]> {
  if (!worldId) return [];
  try {
    const meta = await invoke<{ pins?: MapPin[] } | null>("get_map_meta", { worldId });
    return meta?.pins ?? [];
  } catch (e) {
    console.error("[EditorPanel] get_map_meta failed:", e);
    return [];
  }
}

const NpcProfiles = lazy(() => import("./npc/NpcProfiles"));
const NpcRelGraph = lazy(() => import("./npc/NpcRelGraph"));

function NotOpenYet() {
  return <div style={{ padding: "24px 0", textAlign: "center", color: palette.outline, fontSize: 13 }}>{T.common.notOpen}</div>;
}

/** What a panel changed and has not saved, laid over what is stored when it opens again. */
interface Changes {
  form?: Partial<OcForm>;
  shared?: string;
  custom?: string;
}

/**
 * One editor panel of the active OC. Its header button closes (memory, example) or
 * saves and then closes; a save that fails keeps the panel and what was typed, and
 * a second press with nothing changed since leaves without saving. What was changed
 * is kept by the page until it is saved: a switch that takes the panel away does
 * not lose it, and the panel opened again shows it.
 */
export function EditorPanel({ panelKey, onClose }: { panelKey: PanelKey; onClose: () => void }) {
  // The OC's persona as stored: null until it is read, and after a failed read.
  const persona = useStoredValue<{ form: OcForm; ocId: string | null } | null>(null);
  const storedForm = persona.value?.form ?? null;
  const ocId = persona.value?.ocId ?? null;
  // The world's shared setting as stored: undefined until it is read, and after a failed read.
  const storedShared = useStoredValue<string | undefined>(undefined);
  const [pins, setPins] = useState<MapPin[]>([]);
  // The custom prompt as stored, once read.
  const storedCustom = useStoredValue("");
  const rowsKey = scheduleRowsDraft(ocId);
  const [changes, setChanges, endChanges] = useDraft<Changes>(panelDraft(panelKey, ocId), {});
  const form = storedForm && { ...storedForm, ...changes.form };
  const shared = changes.shared ?? storedShared.value ?? "";
  // Null while there is neither a stored prompt read nor one typed: nothing to save.
  const custom = changes.custom ?? (storedCustom.ready ? storedCustom.value : null);
  const [saving, setSaving] = useState(false);
  const [npcMode, setNpcMode] = useState<string | null>(null);
  // Typed text the header button does not save: in the schedule's paste box or
  // slots left out, in example turns not yet saved by their own button.
  const [scheduleStray, setScheduleStray] = useState(false);
  const [examplesUnsaved, setExamplesUnsaved] = useState(false);
  const closeOnly = CLOSE_ONLY.includes(panelKey);
  // What the refused save held, while nothing has changed since.
  const refused = useRef<string | null>(null);
  const contents = () => JSON.stringify(panelKey === "custom" ? custom : [form, shared]);
  // The world's shared setting as stored: a save waits for it, or a press before
  // it came would write the setting over with nothing. A failed read leaves it
  // unknown (undefined), and a save then sends it only when it was changed.
  const sharedLoad = useRef<Promise<string | undefined>>(Promise.resolve(undefined));

  const loadPersona = () =>
    persona
      .read(async () => {
        const p = await invoke<{ user_id?: string } | null>("get_oc_persona");
        return { form: formFromPersona(p), ocId: p?.user_id ?? null };
      })
      .catch((e) => console.error("[EditorPanel] get_oc_persona failed:", e));

  const loadShared = () => {
    sharedLoad.current = storedShared
      .read(async () => {
        const w = await invoke<World | null>("get_world_of_active_oc");
        if (panelKey === "schedule") void loadPins(w?.world_id).then(setPins);
        return w?.shared_setting ?? "";
      })
      .catch((e) => {
        console.error("[EditorPanel] get_world_of_active_oc failed:", e);
        return undefined;
      });
  };

  const loadCustom = () =>
    storedCustom.read(async () => (await invoke<string | null>("get_app_meta_cmd", { key: "custom_prompt" })) ?? "").catch((e) => console.error(T.custom.logLoad, e));

  useEffect(() => {
    void loadPersona();
    loadShared();
    // The NPC generation mode is shown by the NPC profile list.
    const mode = invoke<string>("get_npc_mode").then(
      (m) => m,
      (e) => {
        console.error("[EditorPanel] get_npc_mode failed:", e);
        return "semi-auto";
      },
    );
    if (panelKey === "npc") {
      // The NPC records are converged first; the two screens load after it.
      const converged = invoke("converge_npc_tracks").catch((e) => console.error(T.editor.logConverge, e));
      void Promise.all([mode, converged]).then(([m]) => setNpcMode(m));
    }
    if (panelKey === "custom") void loadCustom();
  }, [panelKey]);

  const change = (c: Partial<OcForm>) => setChanges((d) => ({ ...d, form: { ...d.form, ...c } }));
  const setShared = (text: string) => setChanges((d) => ({ ...d, shared: text }));
  const setCustom = (text: string) => setChanges((d) => ({ ...d, custom: text }));
  // Only saving ends what the panel kept, or leaving without saving on purpose.
  const endKept = () => {
    endChanges();
    if (panelKey === "schedule") endDraft(rowsKey);
  };
  // Brought back, the changes hold the panel open as typed text does.
  useHoldsText(Object.keys(changes).length > 0);

  const save = async () => {
    if (closeOnly) return onClose();
    if (refused.current === contents()) {
      endKept();
      return onClose();
    }
    setSaving(true);
    try {
      // A prompt or persona that could not be read is not saved over: there is
      // nothing of the user's in it.
      if (panelKey === "custom") {
        if (custom !== null) await invoke("set_app_meta_cmd", { key: "custom_prompt", value: custom });
      } else if (form) {
        const stored = await sharedLoad.current;
        const world = { world_type: form.world_type, world_description: form.world_description, shared_setting: changes.shared ?? stored };
        await invoke("save_oc_persona", { args: personaArgs(form, world) });
      }
    } catch (e) {
      console.error(panelKey === "custom" ? "[EditorPanel] custom_prompt save failed:" : "[EditorPanel] save failed:", e);
      showToast(errorText(e), "error");
      refused.current = contents();
      setSaving(false);
      return;
    }
    setSaving(false);
    // The panel shows what was saved as it leaves.
    if (form) persona.store({ form, ocId });
    storedShared.store(changes.shared ?? storedShared.stored);
    if (custom !== null) storedCustom.store(custom);
    endKept();
    onClose();
  };

  // Escape does what the header button does: save and close (or only close). It
  // keeps what was typed when the close saves it, or it was saved before; after a
  // refused save, when a second press leaves without saving, it does not.
  const closeKeepsText = panelKey === "example" ? !examplesUnsaved : !closeOnly && !scheduleStray && refused.current !== contents();
  useLayerEscape(saving ? null : () => void save(), { keepsText: closeKeepsText });

  let body = null;
  if (panelKey === "memory") body = <MemoryPanel />;
  else if (panelKey === "example") body = <ExampleDialoguePanel onUnsavedChange={setExamplesUnsaved} />;
  else if (panelKey === "custom") body = <CustomPromptPanel value={custom ?? ""} loading={custom === null} failed={storedCustom.failed} onRetry={() => void loadCustom()} onChange={setCustom} />;
  else if (!form) body = persona.failed !== null ? <ReadFailed error={persona.failed} onRetry={() => void loadPersona()} /> : <div style={{ color: palette.outline, fontSize: 13 }}>{T.common.loading}</div>;
  else if (panelKey === "basic") body = <BasicFields form={form} onChange={change} />;
  else if (panelKey === "schedule")
    body = (
      <ScheduleEditor
        value={form.daily_schedule}
        onChange={(v) => change({ daily_schedule: v })}
        description={form.schedule_description}
        onDescriptionChange={(v) => change({ schedule_description: v })}
        onStrayText={setScheduleStray}
        draftKey={rowsKey}
        pins={pins}
        ocId={ocId}
      />
    );
  else if (panelKey === "world")
    body = (
      // The shared setting is the world's: it takes input once it is shown, and a
      // failed read keeps it closed (nothing typed over a setting not shown) with a
      // way to read it again. The OC's own fields take input meanwhile.
      <WorldEditor
        value={{ world_description: form.world_description, oc_location: form.oc_location, shared_setting: shared }}
        onChange={({ shared_setting, ...rest }) => {
          if (shared_setting !== undefined) setShared(shared_setting);
          change(rest);
        }}
        shared={{ ready: storedShared.ready && storedShared.stored !== undefined, failed: storedShared.failed, onRetry: loadShared }}
      />
    );
  else if (panelKey === "npc")
    body =
      npcMode === null ? (
        <div style={{ color: palette.outline, fontSize: 13 }}>{T.common.loading}</div>
      ) : (
        <Suspense fallback={<div style={{ color: palette.outline, fontSize: 13 }}>{T.common.loading}</div>}>
          <NpcProfiles mode={npcMode} />
          <div style={{ marginTop: 14, minHeight: 400, borderRadius: 12, background: "#fff", overflow: "hidden" }}>
            <NpcRelGraph />
          </div>
        </Suspense>
      );
  else body = <NotOpenYet />;

  return (
    <div data-testid={`editor-${panelKey}`} style={{ height: "100%", display: "flex", flexDirection: "column", background: palette.surface }}>
      <div style={{ display: "flex", alignItems: "center", padding: "8px 12px", borderBottom: `1px solid ${palette.outlineVariant}`, background: palette.surfaceBright }}>
        <button type="button" {...heldOff(saving, () => void save())} style={{ display: "flex", alignItems: "center", border: "none", background: "transparent", color: palette.tertiary, fontSize: 14, fontWeight: 600, cursor: "pointer", padding: 4 }}>
          <ChevronLeft size={20} />
          {closeOnly ? T.common.back : saving ? T.common.saving : T.common.save}
        </button>
        <h2 style={{ flex: 1, textAlign: "center", margin: "0 60px 0 0", fontSize: 16, fontWeight: 700, color: palette.onSecondaryFixed }}>{T.panels[panelKey]}</h2>
      </div>
      <div style={{ flex: 1, overflowY: "auto", padding: "14px 16px 24px" }}>{body}</div>
    </div>
  );
}
