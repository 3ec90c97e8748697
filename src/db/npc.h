// The people of an OC's life other than the user and the other OCs (NPCs): their
// profiles, the OC's relation state with each, the memories they share, the
// people mentioned but not yet made NPCs (pending), and relations between two
// NPCs.  Every function opens its own connection and runs without a transaction
// unless it says otherwise; a writer's second form, on a Connection, runs on one
// the caller holds (so an OC's task can write inside the transaction that looks
// her up).  The rows' times are UTC (CURRENT_TIMESTAMP).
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

// One person of a persona's `npc_relationships` list: three required texts and an
// optional shared experience (absent or null means none); other keys are ignored.
// Read from text, so a key given twice makes the whole list unreadable.
struct SeedNpc {
  std::string name;
  std::string relationship;
  std::string personality;
  std::optional<std::string> shared_experience;

  static constexpr auto json =
      json_record("SeedNpc", json_field("name", &SeedNpc::name), json_field("relationship", &SeedNpc::relationship),
                  json_field("personality", &SeedNpc::personality),
                  json_field("shared_experience", &SeedNpc::shared_experience));
};

// The persona's list as seeds; "[]" and text that does not read as a list of
// seeds give an empty list.
std::vector<SeedNpc> read_seed_npcs(std::string_view npc_relationships);

struct NpcProfile {
  std::string id;
  std::string user_id;
  std::string npc_name;
  std::string personality;
  std::string role;
  std::string world_context;
  bool active = true;

  bool operator==(const NpcProfile&) const = default;
};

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

// An active NPC of any OC with its OC and the OC's world: the keys of
// NpcProfileView, then the OC's.
struct NpcContactView {
  std::string id;
  std::string npc_name;
  std::string personality;
  std::string role;
  std::string world_context;
  int32_t affinity = 50;
  int32_t tension = 0;
  std::string last_event;
  bool active = true;
  std::string oc_id;
  std::string oc_name;  // "" when the OC has no registry row
  std::optional<std::string> world_id;
  std::optional<std::string> world_name;

  bool operator==(const NpcContactView&) const = default;
  static constexpr auto json = json_record(
      "NpcContactView", json_field("id", &NpcContactView::id), json_field("npc_name", &NpcContactView::npc_name),
      json_field("personality", &NpcContactView::personality), json_field("role", &NpcContactView::role),
      json_field("world_context", &NpcContactView::world_context), json_field("affinity", &NpcContactView::affinity),
      json_field("tension", &NpcContactView::tension), json_field("last_event", &NpcContactView::last_event),
      json_field("active", &NpcContactView::active), json_field("oc_id", &NpcContactView::oc_id),
      json_field("oc_name", &NpcContactView::oc_name), json_field("world_id", &NpcContactView::world_id),
      json_field("world_name", &NpcContactView::world_name));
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

inline constexpr std::string_view kNpcMaxActiveKey = "npc_max_active";
inline constexpr uint32_t kDefaultNpcMaxActive = 12;

// ---- Names

// ASCII punctuation and the CJK quotes and marks that wrap or end a name in model
// text (、。「」『』！，：；？‘’“”).  Brackets such as 《》（）【】 are not among them.
bool is_name_punct(char32_t c);

// White space trimmed, then leading and trailing name punctuation stripped (up to
// the first character that is not such punctuation at each end), then white space
// trimmed again.  Every lookup of an NPC by name goes through this.
std::string normalize_npc_name(std::string_view name);

// ---- Profiles, relation state, memories

// The OC's NPC (active or not) stored under the normalised name; none for a name
// that normalises to nothing (without touching the database) or without a row.
std::expected<std::optional<NpcProfile>, std::string> find_npc_by_name(const std::filesystem::path& db,
                                                                       std::string_view oc_id,
                                                                       std::string_view name);

// True when the OC has an NPC with that id, active or not.
std::expected<bool, std::string> npc_exists_for_oc(const std::filesystem::path& db, std::string_view oc_id,
                                                   std::string_view npc_id);

// INSERT OR IGNORE of the first six fields with last_seen_at now; an existing id
// leaves the table unchanged.
std::expected<void, std::string> insert_npc_profile(const std::filesystem::path& db, const NpcProfile& p);
std::expected<void, std::string> insert_npc_profile(Connection& conn, const NpcProfile& p);

std::expected<void, std::string> touch_npc_last_seen(const std::filesystem::path& db, std::string_view npc_id);
std::expected<void, std::string> touch_npc_last_seen(Connection& conn, std::string_view npc_id);

// Adds the deltas to the relation state (a first row starts from 50 and 0), both
// scores clamped to 0..100, and replaces the last event and its time.
std::expected<void, std::string> bump_npc_rel_state(const std::filesystem::path& db, std::string_view oc_id,
                                                    std::string_view npc_id, int32_t affinity_delta,
                                                    int32_t tension_delta, std::string_view event);
std::expected<void, std::string> bump_npc_rel_state(Connection& conn, std::string_view oc_id,
                                                    std::string_view npc_id, int32_t affinity_delta,
                                                    int32_t tension_delta, std::string_view event);

std::expected<void, std::string> insert_npc_memory(const std::filesystem::path& db, std::string_view oc_id,
                                                   std::string_view npc_id, std::string_view summary,
                                                   std::string_view event_type);
std::expected<void, std::string> insert_npc_memory(Connection& conn, std::string_view oc_id, std::string_view npc_id,
                                                   std::string_view summary, std::string_view event_type);

// At most 8 of the OC's active NPCs, most recently seen first (never seen last).
std::expected<std::vector<NpcProfileView>, std::string> list_recent_active_npcs(const std::filesystem::path& db,
                                                                                 std::string_view oc_id);

// Every NPC of the OC: active ones first, each group most recently seen first.
std::expected<std::vector<NpcProfileView>, std::string> list_oc_npcs(Connection& conn, std::string_view oc_id);
std::expected<std::vector<NpcProfileView>, std::string> list_oc_npcs(const std::filesystem::path& db,
                                                                      std::string_view oc_id);

// Every active NPC of every OC, most recently seen first.
std::expected<std::vector<NpcContactView>, std::string> list_npc_contacts_all(const std::filesystem::path& db);

// The whole text as an optional "+" and decimal digits (no overflow), clamped to
// 4..20; anything else gives 12.
uint32_t parse_npc_max_active(std::string_view text);

// The OC's active limit: 12 when unset; a failed read is the error.
std::expected<uint32_t, std::string> get_npc_max_active(const std::filesystem::path& db, std::string_view oc_id);

// Deactivates the OC's least recently seen active NPCs above `limit` (ties by
// rowid, never-seen first), deleting their relationship-graph style rows, and
// returns the image file names those rows held (at most one per NPC) for the
// caller to delete.  Statement by statement: a failure keeps what was done.
std::expected<std::vector<std::string>, std::string> deactivate_excess_npcs(const std::filesystem::path& db,
                                                                            std::string_view oc_id, uint32_t limit);
std::expected<std::vector<std::string>, std::string> deactivate_excess_npcs(Connection& conn, std::string_view oc_id,
                                                                            uint32_t limit);

// ---- Pending NPCs

// A further mention of a name (already normalised, not empty): counts up the
// first open row of the OC whose descriptor contains the name or is contained in
// it (literal substring tests; ASCII letters case-blind), or inserts a new row.
std::expected<void, std::string> record_pending_npc(const std::filesystem::path& db, std::string_view oc_id,
                                                    std::string_view name, int64_t event_id);
std::expected<void, std::string> record_pending_npc(Connection& conn, std::string_view oc_id, std::string_view name,
                                                    int64_t event_id);

// The OC's open entries, most mentioned first; the promotable ones are those
// mentioned at least twice.
std::expected<std::vector<PendingNpcView>, std::string> list_pending_npcs(const std::filesystem::path& db,
                                                                          std::string_view oc_id);
std::expected<std::vector<PendingNpcView>, std::string> list_promotable_npcs(const std::filesystem::path& db,
                                                                             std::string_view oc_id);

// True when the OC has an entry with that id, whatever its marker.
std::expected<bool, std::string> pending_npc_exists(const std::filesystem::path& db, std::string_view oc_id,
                                                    int64_t pending_id);

// Sets the marker to 'dismissed' whatever it held; no row is no error.
std::expected<void, std::string> mark_pending_dismissed(const std::filesystem::path& db, std::string_view oc_id,
                                                        int64_t pending_id);

// Points an open entry at `npc_id`; false when the entry is not open (or not the
// OC's).  On a connection the caller holds, so it can share a transaction.
std::expected<bool, std::string> mark_pending_promoted(Connection& conn, std::string_view oc_id, int64_t pending_id,
                                                       std::string_view npc_id);

// ---- Relations between two NPCs

// Stores the pair with the smaller id (byte order) first; an existing pair stays
// as it is, relation text included.
std::expected<void, std::string> insert_npc_npc_rel(const std::filesystem::path& db, std::string_view oc_id,
                                                    std::string_view npc_a, std::string_view npc_b,
                                                    std::string_view relation, std::string_view source_event);
std::expected<void, std::string> insert_npc_npc_rel(Connection& conn, std::string_view oc_id, std::string_view npc_a,
                                                    std::string_view npc_b, std::string_view relation,
                                                    std::string_view source_event);
std::expected<void, std::string> update_npc_npc_rel(const std::filesystem::path& db, std::string_view oc_id,
                                                    int64_t rel_id, std::string_view relation);
std::expected<void, std::string> delete_npc_npc_rel(const std::filesystem::path& db, std::string_view oc_id,
                                                    int64_t rel_id);

// Every relation between two of the OC's NPCs whose profiles both exist (inactive
// ones included), in the database's order.
std::expected<std::vector<NpcNpcRelView>, std::string> list_npc_npc_rels(const std::filesystem::path& db,
                                                                          std::string_view oc_id);

}  // namespace mirelo
