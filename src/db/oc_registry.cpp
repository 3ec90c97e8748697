/*
 * Reads the registry rows that say which OCs exist, turns them into JSON, and gives work on behalf
 * of an OC its test for whether she is still there. The path overloads open a connection and hand
 * over to the connection overloads, so each query is written once. require_oc answers inside the
 * caller's transaction, where the answer can hold until the commit; oc_gone opens its own
 * connection and tells just how things stood at that moment.
 */
#include "db/oc_registry.h"

#include "base/log.h"
#include "db/query.h"

namespace mirelo {

namespace {
constexpr std::string_view kOcGoneLine = "OC 已删除，丢弃后续写入（oc={}）";
// The order must match the column positions 0 to 4 in read_oc_registry_row. The trailing newline
// and spaces keep world_id apart from the FROM that callers append.
constexpr std::string_view kColumns = "SELECT oc_id, display_name, created_at, last_active_at, world_id\n         ";

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

Json to_json(const OcRegistryEntry& e) {
  Json j = Json::object();
  j["oc_id"] = e.oc_id;
  j["display_name"] = e.display_name;
  j["created_at"] = e.created_at;
  j["last_active_at"] = optional_json(e.last_active_at);
  j["world_id"] = optional_json(e.world_id);
  return j;
}

Json to_json(const std::vector<OcRegistryEntry>& entries) {
  Json out = Json::array();
  for (const auto& e : entries) out.push_back(to_json(e));
  return out;
}

std::expected<OcRegistryEntry, std::string> read_oc_registry_row(const Statement& stmt) {
  OcRegistryEntry e;
  auto id = read_text(stmt, 0, "oc_id");
  if (!id) return std::unexpected(id.error());
  auto name = read_text(stmt, 1, "display_name");
  if (!name) return std::unexpected(name.error());
  e.oc_id = std::move(*id);
  e.display_name = std::move(*name);
  e.created_at = read_text_or(stmt, 2, "");
  e.last_active_at = read_optional_text(stmt, 3);
  e.world_id = read_optional_text(stmt, 4);
  return e;
}

std::expected<std::optional<OcRegistryEntry>, std::string> get_oc_registry_entry(
    const std::filesystem::path& db, std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return get_oc_registry_entry(*conn, oc_id);
}

std::expected<std::optional<OcRegistryEntry>, std::string> get_oc_registry_entry(Connection& conn,
                                                                                std::string_view oc_id) {
  auto stmt = prepare_bound(conn, std::string(kColumns) + "FROM oc_registry WHERE oc_id = ?1", oc_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // An unknown id is a success holding an empty optional, so callers can tell it from a failed
  // query.
  if (!*row) return std::optional<OcRegistryEntry>{};
  auto entry = read_oc_registry_row(*stmt);
  if (!entry) return std::unexpected(entry.error());
  return std::optional<OcRegistryEntry>(std::move(*entry));
}

std::expected<std::vector<OcRegistryEntry>, std::string> list_oc_registry(Connection& conn) {
  // SQLite sorts NULL first in ascending order, so rows without created_at lead the list.
  auto stmt = conn.prepare(std::string(kColumns) + "FROM oc_registry ORDER BY created_at ASC, oc_id ASC");
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<OcRegistryEntry>(*stmt, read_oc_registry_row);
}

std::expected<std::vector<OcRegistryEntry>, std::string> list_oc_registry(const std::filesystem::path& db) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return list_oc_registry(*conn);
}

std::expected<void, std::string> touch_oc_last_active(const std::filesystem::path& db,
                                                       std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // The count of changed rows is dropped, so zero rows for an unknown id still ends in success.
  auto changed = exec_bound(*conn, "UPDATE oc_registry SET last_active_at = CURRENT_TIMESTAMP WHERE oc_id = ?1", oc_id);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

std::expected<void, std::string> require_oc(Connection& tx_conn, std::string_view oc_id) {
  // COUNT gives a row even when nothing matches, so an unknown id arrives as 0 and not as a
  // missing result.
  auto found = query_int(tx_conn, "SELECT COUNT(*) FROM oc_registry WHERE oc_id = ?1", oc_id);
  if (!found) return std::unexpected(found.error());
  if (*found == 0) return std::unexpected(std::string(kOcGoneError));
  return {};
}

void log_oc_gone(std::string_view tag, std::string_view oc_id) { log_error(tag, kOcGoneLine, oc_id); }

bool oc_gone(const std::filesystem::path& db, std::string_view oc_id, std::string_view tag) {
  auto entry = get_oc_registry_entry(db, oc_id);
  // Two layers are tested: a failed read, or a read that found a row, gives false. A successful
  // read without a row goes on to log.
  if (!entry || *entry) return false;
  log_oc_gone(tag, oc_id);
  return true;
}

}  // namespace mirelo
