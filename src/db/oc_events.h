// The calendars: each OC's dated entries (oc_events) with the rules every calendar
// entry follows, and the marks computed for the relationship (the 100th day, the
// anniversaries of the first meeting, the user's birthday).  Dates are canonical
// "%Y-%m-%d" texts, so comparing the texts orders them by date; times are "HH:MM"
// or absent (all-day).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"

namespace mirelo {

class Connection;

struct CalendarEvent {
  int64_t id = 0;
  std::string date;                 // "%Y-%m-%d"
  std::optional<std::string> time;  // "HH:MM"; none for an all-day entry
  std::string text;

  bool operator==(const CalendarEvent&) const = default;
  static constexpr auto json =
      json_record("CalendarEvent", json_field("id", &CalendarEvent::id), json_field("date", &CalendarEvent::date),
                  json_field("time", &CalendarEvent::time), json_field("text", &CalendarEvent::text));
};

// A computed mark of the calendar; side "oc" or "user".
struct CalendarMark {
  std::string date;
  std::string side;
  std::string text;
  std::string kind;  // "days100", "anniversary" or "user_birthday"

  bool operator==(const CalendarMark&) const = default;
  static constexpr auto json =
      json_record("CalendarMark", json_field("date", &CalendarMark::date), json_field("side", &CalendarMark::side),
                  json_field("text", &CalendarMark::text), json_field("kind", &CalendarMark::kind));
};

inline constexpr int64_t kMaxRangeDays = 90;

// A date of up to four year digits and one or two month and day digits, naming a
// day that exists in years 1 to 9999; none otherwise.
std::optional<std::chrono::year_month_day> read_date(std::string_view text);
// "%Y-%m-%d" with a four-digit year.
std::string date_text(std::chrono::year_month_day d);

// A real calendar date written exactly "%Y-%m-%d" (four-digit year 0001-9999,
// zero-padded month and day, nothing around it).
bool is_canonical_date(std::string_view text);

// One entry as a calendar stores it: the date unchanged, the time (none for
// absent or "") and the trimmed text cut to 200 characters.
struct CalendarEntry {
  std::string date;
  std::optional<std::string> time;
  std::string text;
};

// The checks of a single add, in order: date, time, text.
std::expected<CalendarEntry, std::string> check_calendar_entry(std::string_view date,
                                                               const std::optional<std::string>& time,
                                                               std::string_view text);

// The checks of a range add and its days in ascending order (at most 90).
struct CalendarRange {
  std::vector<std::string> days;
  std::optional<std::string> time;
  std::string text;
};
std::expected<CalendarRange, std::string> check_calendar_range(std::string_view start, std::string_view end,
                                                               const std::optional<std::string>& time,
                                                               std::string_view text);

// Runs `insert_sql` once per day of the range (a single add is a range of one) in
// one deferred transaction; the statement binds the owner when given, then the
// day, the time and the text.  The new ids in day order; a failure leaves no row
// of the range.
std::expected<std::vector<int64_t>, std::string> insert_range_rows(const std::filesystem::path& db,
                                                                   std::string_view insert_sql,
                                                                   std::optional<std::string_view> owner,
                                                                   const CalendarRange& range);

// The entries of `sql` (which selects id, date, time, text) from `from` to `to`,
// both included: by date, all-day entries first, then by time, then by id.  Either
// bound not canonical: "日期范围必须是合法的 YYYY-MM-DD 日历日期" without opening
// the database.
std::expected<std::vector<CalendarEvent>, std::string> load_events_between(const std::filesystem::path& db,
                                                                            std::string_view sql,
                                                                            std::optional<std::string_view> owner,
                                                                            std::string_view from,
                                                                            std::string_view to);

// ---- The OC's calendar

std::expected<int64_t, std::string> insert_oc_event(const std::filesystem::path& db, std::string_view oc_id,
                                                    std::string_view date, const std::optional<std::string>& time,
                                                    std::string_view text);

std::expected<std::vector<CalendarEvent>, std::string> load_oc_events_between(const std::filesystem::path& db,
                                                                               std::string_view oc_id,
                                                                               std::string_view from,
                                                                               std::string_view to);

// Deleting an id that is not the OC's changes nothing and is no error.
std::expected<void, std::string> remove_oc_event(const std::filesystem::path& db, std::string_view oc_id,
                                                 int64_t id);

std::expected<std::vector<int64_t>, std::string> insert_oc_events_range(const std::filesystem::path& db,
                                                                        std::string_view oc_id,
                                                                        std::string_view start, std::string_view end,
                                                                        const std::optional<std::string>& time,
                                                                        std::string_view text);

// ---- Marks

// The marks from `from` to `to` (both included, already valid): the 100th day and
// the anniversaries of the first meeting (a stored UTC time whose local date is
// day 1) and the birthday ("MM-DD"); 29 February falls on the 28th in common
// years.  Unreadable inputs add nothing.  Sorted by date, side, kind.
std::vector<CalendarMark> list_calendar_marks_between(const std::optional<std::string>& first_met_at,
                                                      const std::optional<std::string>& birthday_md,
                                                      std::chrono::year_month_day from,
                                                      std::chrono::year_month_day to);

}  // namespace mirelo
