import { describe, expect, it } from "vitest";
import type { OcRegistryEntry } from "../hooks/useOcRegistry";
import type { World } from "../hooks/useWorlds";
import { T } from "../texts";
import { groupNpcs, groupOcs, NO_WORLD, npcSecondLine, type NpcContact } from "./contacts";

const C = T.contacts;
const oc = (display_name: string, world_id: string | null): OcRegistryEntry => ({ oc_id: `id-${display_name}`, display_name, world_id });
const world = (world_id: string, name: string): World => ({ world_id, name, shared_setting: "" });
const npc = (npc_name: string, over: Partial<NpcContact> = {}): NpcContact => ({
  id: `npc-${npc_name}`, npc_name, personality: "", role: "同桌", world_context: "", affinity: 50, tension: 0, last_event: "", active: true,
  oc_id: "oc-a", oc_name: "小满", world_id: null, world_name: null, ...over,
});

const shape = (groups: { name: string; ocs?: OcRegistryEntry[]; npcs?: NpcContact[] }[]) =>
  groups.map((g) => [g.name, ...(g.ocs ?? []).map((o) => o.display_name), ...(g.npcs ?? []).map((n) => n.npc_name)]);

describe("groupOcs", () => {
  const worlds = [world("w-a", "世界A")];

  it("forms the groups by world in the order of the pinyin-sorted names", () => {
    const groups = groupOcs([oc("张三", "w-a"), oc("李四", null), oc("阿五", "w-a")], worlds, C.noWorld);
    expect(shape(groups)).toEqual([["世界A", "阿五", "张三"], ["未分类", "李四"]]);
    expect(groups.map((g) => [g.key, g.world?.world_id ?? null])).toEqual([["w-a", "w-a"], [NO_WORLD, null]]);
  });

  it.each([
    ["one world", [oc("张三", "w-a"), oc("阿五", "w-a")]],
    ["no world", [oc("张三", null), oc("阿五", null)]],
  ])("keeps all OCs of %s in one group", (_, ocs) => {
    const groups = groupOcs(ocs, worlds, C.noWorld);
    expect(groups).toHaveLength(1);
    expect(groups[0].ocs.map((o) => o.display_name)).toEqual(["阿五", "张三"]);
  });
});

describe("groupNpcs", () => {
  it("sorts groups by world name and rows by name, both in pinyin order", () => {
    const groups = groupNpcs(
      [
        npc("周末", { world_id: "w-z", world_name: "众神之地" }),
        npc("白露", { world_id: null }),
        npc("阿杰", { world_id: "w-z", world_name: "众神之地" }),
        npc("陈默", { world_id: "w-b", world_name: "白塔" }),
      ],
      C.noWorld,
    );
    expect(shape(groups)).toEqual([["白塔", "陈默"], ["未分类", "白露"], ["众神之地", "阿杰", "周末"]]);
  });

  it("breaks a tie of world names by key", () => {
    const groups = groupNpcs([npc("甲", { world_id: "w-2", world_name: "同名" }), npc("乙", { world_id: "w-1", world_name: "同名" })], C.noWorld);
    expect(groups.map((g) => g.key)).toEqual(["w-1", "w-2"]);
  });

  it("names each row's OC only in a group of two or more OCs; a missing role reads NPC", () => {
    const [mixed] = groupNpcs([npc("阿杰"), npc("白露", { oc_id: "oc-b", oc_name: "李四", role: " " })], C.noWorld);
    const [single] = groupNpcs([npc("阿杰"), npc("白露", { role: "" })], C.noWorld);
    expect(mixed.mixedOcs).toBe(true);
    expect(single.mixedOcs).toBe(false);
    expect(mixed.npcs.map((n) => npcSecondLine(n, mixed.mixedOcs, C.dot, C.npc))).toEqual(["小满·同桌", "李四·NPC"]);
    expect(single.npcs.map((n) => npcSecondLine(n, single.mixedOcs, C.dot, C.npc))).toEqual(["同桌", "NPC"]);
  });
});
