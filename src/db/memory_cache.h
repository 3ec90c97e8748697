// Each recalled OC's memories held in memory, so that the recall of every chat
// turn does not read every vector from the database.
//
// Filled by the first recall of an OC; from then on every writer of
// `long_term_memory` patches it (the store of db/memory.h, set_memory_embedding,
// the OC purge and the orphan sweep, through MemoryWrite) after its change is
// committed.  Writes of one database are serialised here, and a recall first
// waits for the write in flight, so a write committed before a recall starts is
// always in what the recall reads.  Recalls read under a shared lock and may run
// at the same time; a writer patches under an exclusive one.
//
// Only rows the cache can answer for exactly are held: readable rows with an
// embedding that is absent or 1024 finite floats.  An OC with any other row, or
// more memories than the size bound allows, is not cached; its recall reads the
// database (read_cached_memories answers false).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/memory.h"

namespace mirelo {

// The size bound of one database's cache: vectors (4 KiB each) plus texts.
inline constexpr std::size_t kMemoryCacheBytes = std::size_t{512} << 20;

struct CachedMemory {
  MemoryItem item;
  bool tags_null = false;
  std::string tags_folded;        // like_fold of the tags
  std::int64_t vector_row = -1;   // row of OcMemories::vectors, -1 without an embedding
};

struct OcMemories {
  std::vector<CachedMemory> items;                         // in no order
  std::unordered_map<std::int64_t, std::size_t> position;  // id → index in items
  // kEmbeddingDim floats per row, each row divided by its length (a row whose
  // sum of squares is 0 stays all zero).
  std::vector<float> vectors;
  std::vector<std::size_t> vector_item;  // row → index in items

  std::size_t vector_rows() const { return vector_item.size(); }
};

// A text as SQLite's LIKE compares it: up to its first NUL, ASCII letters
// lower-cased (LIKE folds no other letters).
std::string like_fold(std::string_view text);

// Writes `values` divided by their length to `out` (as many floats).  False when
// the cache cannot stand for the plain cosine formula on them: a value that is
// not finite, or a sum of squares that is not finite or so small that the
// formula's float product would lose it.  An all-zero input gives all zeros.
bool normalise_embedding(std::span<const float> values, float* out);

// Calls `read` with the OC's memories under the shared lock, filling the cache
// first when needed.  False, without calling it, when the OC is not cached (see
// above) or filling it failed: the caller then reads the database itself.
bool read_cached_memories(const std::filesystem::path& db, std::string_view oc_id,
                          const std::function<void(const OcMemories&)>& read);

// Drops every cached OC of the database.
void forget_cached_memories(const std::filesystem::path& db);

namespace detail {
struct MemoryCacheDb;
}

// One write to `long_term_memory`, from before its first statement until its
// outcome is known.  Holds the database's write turn for its whole life.  The
// writer reports what it committed; a scope that ends without a report (an
// error after which the outcome is unclear, or a purge) drops what the cache
// holds for the OC, or for every OC when the write named none.
class MemoryWrite {
 public:
  // `oc_id` empty: the write may touch memories of any OC.
  MemoryWrite(const std::filesystem::path& db, std::string_view oc_id);
  ~MemoryWrite();
  MemoryWrite(const MemoryWrite&) = delete;
  MemoryWrite& operator=(const MemoryWrite&) = delete;

  // A new row of the scope's OC, without an embedding.
  void inserted(const MemoryItem& item);
  void importance_set(std::int64_t id, std::int32_t importance);
  // The stored bytes of `embedding` of memory `id`, whatever its OC.
  void embedding_set(std::int64_t id, std::string_view blob);
  void deleted(std::int64_t id);

 private:
  std::shared_ptr<detail::MemoryCacheDb> cache_;
  std::string oc_id_;
  bool reported_ = false;
};

}  // namespace mirelo
