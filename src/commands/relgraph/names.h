// Finding the people of a world by name, for the two imports of relations:
// names of the world's OCs, of their active NPCs and of its light nodes, and a
// new light node for a name that none of them carries.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/connection.h"

namespace mirelo {

// Hashes std::string and std::string_view alike, so lookups need no copy.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// Name to id.  Names compare byte for byte; of two nodes with one name the one
// listed later holds it.
struct RelNameMaps {
  NameMap oc;     // the world's OCs, registry order
  NameMap npc;    // their active NPCs, each OC's most recently seen first
  NameMap light;  // the world's light nodes, oldest first
};

// Each list through its own database call.
std::expected<RelNameMaps, std::string> load_rel_name_maps(const std::filesystem::path& db, std::string_view world_id);

struct ResolvedNode {
  std::string_view kind;  // kRelKindOc, kRelKindNpc or kRelKindLight
  std::string id;
  bool created = false;  // a new light node
};

// Trims the name of white space and looks the result up among the OCs, then
// the NPCs, then the light nodes.  Without a hit, inserts a light node of the
// world through `light_insert` (prepared on the caller's connection, inside its
// transaction) named by the first 30 characters of the trimmed name, or
// "未命名角色" when it is empty; the node enters the light-node map under that
// stored name and under the trimmed name, so every later mention finds it.
std::expected<ResolvedNode, std::string> resolve_or_create_node_by_name(Statement& light_insert,
                                                                        std::string_view world_id,
                                                                        std::string_view name, RelNameMaps& maps);

}  // namespace mirelo
