#include "app/orphan_sweep.h"

#include <fmt/core.h>

#include "base/log.h"
#include "db/connection.h"
#include "db/memory_cache.h"

namespace mirelo {

std::expected<int64_t, std::string> sweep_orphan_rows(const std::filesystem::path& db) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));

  bool registry_empty = true;
  {
    auto stmt = conn->prepare("SELECT EXISTS (SELECT 1 FROM oc_registry)");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    registry_empty = !*row || stmt->column_int64(0) == 0;
  }
  if (registry_empty) {
    log_info("sweep", "oc_registry 为空，跳过孤儿行清扫");
    return 0;
  }

  MemoryWrite memories(db, "");  // leaves nothing cached of the swept OCs
  int64_t total = 0;
  for (std::string_view table : kOrphanSweepTables) {
    // The table names are the fixed list above, never outside input.
    auto r =
        conn->exec(fmt::format("DELETE FROM {} WHERE user_id NOT IN (SELECT oc_id FROM oc_registry)", table));
    if (!r) return std::unexpected(fmt::format("清扫 {} 孤儿行失败: {}", table, r.error()));
    total += conn->changes();
  }
  return total;
}

}  // namespace mirelo
