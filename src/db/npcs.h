// Readers of an OC's people: its NPC profiles with their relation state, the
// relations between its NPCs, and the people mentioned but not yet made NPCs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"

namespace mirelo {

// One NPC of an OC with the OC's relation to it (affinity 50, tension 0 and an
// empty last event when no relation row exists).
struct NpcProfileView {
  std::string id;
  std::string npc_name;
  std::string personality;
  std::string role;
  std::string world_context;
  int32_t affinity = 50;
  int32_t tension = 0;
  std::string last_event;
  bool active = true;

  bool operator==(const NpcProfileView&) const = default;
  static constexpr auto json = json_record(
      "NpcProfileView", json_field("id", &NpcProfileView::id), json_field("npc_name", &NpcProfileView::npc_name),
      json_field("personality", &NpcProfileView::personality), json_field("role", &NpcProfileView::role),
      json_field("world_context", &NpcProfileView::world_context), json_field("affinity", &NpcProfileView::affinity),
      json_field("tension", &NpcProfileView::tension), json_field("last_event", &NpcProfileView::last_event),
      json_field("active", &NpcProfileView::active));
};

struct NpcNpcRelView {
  int64_t id = 0;
  std::string npc_a_name;
  std::string npc_b_name;
  std::string npc_a_id;
  std::string npc_b_id;
  std::string relation;

  bool operator==(const NpcNpcRelView&) const = default;
  static constexpr auto json = json_record(
      "NpcNpcRelView", json_field("id", &NpcNpcRelView::id), json_field("npc_a_name", &NpcNpcRelView::npc_a_name),
      json_field("npc_b_name", &NpcNpcRelView::npc_b_name), json_field("npc_a_id", &NpcNpcRelView::npc_a_id),
      json_field("npc_b_id", &NpcNpcRelView::npc_b_id), json_field("relation", &NpcNpcRelView::relation));
};

struct PendingNpcView {
  int64_t id = 0;
  std::string descriptor;
  int32_t appearance_count = 0;

  bool operator==(const PendingNpcView&) const = default;
  static constexpr auto json =
      json_record("PendingNpcView", json_field("id", &PendingNpcView::id),
                  json_field("descriptor", &PendingNpcView::descriptor),
                  json_field("appearance_count", &PendingNpcView::appearance_count));
};

// At most 8 of the OC's active NPCs, most recently seen first (never seen last).
std::expected<std::vector<NpcProfileView>, std::string> list_recent_active_npcs(const std::filesystem::path& db,
                                                                                 std::string_view oc_id);

// Every relation between two of the OC's NPCs whose profiles both exist (inactive
// ones included), in the database's order.
std::expected<std::vector<NpcNpcRelView>, std::string> list_npc_npc_rels(const std::filesystem::path& db,
                                                                          std::string_view oc_id);

// The OC's people that are neither promoted nor dismissed, most mentioned first.
std::expected<std::vector<PendingNpcView>, std::string> list_pending_npcs(const std::filesystem::path& db,
                                                                          std::string_view oc_id);

}  // namespace mirelo
