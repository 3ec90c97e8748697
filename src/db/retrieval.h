// Memory recall for a chat turn: three routes (embedding similarity, the
// full-text index, tag keywords) ranked and fused by reciprocal rank with a
// small importance bonus.  Each route may fail or be skipped on its own; when
// none finds anything the OC's most important memories stand in.
//
// The routes read the OC's memories from the recall cache (db/memory_cache.h)
// when it can serve them, else straight from the database; both give the same
// lists (similarities may differ in the last bits of rounding).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async.h"
#include "db/memory.h"
#include "embedding/client.h"

namespace mirelo {

inline constexpr std::size_t kRouteSize = 8;
inline constexpr double kFusionConstant = 60.0;
inline constexpr float kImportanceBonus = 0.003f;

// Texts → one vector per text, or an error text: embed_texts in the product.
using QueryEmbedder = std::function<std::expected<std::vector<Embedding>, std::string>(
    const std::filesystem::path& db, const std::vector<std::string>& texts)>;

struct RecallOptions {
  QueryEmbedder embed;  // empty: embed_texts
  SteadyClock::duration embed_timeout = std::chrono::seconds(2);
};

// At most `limit` memories, best first.  Never fails: a route that fails costs
// only that route (with its log line).  The embedding request runs as a task
// raced against the time-out; when it loses it is left to finish unheard.
std::vector<MemoryItem> recall_three_routes(Runtime& runtime, const std::filesystem::path& db,
                                            std::string_view oc_id, std::string_view query, std::size_t limit,
                                            const RecallOptions& options = {});

// The vector route for a query vector: the 8 most similar embedded memories
// (cosine over the shorter length; highest first, ties and not-a-number values
// by smaller id, a not-a-number similarity below every number).  None when the
// memories could not be read (logged).
std::optional<std::vector<MemoryItem>> recall_by_vector(const std::filesystem::path& db, std::string_view oc_id,
                                                        const Embedding& query);

// One FTS5 phrase: the prepared text with its double quotes doubled, in double
// quotes.  None for a text that is empty after trimming white space.
std::optional<std::string> fts_match_query(std::string_view text);

// The 8 best full-text matches by bm25 (ties by smaller id).  None when the
// route is skipped or failed (logged).
std::optional<std::vector<MemoryItem>> recall_fts(const std::filesystem::path& db, std::string_view oc_id,
                                                  std::string_view query);

// The 8 most important, then newest, memories whose tags hold a keyword of the
// query (ties by smaller id).  Empty on any error, silently.
std::vector<MemoryItem> recall_by_tags(const std::filesystem::path& db, std::string_view oc_id,
                                       std::string_view query);

// The same three routes read straight from the database, never from the cache.
std::optional<std::vector<MemoryItem>> recall_by_vector_uncached(const std::filesystem::path& db,
                                                                 std::string_view oc_id, const Embedding& query);
std::optional<std::vector<MemoryItem>> recall_fts_uncached(const std::filesystem::path& db, std::string_view oc_id,
                                                           std::string_view query);
std::vector<MemoryItem> recall_by_tags_uncached(const std::filesystem::path& db, std::string_view oc_id,
                                                std::string_view query);

// recall_memories_two_round (db/memory.h), answered from the recall cache when it
// serves the OC: the same list and log lines.  Never fails (an error reads as
// no memories).
std::vector<MemoryItem> recall_two_round(const std::filesystem::path& db, std::string_view oc_id,
                                         const std::vector<std::string>& keywords, std::size_t limit);

struct FusedMemory {
  MemoryItem item;
  double score = 0.0;
};

// Reciprocal rank fusion: 1/(60 + position) summed per memory over the lists
// (the first item seen for an id is kept); highest score first, ties by smaller id.
std::vector<FusedMemory> fuse_rrf(const std::vector<const std::vector<MemoryItem>*>& lists);

// Orders by the score rounded to float plus 0.003 per importance point (highest
// first, equal keys by smaller id) and keeps the first `limit`.
std::vector<MemoryItem> finish_fused_recall(const std::vector<FusedMemory>& fused, std::size_t limit);

}  // namespace mirelo
