// The base tables, the columns they gained later, and first-run seeding.  Runs at
// every start-up before the numbered migrations; every step is guarded, so it is
// safe on a new, an old and an up-to-date database alike.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace mirelo {

inline constexpr std::string_view kNpcSeedMigratedKey = "npc_seed_migrated";

struct QuipSeed {
  const char* scene_tag;
  const char* mood;
  const char* content;
};

// The 150 built-in quips (10 scene tags × 5 moods × 3 texts) in insertion order.
std::span<const QuipSeed> default_quips();

std::expected<void, std::string> init_schema(const std::filesystem::path& db);

// Inserts the built-in quips for one OC; the first failing insert ends it (rows
// before it stay unless the caller's transaction rolls back).
std::expected<void, std::string> seed_default_quips(Connection& conn, std::string_view oc_id);

std::expected<int64_t, std::string> count_quip_pool(Connection& conn);
std::expected<std::optional<std::string>, std::string> read_npc_seed_flag(Connection& conn);
std::expected<void, std::string> mark_npc_seed_done(Connection& conn);

// Moves the legacy NPC list of the first OC's persona into the NPC tables.  A list
// that is absent, empty or not a valid list moves nothing and is not an error.
std::expected<void, std::string> seed_npcs_from_personas(Connection& conn);

}  // namespace mirelo
