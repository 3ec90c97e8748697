// NPCs of the active OC, their relations, the NPC mode and the two line readers.
import { type Table, activeOc, needOc, text } from "../ctx";
import { parseNpcLines, parseScheduleLines } from "../rules";
import { D } from "../texts";

export const npcCommands: Table = {
  get_npc_profiles: (_a, ctx) => activeOc(ctx)?.npcs ?? [],
  list_npc_contacts: (_a, ctx) =>
    Object.values(ctx.store.ocs).flatMap((oc) =>
      oc.npcs
        .filter((n) => n.active)
        .map((n) => {
          const world = oc.registry.world_id ? ctx.store.worlds[oc.registry.world_id] : undefined;
          return { ...n, oc_id: oc.registry.oc_id, oc_name: oc.registry.display_name, world_id: world?.world_id ?? null, world_name: world?.name ?? null };
        }),
    ),
  get_pending_npcs_cmd: (_a, ctx) => activeOc(ctx)?.pendingNpcs ?? [],
  promote_pending_npc: (args, ctx) => {
    const oc = needOc(ctx);
    const name = text(args, "name").trim();
    if (!name) throw D.refuse.nameEmpty;
    const pending = oc.pendingNpcs.find((p) => p.id === args.pendingId);
    if (!pending) throw D.refuse.pendingMissing;
    oc.pendingNpcs = oc.pendingNpcs.filter((p) => p !== pending);
    const world = oc.registry.world_id ? ctx.store.worlds[oc.registry.world_id] : undefined;
    oc.npcs.push({
      id: `npc-${oc.registry.oc_id}-${oc.seq.npc++}`,
      npc_name: name,
      personality: text(args, "personality"),
      role: text(args, "role"),
      world_context: world?.name ?? "",
      affinity: 50,
      tension: 0,
      last_event: pending.descriptor,
      active: true,
    });
    return null;
  },
  dismiss_pending_npc: (args, ctx) => {
    const oc = needOc(ctx);
    oc.pendingNpcs = oc.pendingNpcs.filter((p) => p.id !== args.pendingId);
    return null;
  },
  get_npc_npc_rels_cmd: (_a, ctx) => activeOc(ctx)?.npcRels ?? [],
  add_npc_npc_rel_cmd: (args, ctx) => {
    const oc = needOc(ctx);
    const a = oc.npcs.find((n) => n.id === args.npcAId);
    const b = oc.npcs.find((n) => n.id === args.npcBId);
    if (!a || !b || a === b) throw D.refuse.npcSelfRelation;
    const exists = oc.npcRels.some((r) => (r.npc_a_id === a.id && r.npc_b_id === b.id) || (r.npc_a_id === b.id && r.npc_b_id === a.id));
    if (!exists) oc.npcRels.push({ id: oc.seq.npcRel++, npc_a_name: a.npc_name, npc_b_name: b.npc_name, npc_a_id: a.id, npc_b_id: b.id, relation: text(args, "relation") });
    return null;
  },
  update_npc_npc_rel_cmd: (args, ctx) => {
    const rel = needOc(ctx).npcRels.find((r) => r.id === args.relId);
    if (rel) rel.relation = text(args, "relation");
    return null;
  },
  delete_npc_npc_rel_cmd: (args, ctx) => {
    const oc = needOc(ctx);
    oc.npcRels = oc.npcRels.filter((r) => r.id !== args.relId);
    return null;
  },
  get_npc_mode: (_a, ctx) => activeOc(ctx)?.meta.npc_mode ?? "semi-auto",
  set_npc_mode: (args, ctx) => {
    needOc(ctx).meta.npc_mode = text(args, "mode");
    return null;
  },
  converge_npc_tracks: () => null,
  parse_schedule_text: (args) => {
    const out: Record<string, { location: string; activity: string }> = {};
    for (const slot of parseScheduleLines(text(args, "text"))) out[slot.time] = { location: "", activity: slot.activity };
    return JSON.stringify(out);
  },
  parse_npc_text: (args) => JSON.stringify(parseNpcLines(text(args, "text"))),
};
