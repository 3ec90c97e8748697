/*
 * Stores an OC's offline event batches, lists the undelivered ones and expires old ones. The SQL
 * include stands inside the unnamed namespace, so what it declares stays local to this file. Rows
 * are mapped in one place, read_offline_batch, which the listing hands to collect_rows.
 */
#include "db/offline.h"

#include "db/connection.h"
#include "db/query.h"

namespace mirelo {

namespace {

#include "db/offline_texts.inc"

}  // namespace

// Columns are read by position, so a query using this must select them in the order 0 to 3 below.
// The first failing column ends the read with its own error.
std::expected<OfflineBatch, std::string> read_offline_batch(const Statement& stmt) {
  auto id = read_int64(stmt, 0, "id");
  if (!id) return std::unexpected(id.error());
  auto events = read_text(stmt, 1, "events");
  if (!events) return std::unexpected(events.error());
  auto start = read_text(stmt, 2, "offline_start");
  if (!start) return std::unexpected(start.error());
  auto end = read_text(stmt, 3, "offline_end");
  if (!end) return std::unexpected(end.error());
  return OfflineBatch{*id, std::move(*events), std::move(*start), std::move(*end)};
}

std::expected<int64_t, std::string> insert_offline_event(const std::filesystem::path& db, std::string_view oc_id,
                                                         std::string_view offline_start, std::string_view offline_end,
                                                         std::string_view events_json) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return insert_offline_event(*conn, oc_id, offline_start, offline_end, events_json);
}

std::expected<int64_t, std::string> insert_offline_event(Connection& conn, std::string_view oc_id,
                                                         std::string_view offline_start, std::string_view offline_end,
                                                         std::string_view events_json) {
  // The values are bound in this order, which the statement's parameters have to follow. The
  // result is a row count, not the id of the new batch.
  return exec_bound(conn, kInsertBatchSql, oc_id, offline_start, offline_end, events_json);
}

std::expected<std::vector<OfflineBatch>, std::string> list_undelivered_offline_events(const std::filesystem::path& db,
                                                                                      std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // Declared after conn and so destroyed before it: the statement is finished before its
  // connection closes.
  auto stmt = prepare_bound(*conn, kListUndeliveredSql, oc_id);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<OfflineBatch>(*stmt, read_offline_batch);
}

std::expected<int64_t, std::string> expire_offline_events(const std::filesystem::path& db, std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // IMMEDIATE takes SQLite's write lock before the update runs. The lambda's result, the number of
  // rows changed, is what the caller gets.
  return in_transaction(*conn, TxMode::kImmediate, [&](Connection& c) { return exec_bound(c, kExpireSql, oc_id); });
}

}  // namespace mirelo
