/*
 * Reads the calendar entries of an OC or of the user between two dates. Both public loaders supply
 * only their SELECT and its parameters; one shared template checks the dates, opens the database,
 * adds the sort order and collects the rows.
 */
#include "db/calendar.h"

#include "base/time.h"
#include "db/query.h"

namespace mirelo {

namespace {

#include "db/calendar_texts.inc"

// Reads columns by position, so both SELECTs must keep the order id, date, time, text. The first
// unreadable column fails the whole load.
std::expected<CalendarEvent, std::string> read_event_row(const Statement& stmt) {
  CalendarEvent e;
  auto id = read_int64(stmt, 0, "id");
  if (!id) return std::unexpected(id.error());
  auto date = read_text(stmt, 1, "date");
  if (!date) return std::unexpected(date.error());
  // NULL is a valid value here and leaves the time empty, which marks an all-day entry.
  if (!stmt.column_is_null(2)) {
    auto time = read_text(stmt, 2, "time");
    if (!time) return std::unexpected(time.error());
    e.time = std::move(*time);
  }
  auto text = read_text(stmt, 3, "text");
  if (!text) return std::unexpected(text.error());
  e.id = *id;
  e.date = std::move(*date);
  e.text = std::move(*text);
  return e;
}

// The leading space matters, as this is appended directly to the SELECT. The NOT NULL test yields
// 0 for all-day entries and 1 for timed ones: on one day an all-day entry with id 9 comes before
// 08:30 with id 4, then 08:30 with id 7.
constexpr std::string_view kOrder = " ORDER BY date ASC, (time IS NOT NULL) ASC, time ASC, id ASC";

template <typename... Args>
std::expected<std::vector<CalendarEvent>, std::string> load_events(const std::filesystem::path& db,
                                                                   std::string_view from, std::string_view to,
                                                                   std::string_view sql, const Args&... args) {
  // The SQL compares dates as text, which follows the calendar only when both bounds are
  // canonical.
  if (!is_canonical_date(from) || !is_canonical_date(to)) return std::unexpected(std::string(kBadDateRange));
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = prepare_bound(*conn, std::string(sql) + std::string(kOrder), args...);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<CalendarEvent>(*stmt, read_event_row);
}

}  // namespace

bool is_canonical_date(std::string_view text) {
  auto t = parse_utc(text, kDateFmt);
  // Parsing and writing back must give the same text. "2024-2-3" can at best come back as
  // "2024-02-03", which differs, so it is refused.
  return t && format_utc(*t, kDateFmt) == text;
}

std::expected<std::vector<CalendarEvent>, std::string> load_oc_events_between(const std::filesystem::path& db,
                                                                               std::string_view oc_id,
                                                                               std::string_view from,
                                                                               std::string_view to) {
  return load_events(db, from, to,
                     "SELECT id, date, time, text FROM oc_events WHERE user_id = ?1 AND date >= ?2 AND date <= ?3",
                     oc_id, from, to);
}

std::expected<std::vector<CalendarEvent>, std::string> load_user_events_between(const std::filesystem::path& db,
                                                                                 std::string_view from,
                                                                                 std::string_view to) {
  return load_events(db, from, to, "SELECT id, date, time, text FROM user_events WHERE date >= ?1 AND date <= ?2",
                     from, to);
}

}  // namespace mirelo
