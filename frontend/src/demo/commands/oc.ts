// OCs and worlds: the list, switching and deleting (with their events), creation,
// the persona, drafts, the chat profile, memories and the relationship info.
import { EXAMPLE_DIALOGUE } from "../content";
import { newOc } from "../data";
import { type Ctx, type Table, activeOc, needOc, ocById, optText, text } from "../ctx";
import { D, fill } from "../texts";
import { utc } from "../time";
import type { OcData, World } from "../types";

const PERSONA_KEYS = [
  "oc_name", "core_personality", "background_story", "speaking_style", "daily_schedule", "world_type",
  "world_description", "oc_location", "communication_theme", "npc_relationships", "schedule_description",
];

/** Tells the windows that the active OC changed (after a switch or a deletion). */
export function announceActive(ctx: Ctx): void {
  ctx.emit("active-oc-changed", { oc_id: ctx.store.activeOcId });
  ctx.emit("pet-config-changed", null);
}

function activate(ctx: Ctx, ocId: string): void {
  const oc = ocById(ctx, ocId);
  ctx.store.activeOcId = ocId;
  oc.registry.last_active_at = utc(ctx.now());
  announceActive(ctx);
}

/** Deletes an OC and what is stored for it; the first remaining OC becomes active when the deleted one was. */
export function deleteOc(ctx: Ctx, ocId: string): void {
  ocById(ctx, ocId);
  const s = ctx.store;
  delete s.ocs[ocId];
  for (const g of s.groups) g.members = g.members.filter((m) => m !== ocId);
  s.groups = s.groups.filter((g) => g.members.length > 0);
  s.groupRelations = s.groupRelations.filter((r) => r.oc_a !== ocId && r.oc_b !== ocId);
  for (const m of Object.values(s.mapWorlds)) for (const p of m.pins) if (p.oc_id === ocId) p.oc_id = null;
  // Only a new active OC is announced, as by the desktop program: the windows put
  // their apps up again for her. With none left, the page itself sees the list empty.
  if (s.activeOcId !== ocId) return;
  s.activeOcId = Object.keys(s.ocs)[0] ?? null;
  if (s.activeOcId !== null) announceActive(ctx);
}

function worldOf(ctx: Ctx, oc: OcData | null = activeOc(ctx)): World | null {
  const id = oc?.registry.world_id;
  return id ? (ctx.store.worlds[id] ?? null) : null;
}

function savePersona(oc: OcData, args: Record<string, unknown>, ctx: Ctx) {
  const fields = (args.args ?? {}) as Record<string, unknown>;
  const name = typeof fields.oc_name === "string" ? fields.oc_name.trim() : oc.persona.oc_name;
  const taken = Object.values(ctx.store.ocs).some((o) => o !== oc && o.registry.display_name === name);
  if (taken) throw D.refuse.duplicateName;
  for (const k of PERSONA_KEYS) if (typeof fields[k] === "string") oc.persona[k] = fields[k] as string;
  oc.persona.oc_name = name;
  oc.registry.display_name = name;
  const world = worldOf(ctx, oc);
  if (world) {
    if (typeof fields.world_type === "string") world.world_type = fields.world_type;
    if (typeof fields.world_description === "string") world.world_description = fields.world_description;
    if (typeof fields.shared_setting === "string") world.shared_setting = fields.shared_setting;
  }
  return null;
}

export const ocCommands: Table = {
  list_ocs: (_a, ctx) => Object.values(ctx.store.ocs).map((o) => o.registry),
  // The world's type and description stand for the OC's own, as in the desktop program.
  get_oc_persona: (_a, ctx) => {
    const oc = activeOc(ctx);
    const world = worldOf(ctx);
    if (!oc) return null;
    return world ? { ...oc.persona, world_type: world.world_type, world_description: world.world_description } : oc.persona;
  },
  switch_active_oc: (args, ctx) => {
    activate(ctx, text(args, "ocId"));
    return null;
  },
  focus_main_chat: (args, ctx) => {
    if (typeof args.ocId === "string") activate(ctx, args.ocId);
    ctx.emit("focus-chat-request", null);
    return null;
  },
  delete_oc: (args, ctx) => {
    deleteOc(ctx, text(args, "ocId"));
    return null;
  },
  create_oc: (args, ctx) => {
    const name = text(args, "ocName").trim();
    if (Object.values(ctx.store.ocs).some((o) => o.registry.display_name === name)) throw D.refuse.duplicateName;
    let worldId = typeof args.worldId === "string" ? args.worldId : null;
    if (worldId !== null && !ctx.store.worlds[worldId]) throw fill(D.refuse.worldMissing, worldId);
    const now = ctx.now();
    const id = `oc-${now.toString(36)}-${Object.keys(ctx.store.ocs).length + 1}`;
    if (worldId === null) {
      worldId = `world-${id}`;
      // A new OC's world is named after it, like the sample worlds.
      const suffix = D.data.firstWorld.slice(D.data.firstOc.length);
      ctx.store.worlds[worldId] = { world_id: worldId, name: name + suffix, world_type: D.newPersona.world_type, world_description: "", shared_setting: "" };
    }
    ctx.store.ocs[id] = newOc(id, name, worldId, now, {
      core_personality: typeof args.corePersonality === "string" ? args.corePersonality : "",
      background_story: typeof args.backgroundStory === "string" ? args.backgroundStory : "",
      speaking_style: typeof args.speakingStyle === "string" ? args.speakingStyle : "",
    });
    ctx.store.ocs[id].meta.ai_enabled = "true";
    if (!ctx.store.activeOcId) ctx.store.activeOcId = id;
    return id;
  },
  save_oc_persona: (args, ctx) => savePersona(needOc(ctx), args, ctx),
  // The OC named (she must exist, active or not: the creation form saves a new
  // OC before it makes her active), else the active one.
  update_current_oc: (args, ctx) => {
    const named = optText(args, "ocId");
    return savePersona(named === null ? needOc(ctx) : ocById(ctx, named), args, ctx);
  },
  get_relationship_info: (_a, ctx) => {
    needOc(ctx);
    return { days: 42, bond_label: D.reply.bondLabel, onboarding_done: true };
  },
  get_world_of_active_oc: (_a, ctx) => worldOf(ctx),
  list_worlds: (_a, ctx) => Object.values(ctx.store.worlds),
  rename_world: (args, ctx) => {
    const name = text(args, "name").trim();
    if (!name) throw D.refuse.worldNameEmpty;
    const w = ctx.store.worlds[text(args, "worldId")];
    if (!w) throw fill(D.refuse.worldMissing, args.worldId);
    w.name = name;
    return null;
  },
  set_oc_world: (args, ctx) => {
    const oc = ocById(ctx, text(args, "ocId"));
    const worldId = text(args, "worldId");
    if (!ctx.store.worlds[worldId]) throw fill(D.refuse.worldMissing, worldId);
    oc.registry.world_id = worldId;
    return null;
  },
  load_oc_draft: (_a, ctx) => ctx.store.globalMeta.oc_create_draft ?? null,
  save_oc_draft: (args, ctx) => {
    ctx.store.globalMeta.oc_create_draft = text(args, "json");
    return null;
  },
  clear_oc_draft: (_a, ctx) => {
    delete ctx.store.globalMeta.oc_create_draft;
    return null;
  },
  generate_oc_chat_profile: (_a, ctx) => {
    const oc = needOc(ctx);
    return {
      example_dialogue: JSON.stringify(EXAMPLE_DIALOGUE(oc.persona.oc_name)),
      emotion_profile: JSON.stringify({ decay_a: 1, decay_t: 1, decay_v: 1 }),
    };
  },
  save_oc_chat_profile: (args, ctx) => {
    const oc = needOc(ctx);
    // An empty text keeps what is stored.
    if (typeof args.exampleDialogue === "string" && args.exampleDialogue !== "") oc.persona.example_dialogue = args.exampleDialogue;
    if (typeof args.emotionProfile === "string" && args.emotionProfile !== "") oc.persona.emotion_profile = args.emotionProfile;
    return null;
  },
  get_memories_cmd: (_a, ctx) => [...(activeOc(ctx)?.memories ?? [])].sort((a, b) => b.importance_score - a.importance_score || b.id - a.id),
  delete_memory_cmd: (args, ctx) => {
    const oc = needOc(ctx);
    oc.memories = oc.memories.filter((m) => m.id !== args.id);
    return null;
  },
  save_memory_cmd: (args, ctx) => {
    const oc = needOc(ctx);
    const content = text(args, "content").trim();
    if (!content || oc.memories.some((m) => m.memory_content === content)) return null;
    oc.memories.push({
      id: oc.seq.memory++,
      memory_content: content,
      tags: typeof args.tags === "string" ? args.tags : "",
      importance_score: typeof args.importance === "number" ? args.importance : 5,
      created_at: utc(ctx.now()),
      source_group_id: null,
      source_speaker: null,
    });
    return null;
  },
  get_memory_embedding_coverage: (_a, ctx) => ({ embedded: 0, total: activeOc(ctx)?.memories.length ?? 0 }),
  get_random_quip: () => null,
};

