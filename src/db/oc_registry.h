// The OC registry: one row per OC that exists (oc_registry).  Times are UTC text
// written by SQLite and passed through unparsed.
#pragma once

#include <expected>
#include <filesystem>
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

}  // namespace mirelo
