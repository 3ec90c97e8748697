// How NPCs come into being without the user's hand and how many stay active: the
// default NPC made when no generated profile can be had, the active limit with
// the removal of deactivated NPCs' graph pictures, and the two shapes the model
// answers with for a generated profile and for relations between NPCs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"

namespace mirelo {

class Connection;

inline constexpr std::string_view kNpcModeKey = "npc_generation_mode";
inline constexpr std::string_view kDefaultNpcMode = "semi-auto";

// A generated profile of a new NPC.
struct NpcGen {
  std::string personality;
  std::optional<std::string> world_context;
  std::string role;

  bool operator==(const NpcGen&) const = default;
  static constexpr auto json =
      json_record("NpcGen", json_field("personality", &NpcGen::personality),
                  json_field("world_context", &NpcGen::world_context), json_field("role", &NpcGen::role));
};

// One relation inferred between two NPCs met in the same event.
struct RelInfer {
  std::string npc_a;
  std::string npc_b;
  std::string relation;

  bool operator==(const RelInfer&) const = default;
  static constexpr auto json =
      json_record("RelInfer", json_field("npc_a", &RelInfer::npc_a), json_field("npc_b", &RelInfer::npc_b),
                  json_field("relation", &RelInfer::relation));
};

// Removes the relationship-graph pictures of deactivated NPCs from the folder of
// the database file (nothing when the path has no folder).  A failure writes
// "[{tag}] 删除关系链图片失败 {file}: {error}" and the next file is tried.
void remove_npc_images(const std::filesystem::path& db, const std::vector<std::string>& files, std::string_view tag);

// Deactivates the OC's NPCs above `limit` and removes their pictures; failures
// only write "[npc]" lines.
void enforce_npc_limit(const std::filesystem::path& db, std::string_view oc_id, uint32_t limit);
// The same on a connection (or inside a transaction) the caller holds, with the
// writes that made a new NPC: gives the pictures to remove (remove_npc_images)
// once those writes are committed.
std::vector<std::string> enforce_npc_limit(Connection& conn, std::string_view oc_id, uint32_t limit);

// An NPC with placeholder texts for a person named in an offline event, with its
// relation state (last event = the summary) and one memory, then the limit, all
// in one transaction that first looks the OC up.  A name with an AI phrase makes
// nothing.  An OC no longer registered gets nothing and gives kOcGoneError; a
// failed profile insert stops there and is the error; any other failure is
// ignored.
std::expected<void, std::string> create_default_npc(const std::filesystem::path& db, std::string_view oc_id,
                                                    std::string_view name, std::string_view event_summary,
                                                    std::string_view event_type);

}  // namespace mirelo
