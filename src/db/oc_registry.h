// The OC registry: one row per OC that exists (oc_registry).  Times are UTC text
// written by SQLite and passed through unparsed.
#pragma once

#include <expected>
#include <filesystem>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.h"
#include "db/connection.h"

namespace mirelo {

struct OcRegistryEntry {
  std::string oc_id;
  std::string display_name;
  std::string created_at;                     // "" when NULL
  std::optional<std::string> last_active_at;  // never activated: none
  std::optional<std::string> world_id;        // no world: none
};

// {"oc_id","display_name","created_at","last_active_at","world_id"}, none as null.
Json to_json(const OcRegistryEntry& entry);
Json to_json(const std::vector<OcRegistryEntry>& entries);

// Reads a row of "SELECT oc_id, display_name, created_at, last_active_at, world_id".
std::expected<OcRegistryEntry, std::string> read_oc_registry_row(const Statement& stmt);

std::expected<std::optional<OcRegistryEntry>, std::string> get_oc_registry_entry(
    const std::filesystem::path& db, std::string_view oc_id);
// The same on a connection (or inside a transaction) the caller holds: a task
// that writes for an OC looks it up in its write transaction, so a delete
// cannot come between the look and the writes.
std::expected<std::optional<OcRegistryEntry>, std::string> get_oc_registry_entry(Connection& conn,
                                                                                std::string_view oc_id);

// Oldest first, ties by id; one unreadable row fails the whole list.
std::expected<std::vector<OcRegistryEntry>, std::string> list_oc_registry(const std::filesystem::path& db);
std::expected<std::vector<OcRegistryEntry>, std::string> list_oc_registry(Connection& conn);

// Stamps last_active_at with the current UTC time; an unknown id is no error.
std::expected<void, std::string> touch_oc_last_active(const std::filesystem::path& db,
                                                       std::string_view oc_id);

// Work for an OC outlives the command that started it (a reply, a memory
// extraction, a picture, a quip refresh waiting on the model), and the user may
// delete her meanwhile.  Such work asks oc_gone before each model call and
// writes through write_while_oc_exists, so nothing of hers lands after the
// delete and the model is asked nothing more for her.

// The error of a write for an OC that is no longer registered; a command whose
// OC was deleted while it worked answers it as it stands.
inline constexpr std::string_view kOcGoneError = "OC 已删除";

// Inside the caller's transaction: kOcGoneError when the registry lacks the OC.
std::expected<void, std::string> require_oc(Connection& tx_conn, std::string_view oc_id);

// Runs `body(conn)` in an IMMEDIATE transaction after require_oc, on a
// connection the caller holds or one opened to the database at a path: a delete
// comes wholly before the look (nothing is written, the error is kOcGoneError)
// or wholly after the writes.
template <typename Db, typename Body>
auto write_while_oc_exists(Db&& db, std::string_view oc_id, Body&& body) {
  return write_after_check(
      std::forward<Db>(db), [oc_id](Connection& c) { return require_oc(c, oc_id); }, std::forward<Body>(body));
}

// The one line a task logs when it stops because its OC is gone.
void log_oc_gone(std::string_view tag, std::string_view oc_id);

// True, after that line, when a write through write_while_oc_exists failed
// because the OC is gone: the task then ends and writes and asks nothing more.
template <typename T>
bool ends_for_gone_oc(const std::expected<T, std::string>& written, std::string_view tag, std::string_view oc_id) {
  if (written || written.error() != kOcGoneError) return false;
  log_oc_gone(tag, oc_id);
  return true;
}

// Asked before each model call: true, after the line above, when the registry
// no longer has the OC.  A failed read counts as present (the write after the
// call looks again).
bool oc_gone(const std::filesystem::path& db, std::string_view oc_id, std::string_view tag);

}  // namespace mirelo
