/*
 * Reads the rows awaiting a vector and writes one vector back, each call on a connection of its
 * own. Errors from opening, preparing, binding and running pass unchanged to the caller.
 */
#include "embedding/memory_rows.h"

#include "db/connection.h"
#include "db/memory_cache.h"

namespace mirelo {

std::expected<std::vector<MemoryText>, std::string> list_unembedded_memories(const std::filesystem::path& db,
                                                                             std::string_view oc_id,
                                                                             std::int64_t limit) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto stmt = conn->prepare(
      "SELECT id, memory_content FROM long_term_memory WHERE user_id = ?1 AND embedding IS NULL "
      "ORDER BY id ASC LIMIT ?2");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // The OC's id is matched against the user_id column.
  if (auto b = stmt->bind_all(oc_id, limit); !b) return std::unexpected(std::move(b.error()));
  std::vector<MemoryText> rows;
  for (;;) {
    auto row = stmt->step();
    // An error midway discards the rows gathered so far, so callers get the full list or none.
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    rows.push_back({stmt->column_int64(0), stmt->column_text(1)});
  }
  return rows;
}

std::expected<void, std::string> set_memory_embedding(const std::filesystem::path& db, std::int64_t memory_id,
                                                      std::string_view blob) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  MemoryWrite write(db, "");  // the OC is not part of the statement
  auto stmt = conn->prepare("UPDATE long_term_memory SET embedding = ?1 WHERE id = ?2");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind_blob(1, blob); !b) return b;
  if (auto b = stmt->bind(2, memory_id); !b) return b;
  if (auto r = stmt->run(); !r) return r;
  // Reached only once the UPDATE has run without error, so a failed write never reports a new
  // vector to the cache side.
  write.embedding_set(memory_id, blob);
  return {};
}

}  // namespace mirelo
