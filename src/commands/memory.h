// The memory and quip commands.  Each works on the active OC; none takes an OC
// id.  Database errors answer with their text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_value.h"

namespace mirelo {

// save_memory with the content as given, tags "" and importance 5 when absent;
// null for an insert and for a duplicate alike.  No embedding is started: the
// start-up back-fill reaches the memory later.
std::expected<Json, std::string> save_memory_cmd(const std::filesystem::path& db, std::string_view content,
                                                 const std::optional<std::string>& tags,
                                                 std::optional<std::int32_t> importance);

// Every memory of the active OC, most important first, then newest.
std::expected<Json, std::string> get_memories_cmd(const std::filesystem::path& db);

// Deletes the memory with its places in the OC's scenes; null, also for an
// unknown id or one of another OC (which is left alone).
std::expected<Json, std::string> delete_memory_cmd(const std::filesystem::path& db, std::int64_t id);

// {"embedded": memories with a vector, "total": all memories}.
std::expected<Json, std::string> get_memory_embedding_coverage(const std::filesystem::path& db);

// A quip for the scene in the coarse form of `mood` (a fine or coarse mood id;
// any other text counts as "neutral"), recorded as shown; null when none may be
// shown now.
std::expected<Json, std::string> get_random_quip(const std::filesystem::path& db, std::string_view scene_tag,
                                                 std::string_view mood);

}  // namespace mirelo
