// Offline event batches (offline_events): the one or two events of an offline
// window the OC will bring up in chat after the user returns.  A batch waits
// undelivered until the backfill delivery takes it or it is 48 hours old.
// `generated_at` is UTC (SQLite's clock); `offline_start` and `offline_end` are
// local times stored as the caller passes them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

struct OfflineBatch {
  int64_t id = 0;
  std::string events;  // a JSON array of texts, as stored
  std::string offline_start;
  std::string offline_end;

  bool operator==(const OfflineBatch&) const = default;
};

class Connection;
class Statement;

// One row of "SELECT id, events, offline_start, offline_end …"; a NULL or a
// value of another type fails the row.
std::expected<OfflineBatch, std::string> read_offline_batch(const Statement& stmt);

// Stores an undelivered batch; gives the number of rows inserted (1).
std::expected<int64_t, std::string> insert_offline_event(const std::filesystem::path& db, std::string_view oc_id,
                                                         std::string_view offline_start, std::string_view offline_end,
                                                         std::string_view events_json);
// The same on a connection (or inside a transaction) the caller holds.
std::expected<int64_t, std::string> insert_offline_event(Connection& conn, std::string_view oc_id,
                                                         std::string_view offline_start, std::string_view offline_end,
                                                         std::string_view events_json);

// The OC's undelivered batches, oldest first.  A row that does not read fails
// the whole list.
std::expected<std::vector<OfflineBatch>, std::string> list_undelivered_offline_events(const std::filesystem::path& db,
                                                                                      std::string_view oc_id);

// Marks the OC's undelivered batches stored more than 48 hours ago as
// delivered, in an IMMEDIATE transaction; gives how many.
std::expected<int64_t, std::string> expire_offline_events(const std::filesystem::path& db, std::string_view oc_id);

}  // namespace mirelo
