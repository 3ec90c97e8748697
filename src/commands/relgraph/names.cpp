/*
 * Loads a world's names into three maps and resolves names against them. The maps are loaded once
 * per import and then passed to each resolve call, which adds the light nodes it creates, so the
 * maps must live as long as the import.
 */
#include "commands/relgraph/names.h"

#include "base/text.h"
#include "db/npc.h"
#include "db/oc_registry.h"
#include "db/relgraph.h"
#include "db/relgraph_texts.h"

namespace mirelo {

std::expected<RelNameMaps, std::string> load_rel_name_maps(const std::filesystem::path& db, std::string_view world_id) {
  RelNameMaps maps;
  auto registry = list_oc_registry(db);
  if (!registry) return std::unexpected(std::move(registry.error()));
  std::vector<std::string> ocs;
  for (OcRegistryEntry& oc : *registry) {
    if (oc.world_id != world_id) continue;
    // The id is copied here and moved on the next line; the other order would store an emptied id.
    maps.oc.insert_or_assign(std::move(oc.display_name), oc.oc_id);
    ocs.push_back(std::move(oc.oc_id));
  }
  for (const std::string& oc : ocs) {
    auto npcs = list_oc_npcs(db, oc);
    if (!npcs) return std::unexpected(std::move(npcs.error()));
    for (NpcProfileView& npc : *npcs) {
      // The name of an inactive NPC stays out of the map, so it can still resolve to a light node
      // or create one.
      if (npc.active) maps.npc.insert_or_assign(std::move(npc.npc_name), std::move(npc.id));
    }
  }
  auto lights = list_rel_light_nodes(db, world_id);
  if (!lights) return std::unexpected(std::move(lights.error()));
  for (RelLightNode& n : *lights) maps.light.insert_or_assign(std::move(n.name), std::move(n.node_id));
  return maps;
}

std::expected<ResolvedNode, std::string> resolve_or_create_node_by_name(Statement& light_insert,
                                                                        std::string_view world_id,
                                                                        std::string_view name, RelNameMaps& maps) {
  std::string_view key = trim_ws(name);
  for (auto [map, kind] :
       {std::pair{&maps.oc, kRelKindOc}, std::pair{&maps.npc, kRelKindNpc}, std::pair{&maps.light, kRelKindLight}}) {
    if (auto hit = map->find(key); hit != map->end()) return ResolvedNode{kind, hit->second};
  }
  // A name of 35 characters is stored as its first 30, and the map then gets both forms. A blank
  // name is stored as the placeholder and also entered under the empty key, so the next blank name
  // in the same import reuses that node.
  std::string_view stored = key.empty() ? relgraph_text::kUnnamedRole : cut_chars(key, kRelNameChars);
  auto id = insert_rel_light_node(light_insert, world_id, stored);
  if (!id) return std::unexpected(std::move(id.error()));
  maps.light.insert_or_assign(std::string(stored), *id);
  if (key != stored) maps.light.insert_or_assign(std::string(key), *id);
  return ResolvedNode{kRelKindLight, std::move(*id), true};
}

}  // namespace mirelo
