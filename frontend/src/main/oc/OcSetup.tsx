import { useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../../shell";
import { palette } from "../../shared/palette";
import { fieldStyle } from "../styles";
import { endDraft } from "../layers/drafts";
import { useLayerEscape } from "../layers/Layer";
import { holdOcRemount } from "../ocRemount";
import { switchActiveOc } from "../ocSwitch";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { Chip, heldOff, StatusLine } from "../ui/bits";
import { fill, T } from "../texts";
import garland from "../../assets/garland.svg";
import { useStoredValue } from "../hooks/useStoredValue";
import type { World } from "../hooks/useWorlds";
import { ReadFailed, ReadGate } from "../ui/ReadGate";
import { BasicFields, loadPins } from "./EditorPanel";
import { SETUP_SCHEDULE_DRAFT } from "./draftKeys";
import { ExampleDialoguePanel, type ExampleDialogueHandle } from "./ExampleDialoguePanel";
import { NpcRelationEditor } from "./NpcRelationEditor";
import { draftText, newForm, NEW_WORLD, personaArgs, readDraft, type Draft, type OcForm, type WorldArgs } from "./persona";
import { isScheduleEmpty, serializeSchedule, templateRows } from "./schedule";
import { ScheduleEditor, type MapPin } from "./ScheduleEditor";
import { WorldEditor } from "./WorldEditor";

/** The draft is saved this long after the last change. */
export const DRAFT_SAVE_MS = 800;

type SetupTab = "basic" | "schedule" | "world" | "npc";
const TABS: SetupTab[] = ["basic", "schedule", "world", "npc"];

interface Props {
  /** Offered by the contacts screen; the first start has no way back. */
  onCancel?: () => void;
  /** The flow is over (after the example-dialogue step). */
  onFinished: () => void;
}

/**
 * Creating an OC. The form is kept as a draft while it is filled in; creation runs
 * its steps one after another: `create_oc`, the whole form saved to her by her id,
 * then the switch to her. A creation that failed after `create_oc` resumes with the
 * OC it made instead of making a second one, also from the draft, which names her
 * from then on. One the host would not make the active OC says she was made, and
 * the button saves the form to her again, makes her active and goes on.
 */
export function OcSetup({ onCancel, onFinished }: Props) {
  const [phase, setPhase] = useState<"loading" | "ask" | "editing" | "example">("loading");
  const [form, setForm] = useState<OcForm>(newForm);
  const [worlds, setWorlds] = useState<World[]>([]);
  // The active OC's world, unless the user picked another (or a draft brought one back).
  const world = useStoredValue(NEW_WORLD);
  const worldChoice = world.value;
  // The shared setting and the description typed for each world chosen; the others
  // show what their world stores, and creation leaves them so.
  const [sharedEdits, setSharedEdits] = useState<Record<string, string>>({});
  const [descriptionEdits, setDescriptionEdits] = useState<Record<string, string>>({});
  const [pins, setPins] = useState<MapPin[]>([]);
  const [tab, setTab] = useState<SetupTab>("basic");
  const [status, setStatus] = useState("");
  // Creating: the form takes no input, so nothing typed goes unseen into the OC or
  // is lost with the draft; `creating` guards the press before any answer.
  const [busy, setBusy] = useState(false);
  const creating = useRef(false);
  const [askSchedule, setAskSchedule] = useState(false);
  const [draft, setDraft] = useState<Draft | null>(null);
  // Why the stored draft could not be read: the form waits, and the draft is kept,
  // until it is read or the user chooses to start anew.
  const [draftFailed, setDraftFailed] = useState<unknown>(null);
  const [edits, setEdits] = useState(0);
  // The paste boxes' text, kept in the draft with the form.
  const [schedulePaste, setSchedulePaste] = useState("");
  const [npcPaste, setNpcPaste] = useState("");
  // Typed text the draft does not hold (a slot's without a time).
  const [scheduleStray, setScheduleStray] = useState(false);

  const chosenWorld = worldChoice === NEW_WORLD ? undefined : worlds.find((w) => w.world_id === worldChoice);
  const shared = sharedEdits[worldChoice] ?? chosenWorld?.shared_setting ?? "";
  const description = descriptionEdits[worldChoice] ?? chosenWorld?.world_description ?? "";

  // The OC made from this form: the press goes on with her.
  const created = useRef<string | null>(null);
  // Made and not yet the active OC (the host refused the switch, or a draft taken
  // up again names her): the press saves the form to her and makes her active.
  const [notActive, setNotActive] = useState(false);
  const autosave = useRef(false);
  const saveTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const pending = useRef<string | null>(null);
  const worldList = useRef<Promise<World[]>>(Promise.resolve([]));
  const example = useRef<ExampleDialogueHandle>(null);
  // Escape cancels where the cancel button is shown: not on the last step. The
  // draft keeps what was typed into the form and the paste boxes; while other
  // typed text is around (a slot without a time), Escape leaves the screen open.
  useLayerEscape(onCancel && phase !== "example" ? onCancel : null, { keepsText: !scheduleStray });

  const saveDraft = (text: string) => invoke("save_oc_draft", { json: text }).catch((e) => console.error(T.setup.logDraft, e));
  const cancelDraftSave = () => {
    clearTimeout(saveTimer.current);
    pending.current = null;
  };

  // Creating switches to the new OC, and goes on after that up to the example
  // step: the apps' remount for it waits until this screen goes.
  useEffect(() => holdOcRemount(), []);

  // The worlds and the active OC's world: creation waits for them, or the OC would
  // land in a new world the user never chose.
  function readWorlds() {
    const list = invoke<World[] | null>("list_worlds").then((l) => l ?? []);
    worldList.current = list;
    void world
      .read(async () => {
        const l = await list;
        setWorlds(l);
        const w = l.length > 0 ? await invoke<World | null>("get_world_of_active_oc") : null;
        return w?.world_id ?? NEW_WORLD;
      })
      .catch((e) => console.error(T.setup.logWorlds, e));
  }

  async function readStoredDraft() {
    setDraftFailed(null);
    let text: unknown;
    try {
      text = await invoke("load_oc_draft");
    } catch (e) {
      console.error("[OcSetup] load_oc_draft failed:", e);
      setDraftFailed(e ?? "");
      return;
    }
    if (text == null) return startEmpty();
    // What the draft holds of a world is told from what the world holds now.
    const d = readDraft(text, await worldList.current.catch(() => []));
    if (!d) {
      invoke("clear_oc_draft").catch((e) => console.error("[OcSetup] clear_oc_draft failed:", e));
      return startEmpty();
    }
    // The OC made from the draft, deleted since: the draft goes on as a new one.
    if (d.ocId !== undefined && (await ocGone(d.ocId))) delete d.ocId;
    setDraft(d);
    setPhase("ask");
  }

  useEffect(() => {
    readWorlds();
    void readStoredDraft();
    // A change still waiting to be saved is sent when the screen goes away.
    return () => {
      clearTimeout(saveTimer.current);
      if (pending.current !== null) void saveDraft(pending.current);
      pending.current = null;
    };
  }, []);

  function start() {
    autosave.current = true;
    setPhase("editing");
  }

  // Without the stored draft, rows the schedule editor kept from it are not the form's.
  function startEmpty() {
    endDraft(SETUP_SCHEDULE_DRAFT);
    start();
  }

  const formDraft = (f: OcForm) => draftText({ form: f, worldChoice, sharedEdits, descriptionEdits, schedulePaste, npcPaste, ocId: created.current ?? undefined });

  useEffect(() => {
    if (!autosave.current || edits === 0) return;
    const text = formDraft(form);
    clearTimeout(saveTimer.current);
    pending.current = text;
    saveTimer.current = setTimeout(() => {
      pending.current = null;
      void saveDraft(text);
    }, DRAFT_SAVE_MS);
    // Only the user's edits count, not what the screen loads.
  }, [edits]);

  useEffect(() => {
    let live = true;
    void loadPins(worldChoice === NEW_WORLD ? null : worldChoice).then((p) => live && setPins(p));
    return () => {
      live = false;
    };
  }, [worldChoice]);

  const edited = () => setEdits((n) => n + 1);
  const change = (c: Partial<OcForm>) => {
    setForm((f) => ({ ...f, ...c }));
    edited();
  };

  // The stored draft could not be read, and the user lets it go.
  const startAnew = () => {
    setDraftFailed(null);
    invoke("clear_oc_draft").catch((e) => console.error("[OcSetup] clear_oc_draft failed:", e));
    startEmpty();
  };

  const answerDraft = (keep: boolean) => {
    if (keep && draft) {
      setForm(draft.form);
      world.change(draft.worldChoice);
      // What the user did not change shows what its world holds now.
      setSharedEdits(draft.sharedEdits);
      setDescriptionEdits(draft.descriptionEdits ?? {});
      setSchedulePaste(draft.schedulePaste);
      setNpcPaste(draft.npcPaste);
      created.current = draft.ocId ?? null;
      setNotActive(draft.ocId !== undefined);
      start();
    } else {
      invoke("clear_oc_draft").catch((e) => console.error("[OcSetup] clear_oc_draft failed:", e));
      startEmpty();
    }
    setDraft(null);
  };

  // Runs only between begin() and end().
  const create = async (f: OcForm) => {
    cancelDraftSave();
    autosave.current = false;
    setStatus("");
    try {
      let id = created.current;
      if (id === null) {
        id = await invoke<string>("create_oc", {
          ocName: f.oc_name.trim(),
          corePersonality: f.core_personality.trim(),
          backgroundStory: f.background_story.trim(),
          speakingStyle: f.speaking_style.trim(),
          worldId: worldChoice === NEW_WORLD ? null : worldChoice,
        });
        created.current = id;
        // Named in the draft at once: a draft taken up again goes on as her.
        await saveDraft(formDraft(f));
      }
      // A new world takes the form's fields; an existing one keeps those not changed here.
      const world: WorldArgs =
        worldChoice === NEW_WORLD
          ? { world_type: f.world_type, world_description: description, shared_setting: shared }
          : { world_description: descriptionEdits[worldChoice], shared_setting: sharedEdits[worldChoice] };
      // She is whole before she becomes the active OC: a refused switch leaves nothing of the form unsaved.
      await invoke("update_current_oc", { args: personaArgs(f, world), ocId: id });
      try {
        await switchActiveOc(id);
      } catch (e) {
        setNotActive(true);
        setStatus(fill(T.setup.createdNotActive, { name: f.oc_name.trim(), reason: errorText(e) }));
        autosave.current = true;
        return;
      }
      setNotActive(false);
      await invoke("clear_oc_draft");
      endDraft(SETUP_SCHEDULE_DRAFT);
      setStatus(T.setup.created);
      setPhase("example");
    } catch (e) {
      setStatus(T.setup.createFailed + errorText(e));
      autosave.current = true;
    }
  };

  const forgetCreated = () => {
    created.current = null;
    setNotActive(false);
  };

  // One creation at a time: taken at the press, before anything is awaited.
  const begin = () => {
    if (creating.current) return false;
    creating.current = true;
    setBusy(true);
    return true;
  };
  const end = () => {
    creating.current = false;
    setBusy(false);
  };

  const pressCreate = async () => {
    const name = form.oc_name.trim();
    if (!name || !form.core_personality.trim()) return setStatus(T.setup.required);
    if (!begin()) return;
    try {
      try {
        const ocs = (await invoke<OcEntry[]>("list_ocs")) ?? [];
        // The OC made from the form, deleted since: the form goes on as a new one.
        if (created.current !== null && !ocs.some((o) => o.oc_id === created.current)) forgetCreated();
        // Resuming: the name is the half-made OC's own.
        if (created.current === null && ocs.some((o) => o.display_name === name)) return setStatus(T.setup.duplicate);
      } catch (e) {
        console.error(T.setup.logDuplicate, e);
      }
      if (isScheduleEmpty(form.daily_schedule)) return setAskSchedule(true);
      await create(form);
    } finally {
      end();
    }
  };

  const createWithTemplate = async () => {
    if (!begin()) return;
    setAskSchedule(false);
    const f = { ...form, daily_schedule: serializeSchedule(templateRows("freelance")) };
    setForm(f);
    try {
      await create(f);
    } finally {
      end();
    }
  };

  // Turns generated or edited on the example step are saved before it closes; a
  // failed save keeps the step, with the reason in the panel's status.
  const finish = async () => {
    if (!begin()) return;
    let ok = false;
    try {
      ok = (await example.current?.saveIfEdited()) ?? true;
    } finally {
      end();
    }
    if (ok) onFinished();
  };

  if (phase === "example") {
    return (
      <div data-testid="oc-setup" style={{ height: "100%", display: "flex", flexDirection: "column" }}>
        <div style={{ flex: 1, overflowY: "auto", padding: "4px 2px 16px" }}>
          <h2 style={{ fontSize: 18, margin: "4px 0 6px", color: palette.onSecondaryFixed }}>{T.setup.exampleTitle}</h2>
          <p style={{ fontSize: 12.5, color: palette.onSurfaceVariant, lineHeight: 1.6, margin: "0 0 12px" }}>{T.setup.exampleNote}</p>
          <ExampleDialoguePanel ref={example} />
        </div>
        <button type="button" {...heldOff(busy, () => void finish())} style={primaryButton(busy)}>
          {T.setup.finish}
        </button>
      </div>
    );
  }

  const chooseWorld = (id: string) => {
    world.change(id);
    edited();
  };

  return (
    <div data-testid="oc-setup" style={{ height: "100%", display: "flex", flexDirection: "column", minHeight: 0 }}>
      <div style={{ display: "flex", alignItems: "center", minHeight: 28 }}>
        {onCancel && (
          <button type="button" onClick={onCancel} style={{ border: "none", background: "transparent", color: palette.onSurfaceVariant, fontSize: 14, cursor: "pointer", padding: 0 }}>
            {T.common.cancel}
          </button>
        )}
        <h2 style={{ flex: 1, textAlign: "center", fontSize: 17, margin: 0, color: palette.onSecondaryFixed }}>{T.setup.title}</h2>
        {onCancel && <span style={{ width: 28 }} />}
      </div>
      <img src={garland} alt="" aria-hidden style={{ display: "block", width: 180, height: 22, margin: "2px auto 8px" }} />
      <div data-tour="oc-setup-tabs" role="tablist" style={{ display: "flex", gap: 6, justifyContent: "center", marginBottom: 8 }}>
        {TABS.map((t) => (
          <Chip key={t} role="tab" aria-selected={tab === t} selected={tab === t} onClick={() => setTab(t)}>
            {T.setup.tabs[t]}
          </Chip>
        ))}
      </div>
      <div style={{ flex: 1, minHeight: 0, overflowY: "auto", padding: "4px 2px 12px" }}>
        {draftFailed !== null && (
          <div data-testid="draft-unread">
            <ReadFailed error={draftFailed} onRetry={() => void readStoredDraft()} />
            <div style={noteRow}>
              <span style={{ flex: 1 }}>{T.setup.draftUnread}</span>
              <button type="button" onClick={startAnew} style={noteButton}>
                {T.setup.draftDiscard}
              </button>
            </div>
          </div>
        )}
        {world.failed !== null && (
          <div data-testid="worlds-unread">
            <ReadFailed error={world.failed} onRetry={readWorlds} />
            <div style={noteRow}>{T.setup.worldsUnread}</div>
          </div>
        )}
        {/* Every tab stays mounted while the form is open: text pasted into one and a
            preview not yet applied outlive a switch to another. Nothing takes input
            before the stored draft is read (what it brings back would replace it), nor
            while the OC is created from it. */}
        <ReadGate ready={phase !== "loading" && !busy}>
          <div hidden={tab !== "basic"}>
            <BasicFields form={form} onChange={change} tour="oc-basic-fields" />
          </div>
          <div hidden={tab !== "schedule"}>
            <ScheduleEditor
              value={form.daily_schedule}
              onChange={(v) => change({ daily_schedule: v })}
              description={form.schedule_description}
              onDescriptionChange={(v) => change({ schedule_description: v })}
              onStrayText={setScheduleStray}
              draftKey={SETUP_SCHEDULE_DRAFT}
              paste={schedulePaste}
              onPasteChange={(v) => {
                setSchedulePaste(v);
                edited();
              }}
              pins={pins}
            />
          </div>
          <div hidden={tab !== "world"}>
            {/* The world's own text shows once the active OC's world is read. */}
            <ReadGate ready={world.ready}>
              {worlds.length > 0 && (
                <label style={{ display: "block", marginBottom: 10 }}>
                  <span className="j-label">{T.setup.worldSelect}</span>
                  <select value={worldChoice} onChange={(e) => chooseWorld(e.target.value)} style={{ ...fieldStyle, marginTop: 4 }}>
                    {worlds.map((w) => (
                      <option key={w.world_id} value={w.world_id}>
                        {w.name}
                      </option>
                    ))}
                    <option value={NEW_WORLD}>{T.setup.newWorld}</option>
                  </select>
                </label>
              )}
              <WorldEditor
                value={{ world_description: description, oc_location: form.oc_location, shared_setting: shared }}
                onChange={({ shared_setting, world_description, ...rest }) => {
                  if (shared_setting !== undefined) setSharedEdits((e) => ({ ...e, [worldChoice]: shared_setting }));
                  if (world_description !== undefined) setDescriptionEdits((e) => ({ ...e, [worldChoice]: world_description }));
                  if (shared_setting !== undefined || world_description !== undefined) edited();
                  if (Object.keys(rest).length) change(rest);
                }}
              />
            </ReadGate>
          </div>
          <div hidden={tab !== "npc"}>
            <NpcRelationEditor
              value={form.npc_relationships}
              onChange={(v) => change({ npc_relationships: v })}
              paste={npcPaste}
              onPasteChange={(v) => {
                setNpcPaste(v);
                edited();
              }}
            />
            <p style={{ fontSize: 12, color: palette.outline, lineHeight: 1.6, margin: "14px 0 0" }}>{T.setup.npcNote}</p>
          </div>
        </ReadGate>
      </div>
      <div style={{ paddingTop: 8, borderTop: `1px dashed ${palette.outlineVariant}` }}>
        <StatusLine text={status} warn={status !== T.setup.saved && status !== T.setup.created} />
        {/* Held back until the worlds are known: the OC is created in the world chosen. */}
        <button type="button" disabled={phase !== "editing" || !world.ready} {...heldOff(busy, () => void pressCreate())} style={{ ...primaryButton(busy), marginTop: 6 }}>
          {busy ? T.setup.creating : notActive ? T.setup.retrySwitch : T.setup.create}
        </button>
      </div>
      <ConfirmDialog open={phase === "ask"} title={T.setup.draftTitle} message={T.setup.draftMessage} confirmLabel={T.setup.draftContinue} onConfirm={() => answerDraft(true)} onCancel={() => answerDraft(false)} dismissable={false} cancelDiscards />
      <ConfirmDialog
        open={askSchedule}
        title={T.setup.noScheduleTitle}
        message={T.setup.noScheduleMessage}
        confirmLabel={T.setup.useTemplate}
        onConfirm={() => void createWithTemplate()}
        onCancel={() => {
          setAskSchedule(false);
          setTab("schedule");
        }}
      />
    </div>
  );
}

interface OcEntry {
  oc_id: string;
  display_name: string;
}

/** Whether the OC is no longer stored; an unread list tells nothing (the press asks again). */
async function ocGone(ocId: string): Promise<boolean> {
  try {
    const ocs = (await invoke<OcEntry[]>("list_ocs")) ?? [];
    return !ocs.some((o) => o.oc_id === ocId);
  } catch (e) {
    console.error("[OcSetup] list_ocs failed:", e);
    return false;
  }
}

const noteRow = { display: "flex", alignItems: "center", gap: 8, margin: "0 0 8px", fontSize: 12, lineHeight: 1.5, color: palette.onSurfaceVariant } as const;
const noteButton = { flexShrink: 0, border: `1px solid ${palette.outlineVariant}`, borderRadius: 6, background: palette.surfaceBright, color: palette.onSurface, padding: "3px 10px", fontSize: 12, cursor: "pointer" } as const;

function primaryButton(busy: boolean) {
  return { width: "100%", padding: "11px 0", border: "none", borderRadius: 10, fontSize: 15, fontWeight: 600, color: "#fff", background: palette.tertiary, opacity: busy ? 0.6 : 1, cursor: busy ? "default" : "pointer" } as const;
}
