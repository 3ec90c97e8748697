#include "db/memory_cache.h"

#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "db/query.h"
#include "embedding/codec.h"

namespace mirelo {

namespace {

// Below this sum of squares the product of two square roots in the plain
// formula may underflow; such vectors are left to that formula.
constexpr float kMinSumOfSquares = 1e-30f;

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const std::filesystem::path& db) {
  struct stat st {};
  if (::stat(db.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

struct Entry {
  bool usable = false;  // false: the OC is read from the database
  OcMemories data;
  std::size_t bytes = 0;
  std::atomic<std::uint64_t> last_used{0};
};

std::size_t item_bytes(const CachedMemory& m) {
  return sizeof(CachedMemory) + 48 + m.item.memory_content.size() + 2 * m.item.tags.size() +
         m.item.created_at.size();
}

constexpr std::size_t kVectorBytes = kEmbeddingBlobBytes + sizeof(std::size_t);

// Asks the kernel to back the vectors' storage with huge pages where it can:
// filling hundreds of megabytes page by page costs more than reading them.
void allow_huge_pages(std::vector<float>& v) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(v.data()) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(v.data() + v.capacity())) / page * page;
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The stored bytes as floats, then normalised into `out`.
bool normalise_blob(std::string_view blob, float* out) {
  if (blob.size() != kEmbeddingBlobBytes) return false;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, blob.data(), kEmbeddingBlobBytes);
    return normalise_embedding(std::span<const float>(out, kEmbeddingDim), out);
  } else {
    auto values = blob_to_embedding(blob);
    return values && normalise_embedding(*values, out);
  }
}

// Appends a vector row for items[index]; false (nothing kept) for bytes the
// cache cannot hold.
bool add_vector(OcMemories& m, std::size_t index, std::string_view blob) {
  const std::size_t row = m.vector_rows();
  m.vectors.resize((row + 1) * kEmbeddingDim);
  if (!normalise_blob(blob, m.vectors.data() + row * kEmbeddingDim)) {
    m.vectors.resize(row * kEmbeddingDim);
    return false;
  }
  m.vector_item.push_back(index);
  m.items[index].vector_row = static_cast<std::int64_t>(row);
  return true;
}

void remove_vector(OcMemories& m, std::size_t index) {
  const std::int64_t row = m.items[index].vector_row;
  if (row < 0) return;
  const std::size_t last = m.vector_rows() - 1;
  if (static_cast<std::size_t>(row) != last) {
    std::memcpy(m.vectors.data() + row * kEmbeddingDim, m.vectors.data() + last * kEmbeddingDim,
                kEmbeddingDim * sizeof(float));
    m.vector_item[row] = m.vector_item[last];
    m.items[m.vector_item[row]].vector_row = row;
  }
  m.vector_item.pop_back();
  m.vectors.resize(last * kEmbeddingDim);
  m.items[index].vector_row = -1;
}

void remove_item(OcMemories& m, std::size_t index) {
  remove_vector(m, index);
  m.position.erase(m.items[index].item.id);
  const std::size_t last = m.items.size() - 1;
  if (index != last) {
    m.items[index] = std::move(m.items[last]);
    m.position[m.items[index].item.id] = index;
    if (m.items[index].vector_row >= 0) m.vector_item[m.items[index].vector_row] = index;
  }
  m.items.pop_back();
}

CachedMemory cached(MemoryItem item, bool tags_null) {
  CachedMemory m;
  m.tags_null = tags_null;
  m.tags_folded = like_fold(item.tags);
  m.item = std::move(item);
  return m;
}

// Every memory of the OC; none when a row is one the cache does not hold (the
// database path then reports it as the plain statements do) or the OC is too big.
struct Loaded {
  OcMemories data;
  std::size_t bytes = 0;
};

std::expected<std::optional<Loaded>, std::string> load_oc(const std::filesystem::path& db,
                                                              std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto count = query_int(*conn, "SELECT COUNT(*) FROM long_term_memory WHERE user_id = ?1", oc_id);
  if (!count) return std::unexpected(std::move(count.error()));
  const auto rows = static_cast<std::size_t>(*count);
  // More memories than the bound holds vectors for: not read at all.
  if (rows > kMemoryCacheBytes / kVectorBytes) return std::nullopt;

  auto stmt = prepare_bound(*conn,
                            "SELECT id, memory_content, tags, importance_score, created_at, source_group_id, "
                            "source_speaker, embedding FROM long_term_memory WHERE user_id = ?1",
                            oc_id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  OcMemories m;
  m.items.reserve(rows);
  m.position.reserve(rows);
  // Room for later rows too, so that a write does not move every vector.  Only
  // address space until rows arrive.
  m.vectors.reserve((rows + rows / 8 + 64) * kEmbeddingDim);
  allow_huge_pages(m.vectors);
  std::size_t bytes = 0;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto item = read_memory_item(*stmt);
    if (!item) return std::nullopt;
    const std::size_t index = m.items.size();
    m.position.emplace(item->id, index);
    m.items.push_back(cached(std::move(*item), stmt->column_is_null(2)));
    bytes += item_bytes(m.items.back());
    switch (stmt->column_type(7)) {
      case SQLITE_NULL:
        break;
      case SQLITE_BLOB:
        if (!add_vector(m, index, stmt->column_blob_view(7))) return std::nullopt;
        bytes += kVectorBytes;
        break;
      default:
        return std::nullopt;
    }
    if (bytes > kMemoryCacheBytes) return std::nullopt;
  }
  return Loaded{std::move(m), bytes};
}

}  // namespace

namespace detail {

// The cache of one database file.  Lock order: write_turn, then entries_lock.
struct MemoryCacheDb {
  std::mutex write_turn;  // one memory write or one fill at a time
  std::shared_mutex entries_lock;
  // Changed only while holding both locks, so the write turn alone lets a
  // holder look entries up.
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries;
  std::size_t bytes = 0;
  std::optional<FileId> file;  // under write_turn
  std::atomic<std::uint64_t> tick{0};

  Entry* find(std::string_view oc_id) {
    auto it = entries.find(oc_id);
    return it == entries.end() ? nullptr : it->second.get();
  }

  void erase(std::string_view oc_id) {
    auto it = entries.find(oc_id);
    if (it == entries.end()) return;
    bytes -= it->second->bytes;
    entries.erase(it);
  }

  void clear() {
    entries.clear();
    bytes = 0;
  }

  // Drops the least recently read OCs until `incoming` more bytes fit.
  void make_room(std::size_t incoming) {
    while (bytes + incoming > kMemoryCacheBytes) {
      auto oldest = entries.end();
      for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->second->usable &&
            (oldest == entries.end() || it->second->last_used < oldest->second->last_used))
          oldest = it;
      if (oldest == entries.end()) return;
      bytes -= oldest->second->bytes;
      entries.erase(oldest);
    }
  }

  void grow(Entry& e, std::ptrdiff_t delta) {
    e.bytes += delta;
    bytes += delta;
  }
};

}  // namespace detail

namespace {

std::shared_ptr<detail::MemoryCacheDb> cache_for(const std::filesystem::path& db) {
  static std::mutex registry_lock;
  static std::map<std::string, std::shared_ptr<detail::MemoryCacheDb>> registry;
  std::lock_guard lock(registry_lock);
  auto& cache = registry[db.string()];
  if (!cache) cache = std::make_shared<detail::MemoryCacheDb>();
  return cache;
}

}  // namespace

std::string like_fold(std::string_view text) {
  std::string out(text.substr(0, text.find('\0')));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool normalise_embedding(std::span<const float> values, float* out) {
  float sum = 0.0f;  // as the plain formula sums: decides zero and overflow
  double exact = 0.0;
  for (float v : values) {
    if (!std::isfinite(v)) return false;
    sum += v * v;
    exact += static_cast<double>(v) * v;
  }
  if (!std::isfinite(sum)) return false;
  if (sum == 0.0f) {
    std::fill(out, out + values.size(), 0.0f);
    return true;
  }
  if (sum < kMinSumOfSquares) return false;
  const double scale = 1.0 / std::sqrt(exact);
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<float>(values[i] * scale);
  return true;
}

bool read_cached_memories(const std::filesystem::path& db, std::string_view oc_id,
                          const std::function<void(const OcMemories&)>& read) {
  auto cache = cache_for(db);
  // Waits for the write in flight, so every write committed before now is in.
  std::unique_lock turn(cache->write_turn);

  // Another file at the same path (a restored database) starts from nothing.
  auto id = file_id(db);
  if (id != cache->file) {
    std::unique_lock lock(cache->entries_lock);
    cache->clear();
    cache->file = id;
  }

  Entry* entry = cache->find(oc_id);
  if (entry == nullptr) {
    auto loaded = load_oc(db, oc_id);
    if (!loaded) return false;  // the database path meets the same error and reports it
    auto fresh = std::make_unique<Entry>();
    std::unique_lock lock(cache->entries_lock);
    if (*loaded) {
      fresh->usable = true;
      fresh->data = std::move((*loaded)->data);
      fresh->bytes = (*loaded)->bytes;
      cache->make_room(fresh->bytes);
      cache->bytes += fresh->bytes;
    }
    entry = fresh.get();
    cache->entries.emplace(std::string(oc_id), std::move(fresh));
  }
  if (!entry->usable) return false;

  std::shared_lock lock(cache->entries_lock);
  turn.unlock();
  entry->last_used = ++cache->tick;
  read(entry->data);
  return true;
}

void forget_cached_memories(const std::filesystem::path& db) {
  auto cache = cache_for(db);
  std::lock_guard turn(cache->write_turn);
  std::unique_lock lock(cache->entries_lock);
  cache->clear();
}

MemoryWrite::MemoryWrite(const std::filesystem::path& db, std::string_view oc_id)
    : cache_(cache_for(db)), oc_id_(oc_id) {
  cache_->write_turn.lock();
}

MemoryWrite::~MemoryWrite() {
  if (!reported_) {
    std::unique_lock lock(cache_->entries_lock);
    if (oc_id_.empty()) {
      cache_->clear();
    } else {
      cache_->erase(oc_id_);
    }
  }
  cache_->write_turn.unlock();
}

void MemoryWrite::inserted(const MemoryItem& item) {
  reported_ = true;
  std::unique_lock lock(cache_->entries_lock);
  Entry* e = cache_->find(oc_id_);
  if (e == nullptr) return;
  if (!e->usable || e->data.position.contains(item.id)) {
    cache_->erase(oc_id_);
    return;
  }
  OcMemories& m = e->data;
  m.position.emplace(item.id, m.items.size());
  // Rows written here never hold NULL tags.
  m.items.push_back(cached(item, false));
  cache_->grow(*e, static_cast<std::ptrdiff_t>(item_bytes(m.items.back())));
}

void MemoryWrite::importance_set(std::int64_t id, std::int32_t importance) {
  reported_ = true;
  std::unique_lock lock(cache_->entries_lock);
  Entry* e = cache_->find(oc_id_);
  if (e == nullptr) return;
  auto at = e->data.position.find(id);
  if (!e->usable || at == e->data.position.end()) {
    cache_->erase(oc_id_);
    return;
  }
  e->data.items[at->second].item.importance_score = importance;
}

void MemoryWrite::embedding_set(std::int64_t id, std::string_view blob) {
  reported_ = true;
  std::unique_lock lock(cache_->entries_lock);
  // The OC is not known here: the memory's holder, if any, and every OC not
  // cached for its rows (which may now be cacheable) are touched.
  std::vector<std::string> drop;
  for (auto& [oc_id, e] : cache_->entries) {
    if (!e->usable) {
      drop.push_back(oc_id);
      continue;
    }
    auto at = e->data.position.find(id);
    if (at == e->data.position.end()) continue;
    OcMemories& m = e->data;
    const std::size_t index = at->second;
    const bool had_vector = m.items[index].vector_row >= 0;
    remove_vector(m, index);
    if (!add_vector(m, index, blob)) {
      drop.push_back(oc_id);
      continue;
    }
    if (!had_vector) cache_->grow(*e, static_cast<std::ptrdiff_t>(kVectorBytes));
  }
  for (const auto& oc_id : drop) cache_->erase(oc_id);
}

void MemoryWrite::deleted(std::int64_t id) {
  reported_ = true;
  std::unique_lock lock(cache_->entries_lock);
  Entry* e = cache_->find(oc_id_);
  if (e == nullptr) return;
  if (!e->usable) {
    cache_->erase(oc_id_);
    return;
  }
  auto at = e->data.position.find(id);
  if (at == e->data.position.end()) return;
  const CachedMemory& gone = e->data.items[at->second];
  const std::size_t freed = item_bytes(gone) + (gone.vector_row >= 0 ? kVectorBytes : 0);
  remove_item(e->data, at->second);
  cache_->grow(*e, -static_cast<std::ptrdiff_t>(freed));
}

}  // namespace mirelo
