/*
 * Checks, stores and lists dated calendar entries, and works out the marks that fall in a span of
 * days. Input passes through the check functions first, which yield canonical dates, an optional
 * time and trimmed text; insert_range_rows then writes one row per day, a single event being a
 * range of one. Reading goes through load_events_between, which takes the caller's SQL and adds
 * the common order. Dates are kept as zero-padded text, so plain string comparison orders them, in
 * SQL as well as here. Marks are computed on each call and not stored.
 */
#include "db/oc_events.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/text.h"
#include "base/time.h"
#include "db/query.h"
#include "deepseek/prompt/time_phrases.h"

namespace mirelo {

namespace {

#include "db/oc_events_texts.inc"

constexpr size_t kMaxTextChars = 200;
// Within a date, all-day rows come first, because IS NOT NULL is 0 for them; then times such as
// 09:30 before 14:00, with the id settling ties. It is appended to the caller's SQL, which
// therefore must not end in an ORDER BY of its own.
constexpr std::string_view kOrder = " ORDER BY date ASC, (time IS NOT NULL) ASC, time ASC, id ASC";
// The parameter order, owner then date, time and text, is the one insert_range_rows binds.
constexpr std::string_view kInsertOcEvent = "INSERT INTO oc_events (user_id, date, time, text) VALUES (?1, ?2, ?3, ?4)";

// Any SQL given to load_events_between must select id, date, time and text in this order. A NULL
// time leaves e.time as constructed, which is how an all-day event is told apart.
std::expected<CalendarEvent, std::string> read_event_row(const Statement& stmt) {
  CalendarEvent e;
  auto id = read_int64(stmt, 0, "id");
  if (!id) return std::unexpected(id.error());
  auto date = read_text(stmt, 1, "date");
  if (!date) return std::unexpected(date.error());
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

// Reads 1..max_digits ASCII digits at the front of `s`.
std::optional<int> take_number(std::string_view& s, size_t max_digits) {
  // The digit cap also bounds the value: with the 4 and 2 used here it is at most 9999, so it
  // cannot overflow. Extra digits stay in `s`, so in "20245-01-01" the 5 is left over and the dash
  // test fails.
  size_t n = 0;
  int value = 0;
  while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9') value = value * 10 + (s[n++] - '0');
  if (n == 0) return std::nullopt;
  s.remove_prefix(n);
  return value;
}

bool take_dash(std::string_view& s) {
  if (s.empty() || s.front() != '-') return false;
  s.remove_prefix(1);
  return true;
}

// An absent or empty time is all-day; otherwise two digits, a colon, two digits.
bool time_ok(const std::optional<std::string>& time) {
  if (!time || time->empty()) return true;
  const std::string& t = *time;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The length is tested first, so the indexes below it are read only when all five characters
  // exist.
  return t.size() == 5 && digit(t[0]) && digit(t[1]) && t[2] == ':' && digit(t[3]) && digit(t[4]);
}

// Folds an empty time into none, so all-day has a single stored form, NULL, which kOrder and
// read_event_row depend on.
std::optional<std::string> stored_time(const std::optional<std::string>& time) {
  if (!time || time->empty()) return std::nullopt;
  return time;
}

// The trimmed text cut to 200 characters; none when nothing is left.
std::optional<std::string> stored_text(std::string_view text) {
  // Trimming before cutting keeps leading white space from using up the 200 characters.
  std::string_view t = trim_ws(text);
  if (t.empty()) return std::nullopt;
  return std::string(cut_chars(t, kMaxTextChars));
}

// Fills three consecutive parameters from `first`: ?2 to ?4 behind an owner, ?1 to ?3 without one.
std::expected<void, std::string> bind_entry(Statement& stmt, int first, std::string_view date,
                                            const std::optional<std::string>& time, std::string_view text) {
  if (auto b = stmt.bind(first, date); !b) return b;
  auto b = time ? stmt.bind(first + 1, std::string_view(*time)) : stmt.bind_null(first + 1);
  if (!b) return b;
  return stmt.bind(first + 2, text);
}

// The day of year y with the month and day of `md`; 28 February for 29 February
// in a common year.
std::chrono::year_month_day in_year(std::chrono::year y, std::chrono::month m, std::chrono::day d) {
  // Other impossible days, such as 31 April, are returned as they are, so callers must test ok()
  // before using the result.
  std::chrono::year_month_day date{y, m, d};
  if (!date.ok() && m == std::chrono::February && d == std::chrono::day{29})
    return {y, std::chrono::February, std::chrono::day{28}};
  return date;
}

}  // namespace

// Accepts unpadded parts, so "2024-3-5" reads as 5 March 2024; is_canonical_date is the stricter
// test.
std::optional<std::chrono::year_month_day> read_date(std::string_view text) {
  std::string_view s = text;
  auto y = take_number(s, 4);
  if (!y || !take_dash(s)) return std::nullopt;
  auto m = take_number(s, 2);
  if (!m || !take_dash(s)) return std::nullopt;
  auto d = take_number(s, 2);
  // Text left after the day is refused. Year 0 needs its own test because chrono counts it as a
  // valid year.
  if (!d || !s.empty() || *y < 1) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year{*y}, std::chrono::month{unsigned(*m)},
                                   std::chrono::day{unsigned(*d)}};
  // Catches days the month does not have: 2023-02-29 fails, 2024-02-29 passes.
  if (!date.ok()) return std::nullopt;
  return date;
}

// The padding makes text order equal date order for years 1 to 9999, on which the SQL bounds and
// the sorting of marks rely.
std::string date_text(std::chrono::year_month_day d) {
  return fmt::format("{:04}-{:02}-{:02}", int(d.year()), unsigned(d.month()), unsigned(d.day()));
}

// Reads the text and writes it back: "2024-3-5" comes back as "2024-03-05", differs and is
// refused.
bool is_canonical_date(std::string_view text) {
  auto d = read_date(text);
  return d && date_text(*d) == text;
}

// The first failing check, in the order date, time, text, decides the message. The entry returned
// holds the trimmed and cut text, not the input.
std::expected<CalendarEntry, std::string> check_calendar_entry(std::string_view date,
                                                               const std::optional<std::string>& time,
                                                               std::string_view text) {
  if (!is_canonical_date(date)) return std::unexpected(std::string(kBadDateText));
  if (!time_ok(time)) return std::unexpected(std::string(kBadTimeText));
  auto t = stored_text(text);
  if (!t) return std::unexpected(std::string(kEmptyTextText));
  return CalendarEntry{std::string(date), stored_time(time), std::move(*t)};
}

std::expected<CalendarRange, std::string> check_calendar_range(std::string_view start, std::string_view end,
                                                               const std::optional<std::string>& time,
                                                               std::string_view text) {
  if (!is_canonical_date(start)) return std::unexpected(std::string(kBadStartText));
  if (!is_canonical_date(end)) return std::unexpected(std::string(kBadEndText));
  // Comparing the strings is enough, as both are known to be canonical by now.
  if (start > end) return std::unexpected(std::string(kStartAfterEndText));
  if (!time_ok(time)) return std::unexpected(std::string(kBadTimeText));
  auto t = stored_text(text);
  if (!t) return std::unexpected(std::string(kEmptyTextText));
  // Count before listing, so a span of thousands of years answers at once.
  std::chrono::sys_days first{*read_date(start)};
  // Both texts passed is_canonical_date, so read_date is sure to give a value.
  std::chrono::sys_days last{*read_date(end)};
  // Both ends count: a range whose start is its end has 1 day, and 2024-02-28 to 2024-03-01 has 3.
  int64_t days = (last - first).count() + 1;
  if (days > kMaxRangeDays)
    return std::unexpected(fmt::format(fmt::runtime(kRangeTooLargeText), days, kMaxRangeDays));
  CalendarRange range{{}, stored_time(time), std::move(*t)};
  // Stepping in sys_days crosses month ends and leap days without special cases.
  for (auto d = first; d <= last; d += std::chrono::days{1}) range.days.push_back(date_text(d));
  return range;
}

// Inserts one row per day inside a single transaction and returns the row ids in day order.
// `insert_sql` takes the owner as ?1 if one is given, then date, time and text. The first failing
// bind or run ends the loop with its error.
std::expected<std::vector<int64_t>, std::string> insert_range_rows(const std::filesystem::path& db,
                                                                   std::string_view insert_sql,
                                                                   std::optional<std::string_view> owner,
                                                                   const CalendarRange& range) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return in_transaction(*conn, TxMode::kDeferred,
                        [&](Connection& c) -> std::expected<std::vector<int64_t>, std::string> {
                          auto stmt = c.prepare(insert_sql);
                          if (!stmt) return std::unexpected(stmt.error());
                          std::vector<int64_t> ids;
                          for (const std::string& day : range.days) {
                            // SQLite refuses new bindings on a statement that has been stepped
                            // until it is reset.
                            stmt->reset();
                            int first = 1;
                            if (owner) {
                              if (auto b = stmt->bind(first++, *owner); !b) return std::unexpected(b.error());
                            }
                            if (auto b = bind_entry(*stmt, first, day, range.time, range.text); !b)
                              return std::unexpected(b.error());
                            if (auto r = stmt->run(); !r) return std::unexpected(r.error());
                            // Must be read right after the run, since the next insert replaces it.
                            ids.push_back(c.last_insert_rowid());
                          }
                          return ids;
                        });
}

// `sql` must take the owner, if given, then from and to as its parameters. It runs twice, once
// wrapped in a count and once for the rows.
std::expected<std::vector<CalendarEvent>, std::string> load_events_between(const std::filesystem::path& db,
                                                                            std::string_view sql,
                                                                            std::optional<std::string_view> owner,
                                                                            std::string_view from,
                                                                            std::string_view to) {
  // The bounds are compared as text in SQL, where "2024-3-5" would sort after "2024-12-01", so
  // unpadded dates are turned away before the database is opened.
  if (!is_canonical_date(from) || !is_canonical_date(to)) return std::unexpected(std::string(kBadDateRange));
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto bind = [&](Statement& stmt) { return owner ? stmt.bind_all(*owner, from, to) : stmt.bind_all(from, to); };
  // The list is sized once from the index: growing it row by row copies it
  // several times, and memory that large comes fresh from the system each time.
  auto count = conn->prepare(fmt::format("SELECT count(*) FROM ({})", sql));
  if (!count) return std::unexpected(count.error());
  if (auto b = bind(*count); !b) return std::unexpected(b.error());
  auto counted = count->step();
  if (!counted) return std::unexpected(counted.error());
  // Copied out here because the count statement is replaced by an empty one before the real query
  // is prepared.
  const int64_t expected_rows = *counted ? count->column_int64(0) : 0;
  *count = Statement();

  auto stmt = conn->prepare(std::string(sql) + std::string(kOrder));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = bind(*stmt); !b) return std::unexpected(b.error());
  // Clamped at 0 first, since a negative number cast to size_t would become huge.
  return collect_rows<CalendarEvent>(*stmt, read_event_row, static_cast<size_t>(std::max<int64_t>(expected_rows, 0)));
}

// ---- The OC's calendar

std::expected<int64_t, std::string> insert_oc_event(const std::filesystem::path& db, std::string_view oc_id,
                                                    std::string_view date, const std::optional<std::string>& time,
                                                    std::string_view text) {
  auto entry = check_calendar_entry(date, time, text);
  if (!entry) return std::unexpected(entry.error());
  // A single event takes the same path as a range, with one day in the list.
  auto ids = insert_range_rows(db, kInsertOcEvent, oc_id, CalendarRange{{entry->date}, entry->time, entry->text});
  if (!ids) return std::unexpected(ids.error());
  // One day was inserted, so on success the list holds exactly one id.
  return ids->front();
}

std::expected<std::vector<CalendarEvent>, std::string> load_oc_events_between(const std::filesystem::path& db,
                                                                               std::string_view oc_id,
                                                                               std::string_view from,
                                                                               std::string_view to) {
  return load_events_between(
      db, "SELECT id, date, time, text FROM oc_events WHERE user_id = ?1 AND date >= ?2 AND date <= ?3", oc_id, from,
      to);
}

// The owner is part of the condition, so an id belonging to another OC matches nothing. Deleting
// no row still counts as success.
std::expected<void, std::string> remove_oc_event(const std::filesystem::path& db, std::string_view oc_id,
                                                 int64_t id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto n = exec_bound(*conn, "DELETE FROM oc_events WHERE id = ?1 AND user_id = ?2", id, oc_id);
  if (!n) return std::unexpected(n.error());
  return {};
}

std::expected<std::vector<int64_t>, std::string> insert_oc_events_range(const std::filesystem::path& db,
                                                                        std::string_view oc_id,
                                                                        std::string_view start, std::string_view end,
                                                                        const std::optional<std::string>& time,
                                                                        std::string_view text) {
  // The whole range is checked before the database is opened, so bad input writes nothing.
  auto range = check_calendar_range(start, end, time, text);
  if (!range) return std::unexpected(range.error());
  return insert_range_rows(db, kInsertOcEvent, oc_id, *range);
}

// ---- Marks

std::vector<CalendarMark> list_calendar_marks_between(const std::optional<std::string>& first_met_at,
                                                      const std::optional<std::string>& birthday_md,
                                                      std::chrono::year_month_day from,
                                                      std::chrono::year_month_day to) {
  using namespace std::chrono;
  std::vector<CalendarMark> marks;
  // Both ends are included. ok() comes first because an invalid date has no defined conversion to
  // sys_days.
  auto inside = [&](year_month_day d) { return d.ok() && sys_days{d} >= sys_days{from} && sys_days{d} <= sys_days{to}; };
  auto add = [&](year_month_day d, std::string_view side, std::string text, std::string_view kind) {
    marks.push_back({date_text(d), std::string(side), std::move(text), std::string(kind)});
  };

  // An absent or unreadable first meeting drops the hundredth day and the anniversaries, but not
  // the birthday.
  std::optional<TimePoint> met = first_met_at ? parse_utc(*first_met_at, kDateTimeFmt) : std::nullopt;
  if (met) {
    year_month_day day1 = local_date(*met);
    // The day of meeting counts as day 1, so day 100 is 99 days later: a meeting on 2024-01-01
    // gives 2024-04-09.
    year_month_day hundredth{sys_days{day1} + days{99}};
    if (inside(hundredth)) add(hundredth, "oc", std::string(kMark100Text), "days100");
    // Tries each year the span touches, so 2024-12-20 to 2025-01-10 checks both 2024 and 2025;
    // `inside` then drops the dates that fall outside.
    for (int y = int(from.year()); y <= int(to.year()); ++y) {
      int n = y - int(day1.year());
      // The year of the meeting and those before it have no anniversary. A meeting in 2022 gives n
      // = 3 in 2025.
      if (n < 1) continue;
      year_month_day d = in_year(year{y}, day1.month(), day1.day());
      if (inside(d)) add(d, "oc", fmt::format(fmt::runtime(kMarkAnniversaryText), n), "anniversary");
    }
  }

  // A birthday has only month and day, so unlike the anniversary it is marked in any year of the
  // span.
  auto md = birthday_md ? parse_month_day(*birthday_md) : std::nullopt;
  if (md) {
    for (int y = int(from.year()); y <= int(to.year()); ++y) {
      year_month_day d = in_year(year{y}, month{md->first}, day{md->second});
      if (inside(d)) add(d, "user", std::string(kMarkBirthdayText), "user_birthday");
    }
  }

  // The marks were added kind by kind, so they are sorted by date here. On the same date "oc"
  // comes before "user", and then "anniversary" before "days100".
  std::stable_sort(marks.begin(), marks.end(), [](const CalendarMark& a, const CalendarMark& b) {
    if (a.date != b.date) return a.date < b.date;
    if (a.side != b.side) return a.side < b.side;
    return a.kind < b.kind;
  });
  return marks;
}

}  // namespace mirelo
