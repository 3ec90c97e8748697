// The contacts tab's ordering: OCs and NPCs sorted by pinyin and grouped by world.
import type { OcRegistryEntry } from "../hooks/useOcRegistry";
import type { World } from "../hooks/useWorlds";
import type { NpcProfile } from "../oc/npc/npcLogic";

export const NO_WORLD = "__no_world__";

const pinyin = new Intl.Collator("zh-Hans-CN-u-co-pinyin");

/** An active NPC of any OC, with its OC and the OC's world. */
export interface NpcContact extends NpcProfile {
  world_context: string;
  oc_id: string;
  oc_name: string;
  world_id: string | null;
  world_name: string | null;
}

export interface OcGroup {
  key: string;
  name: string;
  /** Set for a listed world (its name can be changed). */
  world: World | null;
  ocs: OcRegistryEntry[];
}

/** OCs by display name in pinyin order, grouped by world in the order each world first occurs. */
export function groupOcs(ocs: OcRegistryEntry[], worlds: World[], noWorld: string): OcGroup[] {
  const sorted = [...ocs].sort((a, b) => pinyin.compare(a.display_name, b.display_name));
  const groups = new Map<string, OcGroup>();
  for (const oc of sorted) {
    const key = oc.world_id ?? NO_WORLD;
    let group = groups.get(key);
    if (!group) {
      const world = worlds.find((w) => w.world_id === oc.world_id) ?? null;
      group = { key, name: world?.name ?? noWorld, world, ocs: [] };
      groups.set(key, group);
    }
    group.ocs.push(oc);
  }
  return [...groups.values()];
}

export interface NpcGroup {
  key: string;
  name: string;
  /** The NPCs belong to two or more OCs: each row names its OC. */
  mixedOcs: boolean;
  npcs: NpcContact[];
}

/** NPCs grouped by world: groups by world name in pinyin order (ties by key), rows by name. */
export function groupNpcs(npcs: NpcContact[], noWorld: string): NpcGroup[] {
  const groups = new Map<string, NpcGroup>();
  for (const n of npcs) {
    const key = n.world_id ?? NO_WORLD;
    let group = groups.get(key);
    if (!group) {
      group = { key, name: n.world_id ? n.world_name ?? noWorld : noWorld, mixedOcs: false, npcs: [] };
      groups.set(key, group);
    }
    group.npcs.push(n);
  }
  const list = [...groups.values()];
  for (const g of list) {
    g.npcs.sort((a, b) => pinyin.compare(a.npc_name, b.npc_name));
    g.mixedOcs = new Set(g.npcs.map((n) => n.oc_id)).size >= 2;
  }
  return list.sort((a, b) => pinyin.compare(a.name, b.name) || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

/** An NPC row's second line: the role ("NPC" when missing), after its OC's name in a mixed group. */
export function npcSecondLine(n: NpcContact, mixedOcs: boolean, dot: string, fallbackRole: string): string {
  const role = n.role.trim() || fallbackRole;
  return mixedOcs ? `${n.oc_name}${dot}${role}` : role;
}
