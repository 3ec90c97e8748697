/*
 * Stores, lists and deletes the user's own calendar events. Additions are checked first and then
 * go through the shared range insert, a single event being a range of one day; reading goes
 * through the shared event loader.
 */
#include "db/user_events.h"

#include "db/query.h"

namespace mirelo {

namespace {

constexpr std::string_view kInsertUserEvent = "INSERT INTO user_events (date, time, text) VALUES (?1, ?2, ?3)";

}  // namespace

std::expected<std::vector<CalendarEvent>, std::string> load_user_events_between(const std::filesystem::path& db,
                                                                                 std::string_view from,
                                                                                 std::string_view to) {
  // Both bounds are inclusive, so equal values of from and to select a single day.
  return load_events_between(db, "SELECT id, date, time, text FROM user_events WHERE date >= ?1 AND date <= ?2",
                             std::nullopt, from, to);
}

std::expected<int64_t, std::string> add_user_event(const std::filesystem::path& db, std::string_view date,
                                                   const std::optional<std::string>& time, std::string_view text) {
  // Checked before the insert, so a rejected entry writes nothing; the insert uses the checked
  // values, not the raw arguments.
  auto entry = check_calendar_entry(date, time, text);
  if (!entry) return std::unexpected(entry.error());
  auto ids = insert_range_rows(db, kInsertUserEvent, std::nullopt,
                               CalendarRange{{entry->date}, entry->time, entry->text});
  if (!ids) return std::unexpected(ids.error());
  // The range held exactly one date, so the first id is the id of the new event.
  return ids->front();
}

std::expected<std::vector<CalendarEvent>, std::string> list_user_events(const std::filesystem::path& db,
                                                                         std::string_view from, std::string_view to) {
  return load_user_events_between(db, from, to);
}

// The value in n is not looked at: an id without a row deletes nothing and still reports success.
std::expected<void, std::string> delete_user_event(const std::filesystem::path& db, int64_t id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto n = exec_bound(*conn, "DELETE FROM user_events WHERE id = ?1", id);
  if (!n) return std::unexpected(n.error());
  return {};
}

std::expected<std::vector<int64_t>, std::string> add_user_events_range(const std::filesystem::path& db,
                                                                       std::string_view start, std::string_view end,
                                                                       const std::optional<std::string>& time,
                                                                       std::string_view text) {
  // An invalid range or entry returns here, before any row is written.
  auto range = check_calendar_range(start, end, time, text);
  if (!range) return std::unexpected(range.error());
  return insert_range_rows(db, kInsertUserEvent, std::nullopt, *range);
}

}  // namespace mirelo
