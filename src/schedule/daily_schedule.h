// An OC's daily routine: the persona's `daily_schedule` text, a JSON object that
// maps slot start times "HH:MM" to entries, the same for every day.  The one lookup
// answers which slot is in force at a time of day; chat, proactive messages,
// offline events, the reply delay, the location block and the group chats all
// depend on its exact rules.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.h"

namespace mirelo {

// The value of one "HH:MM" key.  The stored text is kept as the user or the parser
// left it, so keys need not be valid times; entries must still be well formed.
struct ScheduleEntry {
  std::string location;
  std::string activity;
  std::optional<std::string> end_time;  // "HH:MM"; absent or null: none
  std::optional<std::string> pin_id;    // the map pin where the slot takes place

  static constexpr auto json = json_record(
      "ScheduleEntry", json_field("location", &ScheduleEntry::location),
      json_field("activity", &ScheduleEntry::activity), json_field("end_time", &ScheduleEntry::end_time),
      json_field("pin_id", &ScheduleEntry::pin_id));
};

// One slot with its start key, copied out of the parsed schedule.
struct ScheduleSlot {
  std::string start;
  std::string location;
  std::string activity;
  std::optional<std::string> end_time;
  std::optional<std::string> pin_id;

  bool operator==(const ScheduleSlot&) const = default;
};

// The whole schedule, keys in byte order (a key given twice keeps its last value).
// Fails when the text is not one JSON object or any value is not a valid entry.
std::expected<std::map<std::string, ScheduleEntry>, std::string> parse_daily_schedule(std::string_view text);

// True for exactly "HH:MM" with hour 00..23 and minute 00..59.
bool is_slot_start_key(std::string_view key);

// The slot in force at `hh_mm` (the local time formatted "%H:%M"): the slot of the
// last valid key not later than it, or the day's last slot when every key is later
// (the night's sleep lasts past midnight).  None for an unusable schedule or one
// without a valid key.  Pure; `end_time` plays no part.
std::optional<ScheduleSlot> current_schedule_slot(std::string_view schedule, std::string_view hh_mm);

}  // namespace mirelo
