// Deletes, once per start, the per-OC rows whose OC is no longer registered.
// Foreign keys are not enforced, so deleting an OC can leave such rows behind.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirelo {

// Every table with a `user_id` column that holds an OC id, in sweep order.
inline constexpr std::array<std::string_view, 20> kOrphanSweepTables = {
    "chat_history",  "long_term_memory", "memory_scenes",   "emotion_state", "quip_pool",
    "quip_history",  "offline_events",   "npc_profiles",    "npc_rel_state", "npc_memories",
    "npc_pending",   "npc_npc_rel",      "event_graph",     "moments",       "moment_comments",
    "oc_personas",   "message_queue",    "oc_events",       "oc_histories",  "oc_custom_fields",
};

// The number of rows deleted over all tables.  Rows with a NULL user_id stay.
// While `oc_registry` is empty nothing is deleted (every row would count as an
// orphan, which on a registry that failed to fill would wipe the user's data);
// a log line says so.  Each table's DELETE commits on its own; the first failing
// one ends the sweep with "清扫 {table} 孤儿行失败: {error}", leaving the
// tables before it swept.
std::expected<int64_t, std::string> sweep_orphan_rows(const std::filesystem::path& db);

}  // namespace mirelo
