/*
 * Computes when a reply falls due from the daily schedule, the local time and a seed. A busy or
 * sleeping activity in the current slot leads to a second reading of the same JSON for the slot's
 * end; otherwise, also without a slot, a short delay is drawn from the seed. Both results pass the
 * same upper limit.
 */
#include "delay/reply_delay.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "base/hash.h"
#include "base/json_record.h"
#include "base/text.h"
#include "schedule/daily_schedule.h"

namespace mirelo {

namespace {

#include "delay/words.inc"

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr seconds kLongestDelay{14400};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Minutes of the day of a valid slot key ("HH:MM").
int key_minutes(std::string_view key) { return ((key[0] - '0') * 10 + (key[1] - '0')) * 60 + (key[3] - '0') * 10 + (key[4] - '0'); }

// Sleep is tested on its own because it heeds negations; the other words count wherever they
// occur.
bool is_busy(std::string_view activity) {
  if (mentions_sleeping(activity)) return true;
  return std::any_of(std::begin(kBusyWords), std::end(kBusyWords),
                     [&](std::string_view w) { return activity.find(w) != std::string_view::npos; });
}

// The second reading of the schedule: only each entry's end time.
struct SlotEnd {
  std::optional<std::string> end_time;
  static constexpr auto json = json_record("SlotEnd", json_field("end_time", &SlotEnd::end_time));
};

// When the slot in force at `local_now` ends: its end time when that comes
// before the next slot starts, else the next start; `local_now` itself when the
// schedule gives nothing usable.
TimePoint busy_slot_end(std::string_view schedule, TimePoint local_now, std::string_view now_hhmm) {
  // The pointers kept in `keys` refer into this map, so it has to outlive them. Zero-padded keys
  // sort as text in time order.
  auto entries = read_json<std::map<std::string, SlotEnd>>(schedule);
  if (!entries) return local_now;
  std::vector<std::pair<std::string, const SlotEnd*>> keys;  // sorted as text: the map's order
  for (const auto& [key, entry] : *entries)
    if (is_slot_start_key(key)) keys.emplace_back(key, &entry);
  if (keys.empty()) return local_now;

  const TimePoint today = std::chrono::floor<days>(local_now);
  // With keys 08:00 and 22:00 at 01:30 no key is reached yet, so yesterday's 22:00 slot is in
  // force and the next start is 08:00 today.
  size_t current = keys.size() - 1;
  TimePoint current_date = today - days(1);  // every key later than now: last night's slot
  for (size_t i = keys.size(); i-- > 0;) {
    if (keys[i].first <= now_hhmm) {
      current = i;
      current_date = today;
      break;
    }
  }
  const std::string& current_key = keys[current].first;
  const TimePoint next_start = current + 1 < keys.size()
                                   ? current_date + minutes(key_minutes(keys[current + 1].first))
                                   : current_date + days(1) + minutes(key_minutes(keys.front().first));

  if (const auto& end_text = keys[current].second->end_time) {
    if (auto end_key = normalize_hhmm(*end_text)) {
      TimePoint end = current_date + minutes(key_minutes(*end_key));
      // An end before the start crosses midnight: a slot from 22:00 to 06:00 ends on the day after
      // current_date.
      if (*end_key < current_key) end += days(1);
      if (end < next_start) return end;
    }
  }
  return next_start;
}

}  // namespace

TimePoint reply_delay_model(std::string_view schedule, TimePoint local_now, uint64_t seed) {
  const std::string now_hhmm = format_utc(local_now, kHourMinFmt);
  auto slot = current_schedule_slot(schedule, now_hhmm);
  TimePoint due;
  if (slot && is_busy(slot->activity)) {
    due = busy_slot_end(schedule, local_now, now_hhmm);
  } else {
    // The third output of a splitmix64 generator seeded with the Unix time.
    uint64_t z = splitmix64_mix(seed + 3 * kSplitmix64Gamma);
    // The remainder runs from 0 to 420, so the delay is 60 to 480 seconds; a remainder of 100
    // gives 160. The same seed gives the same delay.
    due = local_now + seconds(z % 421 + 60);
  }
  // Asked at 01:30 in a busy slot that ends at 08:00, the reply is due at 05:30.
  return std::min(due, local_now + kLongestDelay);
}

bool mentions_sleeping(std::string_view text) {
  const std::vector<std::string_view> chars = split_chars(text);
  for (size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] != kSleepChar) continue;
    size_t from = i >= 3 ? i - 3 : 0;
    std::string before;
    for (size_t k = from; k < i; ++k) before += chars[k];
    bool negated = std::any_of(std::begin(kSleepNegations), std::end(kSleepNegations),
                               [&](std::string_view n) { return before.find(n) != std::string::npos; });
    bool not_after = i + 1 < chars.size() && chars[i + 1] == kSleepNegationAfter;
    // A negated mention only moves the scan on; a later plain one still makes the text true.
    if (!negated && !not_after) return true;
  }
  return false;
}

std::optional<std::string> normalize_hhmm(std::string_view text) {
  text = trim_ws(text);
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view h = text.substr(0, colon);
  std::string_view m = text.substr(colon + 1);
  if (h.empty() || h.size() > 2 || !std::all_of(h.begin(), h.end(), is_ascii_digit)) return std::nullopt;
  // Two minute digits are required, so "7:5" is refused, as is "12:30:00", which leaves "30:00"
  // after the first colon. "7:05" becomes "07:05".
  if (m.size() != 2 || !std::all_of(m.begin(), m.end(), is_ascii_digit)) return std::nullopt;
  int hour = h.size() == 1 ? h[0] - '0' : (h[0] - '0') * 10 + (h[1] - '0');
  int minute = (m[0] - '0') * 10 + (m[1] - '0');
  if (hour > 23 || minute > 59) return std::nullopt;
  return fmt::format("{:02}:{:02}", hour, minute);
}

}  // namespace mirelo
