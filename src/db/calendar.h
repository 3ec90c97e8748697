// Calendar entries of an OC (oc_events) and of the user (user_events), as the
// chat prompt reads them.  Dates are canonical "%Y-%m-%d" texts, so comparing the
// texts orders them by date; times are "HH:MM" or absent (all-day).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"

namespace mirelo {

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

// A real calendar date written exactly "%Y-%m-%d" (four-digit year, zero-padded
// month and day, nothing around it).
bool is_canonical_date(std::string_view text);

// Entries from `from` to `to`, both included: by date, all-day entries first, then
// by time, then by id.  Either bound not canonical: "日期范围必须是合法的 YYYY-MM-DD
// 日历日期" without opening the database; from after to: an empty list.
std::expected<std::vector<CalendarEvent>, std::string> load_oc_events_between(const std::filesystem::path& db,
                                                                               std::string_view oc_id,
                                                                               std::string_view from,
                                                                               std::string_view to);

// The same over the user's own calendar, which every OC shares.
std::expected<std::vector<CalendarEvent>, std::string> load_user_events_between(const std::filesystem::path& db,
                                                                                 std::string_view from,
                                                                                 std::string_view to);

}  // namespace mirelo
