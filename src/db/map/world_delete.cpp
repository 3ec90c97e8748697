/*
 * Removes one world's map rows from SQLite. delete_world_map opens the database and wraps
 * delete_world_map_on in a transaction; the latter looks up the map id and uses it for the
 * deletes.
 */
#include "db/map/world_delete.h"

#include "db/query.h"

namespace mirelo {

std::expected<void, std::string> delete_world_map_on(Connection& conn, std::string_view world_id) {
  auto stmt = prepare_bound(conn, "SELECT map_id FROM maps WHERE world_id = ?1", world_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return {};
  auto map_id = read_text(*stmt, 0, "map_id");
  if (!map_id) return std::unexpected(map_id.error());
  // Drops the SELECT before the deletes, so no read of maps is still open when its row goes.
  stmt = Statement();
  // The maps row goes last: it alone ties the world to this map_id.
  for (std::string_view sql : {"DELETE FROM map_pins WHERE map_id = ?1", "DELETE FROM map_palette WHERE map_id = ?1",
                               "DELETE FROM map_chunks WHERE map_id = ?1",
                               "DELETE FROM map_chunks_backup WHERE map_id = ?1",
                               "DELETE FROM maps WHERE map_id = ?1"}) {
    if (auto r = exec_bound(conn, sql, *map_id); !r) return std::unexpected(r.error());
  }
  return {};
}

std::expected<void, std::string> delete_world_map(const std::filesystem::path& db, std::string_view world_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return in_transaction(*conn, TxMode::kDeferred,
                        [&](Connection& c) { return delete_world_map_on(c, world_id); });
}

}  // namespace mirelo
