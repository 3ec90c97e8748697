/*
 * Finds the slot in force by comparing times as text, which works because accepted keys are all
 * zero-padded; hh_mm must be too, since "9:30" would sort after "22:00".
 */
#include "schedule/daily_schedule.h"

namespace mirelo {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::expected<std::map<std::string, ScheduleEntry>, std::string> parse_daily_schedule(std::string_view text) {
  return read_json<std::map<std::string, ScheduleEntry>>(text);
}

bool is_slot_start_key(std::string_view key) {
  if (key.size() != 5 || key[2] != ':') return false;
  if (!is_digit(key[0]) || !is_digit(key[1]) || !is_digit(key[3]) || !is_digit(key[4])) return false;
  int hour = (key[0] - '0') * 10 + (key[1] - '0');
  int minute = (key[3] - '0') * 10 + (key[4] - '0');
  return hour <= 23 && minute <= 59;
}

std::optional<ScheduleSlot> current_schedule_slot(std::string_view schedule, std::string_view hh_mm) {
  auto entries = parse_daily_schedule(schedule);
  if (!entries) return std::nullopt;
  // The map walks keys in byte order, which for valid keys is time order.
  const std::pair<const std::string, ScheduleEntry>* chosen = nullptr;
  const std::pair<const std::string, ScheduleEntry>* last = nullptr;
  for (const auto& kv : *entries) {
    if (!is_slot_start_key(kv.first)) continue;
    last = &kv;
    // With keys 08:00, 12:00 and 22:00, a time of 13:30 ends on 12:00, while 06:00 matches nothing
    // and falls back to 22:00 below.
    if (std::string_view(kv.first) <= hh_mm) chosen = &kv;
  }
  if (last == nullptr) return std::nullopt;
  if (chosen == nullptr) chosen = last;
  const ScheduleEntry& e = chosen->second;
  // The fields are copied out, since chosen points into entries, which ends with this call.
  return ScheduleSlot{chosen->first, e.location, e.activity, e.end_time, e.pin_id};
}

}  // namespace mirelo
