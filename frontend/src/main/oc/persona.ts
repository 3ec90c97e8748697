// The OC form: the persona's fields as text, what a new form starts with, what an
// editor starts from, and the `args` record that stores it.
import type { World } from "../hooks/useWorlds";
import { T } from "../texts";

export const FORM_FIELDS = [
  "oc_name", "core_personality", "background_story", "speaking_style", "daily_schedule", "world_type",
  "world_description", "oc_location", "communication_theme", "npc_relationships", "schedule_description",
  "user_call", "relationship_origin", "taboo_topics", "example_dialogue", "emotion_profile", "relationship_state",
] as const;
export type FormField = (typeof FORM_FIELDS)[number];
export type OcForm = Record<FormField, string>;

function blankForm(): OcForm {
  return Object.fromEntries(FORM_FIELDS.map((f) => [f, ""])) as OcForm;
}

/** A creation form before anything was typed. */
export function newForm(): OcForm {
  return { ...blankForm(), daily_schedule: "{}", world_type: T.setup.worldTypeCustom, communication_theme: T.setup.themeDefault, npc_relationships: "[]" };
}

/** Text fields of `source` over `base`; anything that is not text is ignored. */
export function mergeForm(base: OcForm, source: unknown): OcForm {
  const out = { ...base };
  if (source && typeof source === "object") {
    for (const f of FORM_FIELDS) {
      const v = (source as Record<string, unknown>)[f];
      if (typeof v === "string") out[f] = v;
    }
  }
  return out;
}

/** An editor's form: the stored persona, with the defaults where it has nothing. */
export function formFromPersona(persona: unknown): OcForm {
  const f = mergeForm(blankForm(), persona);
  const orDefault = (v: string, d: string) => (v === "" ? d : v);
  return {
    ...f,
    world_type: orDefault(f.world_type, T.editor.worldTypeReal),
    communication_theme: orDefault(f.communication_theme, T.setup.themeDefault),
    daily_schedule: orDefault(f.daily_schedule, "{}"),
    npc_relationships: orDefault(f.npc_relationships, "[]"),
  };
}

/**
 * The OC's world's fields in the `args`. Each is sent only when the form loaded it
 * or the user changed it: the command keeps what is left out as stored.
 */
export interface WorldArgs {
  world_type?: string;
  world_description?: string;
  shared_setting?: string;
}

/** The `args` of update_current_oc and save_oc_persona. */
export function personaArgs(f: OcForm, world: WorldArgs) {
  const args: Record<string, string> = {
    oc_name: f.oc_name,
    core_personality: f.core_personality,
    background_story: f.background_story,
    speaking_style: f.speaking_style.trim(),
    daily_schedule: f.daily_schedule,
    oc_location: f.oc_location.trim(),
    communication_theme: f.communication_theme,
    npc_relationships: f.npc_relationships,
    schedule_description: f.schedule_description.trim(),
  };
  if (world.world_type !== undefined) args.world_type = world.world_type;
  if (world.world_description !== undefined) args.world_description = world.world_description.trim();
  if (world.shared_setting !== undefined) args.shared_setting = world.shared_setting.trim();
  return args;
}

export const NEW_WORLD = "__new__";

export interface Draft {
  form: OcForm;
  worldChoice: string;
  /**
   * The shared setting typed for each world chosen in the form (NEW_WORLD too),
   * which comes back when it is chosen again; a world without one shows and
   * keeps its own.
   */
  sharedEdits: Record<string, string>;
  /**
   * The description typed for each world, as sharedEdits. Stored only when there
   * is one; the form's `world_description` holds the chosen world's (all an
   * older draft has).
   */
  descriptionEdits?: Record<string, string>;
  /** Text in the paste boxes, not yet recognized into slots or people. */
  schedulePaste: string;
  npcPaste: string;
  /** The OC made from this form (create_oc answered): the form goes on as her, not as a second OC. */
  ocId?: string;
}

/** The draft holds only what the user changed: a world's own text is read again when it is resumed. */
export function draftText(d: Draft): string {
  const edits = d.descriptionEdits ?? {};
  const data = { ...d.form, world_description: edits[d.worldChoice] ?? "" };
  const descriptions = Object.keys(edits).length > 0 ? { descriptionEdits: edits } : {};
  const made = d.ocId !== undefined ? { ocId: d.ocId } : {};
  return JSON.stringify({ data, worldChoice: d.worldChoice, sharedEdits: d.sharedEdits, ...descriptions, schedulePaste: d.schedulePaste, npcPaste: d.npcPaste, ...made });
}

/** The string entries of a stored record; anything else is none. */
function textRecord(v: unknown): Record<string, string> {
  const entries = v && typeof v === "object" && !Array.isArray(v) ? Object.entries(v) : [];
  return Object.fromEntries(entries.filter((e): e is [string, string] => typeof e[1] === "string"));
}

/** What a stored world holds of a field; undefined for a world not known (a new one too). */
type WorldText = "shared_setting" | "world_description";
function heldBy(worlds: readonly World[], worldId: string, field: WorldText): string | undefined {
  const world = worlds.find((w) => w.world_id === worldId);
  return world && (world[field] ?? "");
}

/** The edits without those that hold what their stored world holds anyway: those are no change. */
function changesOnly(edits: Record<string, string>, worlds: readonly World[], field: WorldText): Record<string, string> {
  return Object.fromEntries(Object.entries(edits).filter(([id, text]) => text !== heldBy(worlds, id, field)));
}

/**
 * A stored draft, or null when it is not a JSON object with a `data` object.
 * What an older draft lacks is empty (nor does it name an OC made from it).
 * `worlds` are the worlds as stored now: a world's text in the draft that
 * equals what its world holds is not a change.
 *
 * Older drafts hold text the form showed as well as what was typed: the chosen
 * world's description in the form (typed, where not empty: the form did not show
 * the world's own then), and its shared setting in `sharedSetting` (as shown;
 * typed only where `sharedEdits`, once written, holds it too).
 */
export function readDraft(text: unknown, worlds: readonly World[] = []): Draft | null {
  if (typeof text !== "string") return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (!o.data || typeof o.data !== "object" || Array.isArray(o.data)) return null;
  const form = mergeForm(newForm(), o.data);
  const worldChoice = typeof o.worldChoice === "string" ? o.worldChoice : NEW_WORLD;
  let descriptionEdits = textRecord(o.descriptionEdits);
  if (!Object.hasOwn(descriptionEdits, worldChoice) && form.world_description !== "") descriptionEdits[worldChoice] = form.world_description;
  descriptionEdits = changesOnly(descriptionEdits, worlds, "world_description");
  let sharedEdits = textRecord(o.sharedEdits);
  if (!Object.hasOwn(o, "sharedEdits") && typeof o.sharedSetting === "string") sharedEdits[worldChoice] = o.sharedSetting;
  sharedEdits = changesOnly(sharedEdits, worlds, "shared_setting");
  return {
    form,
    worldChoice,
    sharedEdits,
    ...(Object.keys(descriptionEdits).length > 0 ? { descriptionEdits } : {}),
    schedulePaste: typeof o.schedulePaste === "string" ? o.schedulePaste : "",
    npcPaste: typeof o.npcPaste === "string" ? o.npcPaste : "",
    ...(typeof o.ocId === "string" && o.ocId !== "" ? { ocId: o.ocId } : {}),
  };
}

export interface Turn {
  user: string;
  assistant: string;
}

/** Example dialogue turns; anything that is not an array of such turns is none. */
export function parseTurns(text: string): Turn[] {
  try {
    const v: unknown = JSON.parse(text);
    if (!Array.isArray(v)) return [];
    const ok = v.every((t) => t && typeof t === "object" && typeof t.user === "string" && typeof t.assistant === "string");
    return ok ? v.map((t) => ({ user: t.user, assistant: t.assistant })) : [];
  } catch {
    return [];
  }
}
