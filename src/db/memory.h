// An OC's long-term memories (`long_term_memory`): one sentence about the user,
// comma-separated keywords, an importance from 1 to 10 and, once embedded, a
// vector.  Every function opens its own connection.  The writers here (and
// set_memory_embedding) also keep the recall cache of db/memory_cache.h in step.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"
#include "db/connection.h"

namespace mirelo {

struct MemoryItem {
  std::int64_t id = 0;
  std::string memory_content;
  std::string tags;  // NULL reads as ""
  std::int32_t importance_score = 5;
  std::string created_at;  // UTC, as stored
  std::optional<std::string> source_group_id;
  std::optional<std::string> source_speaker;

  bool operator==(const MemoryItem&) const = default;

  static constexpr auto json = json_record(
      "MemoryItem", json_field("id", &MemoryItem::id), json_field("memory_content", &MemoryItem::memory_content),
      json_field("tags", &MemoryItem::tags), json_field("importance_score", &MemoryItem::importance_score),
      json_field("created_at", &MemoryItem::created_at),
      json_field("source_group_id", &MemoryItem::source_group_id),
      json_field("source_speaker", &MemoryItem::source_speaker));
};

// The columns every MemoryItem query selects, in MemoryItem order.
inline constexpr std::string_view kMemoryItemColumns =
    "id, memory_content, tags, importance_score, created_at, source_group_id, source_speaker";

// Where the seven MemoryItem columns sit in a result row.
struct MemoryItemColumns {
  int id = 0, memory_content = 1, tags = 2, importance_score = 3, created_at = 4, source_group_id = 5,
      source_speaker = 6;
};

// One row as a MemoryItem.  A NULL content, importance or time, a value of
// another storage class, an importance outside 32 bits or text that is not
// UTF-8 is a row error.
std::expected<MemoryItem, std::string> read_memory_item(const Statement& stmt, const MemoryItemColumns& cols = {});

struct EmbeddedMemory {
  MemoryItem item;
  std::string embedding;  // the stored BLOB, unconverted
};

struct MemoryCoverage {
  std::int64_t embedded = 0;
  std::int64_t total = 0;
};

inline constexpr std::int32_t kDefaultImportance = 5;

// Importance clamped to 1..10.  An exact copy of a stored text (same OC) only
// raises the stored importance and prints the exact-duplicate line; a text of 4
// or more characters that contains a stored text or is contained in one is
// skipped with the fuzzy-duplicate line (a failing containment check inserts).
// The new row's id, or none for a duplicate.  Nothing is written, and the
// error is kOcGoneError (db/oc_registry.h), once the registry lacks the OC.
std::expected<std::optional<std::int64_t>, std::string> save_memory(const std::filesystem::path& db,
                                                                    std::string_view oc_id,
                                                                    std::string_view content, std::string_view tags,
                                                                    std::int32_t importance);

// The same rules for a memory born in a group chat; silent on duplicates.
// Nothing is written, and the error is "Query returned no rows", once no group
// has the id.
std::expected<std::optional<std::int64_t>, std::string> save_group_memory(
    const std::filesystem::path& db, std::string_view oc_id, std::string_view content, std::string_view tags,
    std::int32_t importance, std::string_view group_id, std::string_view speaker);

// Every memory of the OC (or the first `limit`), most important first, then newest.
std::expected<std::vector<MemoryItem>, std::string> list_memories(const std::filesystem::path& db,
                                                                  std::string_view oc_id,
                                                                  std::optional<std::int64_t> limit = std::nullopt);

std::expected<MemoryCoverage, std::string> count_memory_embeddings(const std::filesystem::path& db,
                                                                   std::string_view oc_id);

// Every memory of the OC that has an embedding, with its bytes, in no set order.
// A non-BLOB embedding is a row error.
std::expected<std::vector<EmbeddedMemory>, std::string> load_embedded_memories(const std::filesystem::path& db,
                                                                               std::string_view oc_id);

// Memories whose tags contain any keyword as plain text ("%", "_" and "\" in a
// keyword match themselves; ASCII letters without case), most important first,
// then newest, at most `limit`.  No keywords: an empty list, no database access.
std::expected<std::vector<MemoryItem>, std::string> query_memories_by_tags(const std::filesystem::path& db,
                                                                           std::string_view oc_id,
                                                                           const std::vector<std::string>& keywords,
                                                                           std::int64_t limit);

// The tag matches, topped up with the OC's most important other memories, at
// most `limit`.  No keywords: the `limit` most important memories.
std::expected<std::vector<MemoryItem>, std::string> recall_memories_two_round(
    const std::filesystem::path& db, std::string_view oc_id, const std::vector<std::string>& keywords,
    std::int64_t limit);

// "\" → "\\", then "%" → "\%", then "_" → "\_": a LIKE pattern piece with ESCAPE '\'.
std::string like_escape(std::string_view text);

// Deletes the OC's memory and takes its id out of the OC's scenes (a scene left
// with fewer than 2 members goes) in one transaction.  An unknown id, or one of
// another OC, deletes no memory and is no error.
std::expected<void, std::string> delete_memory_with_scenes(const std::filesystem::path& db, std::string_view oc_id,
                                                           std::int64_t memory_id);

}  // namespace mirelo
