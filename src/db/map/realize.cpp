/*
 * Saves, restores and drops a per-map copy of chunk rows, moving them between map_chunks and
 * map_chunks_backup with SQL alone, so no BLOB passes through this code. Saving and restoring each
 * pair a DELETE with an INSERT in one transaction, so that neither table is left emptied halfway.
 */
#include "db/map/realize.h"

#include "db/connection.h"
#include "db/query.h"

namespace mirelo {

std::expected<uint64_t, std::string> create_realize_backup(const std::filesystem::path& db,
                                                           std::string_view map_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // Deferred is enough here: the first statement already writes, so no earlier read lock has to be
  // upgraded.
  return in_transaction(*conn, TxMode::kDeferred, [&](Connection& c) -> std::expected<uint64_t, std::string> {
    if (auto r = exec_bound(c, "DELETE FROM map_chunks_backup WHERE map_id = ?1", map_id); !r)
      return std::unexpected(r.error());
    auto copied = exec_bound(c,
                             "INSERT INTO map_chunks_backup (map_id, cx, cy, heights, overlay) "
                             "SELECT map_id, cx, cy, heights, overlay FROM map_chunks WHERE map_id = ?1",
                             map_id);
    if (!copied) return std::unexpected(copied.error());
    return static_cast<uint64_t>(*copied);
  });
}

std::expected<uint64_t, std::string> restore_realize_backup(const std::filesystem::path& db,
                                                            std::string_view map_id) {
  // The count comes before the writes: the write lock is taken first, as a
  // deferred read lock could not be upgraded while another connection writes.
  return write_transaction(db, [&](Connection& c) -> std::expected<uint64_t, std::string> {
    auto saved = query_int(c, "SELECT COUNT(*) FROM map_chunks_backup WHERE map_id = ?1", map_id);
    if (!saved) return std::unexpected(saved.error());
    // Must come before the DELETE: without a backup, going on would remove the map's chunks and
    // put nothing back.
    if (*saved == 0) return uint64_t{0};
    // Clearing first also removes chunks added since the backup. With 9 rows saved and 12 present,
    // 12 are deleted, 9 written and 9 returned.
    if (auto r = exec_bound(c, "DELETE FROM map_chunks WHERE map_id = ?1", map_id); !r)
      return std::unexpected(r.error());
    auto written = exec_bound(c,
                              "INSERT INTO map_chunks (map_id, cx, cy, heights, overlay) "
                              "SELECT map_id, cx, cy, heights, overlay FROM map_chunks_backup WHERE map_id = ?1",
                              map_id);
    if (!written) return std::unexpected(written.error());
    return static_cast<uint64_t>(*written);
  });
}

std::expected<void, std::string> discard_realize_backup(const std::filesystem::path& db, std::string_view map_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // The row count is ignored, so a second discard succeeds as well.
  if (auto r = exec_bound(conn.value(), "DELETE FROM map_chunks_backup WHERE map_id = ?1", map_id); !r)
    return std::unexpected(r.error());
  return {};
}

}  // namespace mirelo
