/*
 * Turns daily schedules into stretches of awake time and places instants in such stretches.
 * Schedule text becomes slots sorted by start, which are laid over the local days around the
 * range; the pieces between neighbouring boundaries are tested, and the awake ones are converted
 * to UTC and merged. The group version sweeps over the edges of each member's windows. The pickers
 * take finished windows and vary by the seed alone, so no state is kept between calls.
 */
#include "backfill/awake_windows.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "base/hash.h"
#include "base/json_record.h"
#include "schedule/daily_schedule.h"

namespace mirelo {

namespace {

#include "backfill/texts.inc"

using std::chrono::days;
using std::chrono::minutes;
using std::chrono::seconds;

// The two members of a slot this reading looks at.
struct AwakeSlotEntry {
  std::string activity;
  std::optional<std::string> end_time;

  static constexpr auto json = json_record("AwakeSlotEntry", json_field("activity", &AwakeSlotEntry::activity),
                                           json_field_or_default("end_time", &AwakeSlotEntry::end_time));
};

struct Slot {
  int start = 0;           // minutes after midnight
  std::optional<int> end;  // minutes after midnight
  bool asleep = false;
};

// Reads fixed positions without checking them, so the text must have passed is_slot_start_key
// first. "07:30" gives 7 * 60 + 30 = 450.
int minutes_of(std::string_view hh_mm) {
  return ((hh_mm[0] - '0') * 10 + (hh_mm[1] - '0')) * 60 + (hh_mm[3] - '0') * 10 + (hh_mm[4] - '0');
}

// The valid slots in start order; none when the schedule is unusable.
std::vector<Slot> read_slots(std::string_view schedule) {
  auto entries = read_json<std::map<std::string, AwakeSlotEntry>>(schedule);
  if (!entries) return {};
  std::vector<Slot> slots;
  for (const auto& [key, entry] : *entries) {  // byte order of "HH:MM" is time order
    if (!is_slot_start_key(key)) continue;
    if (entry.end_time && !is_slot_start_key(*entry.end_time)) continue;
    Slot slot{minutes_of(key), std::nullopt, entry.activity.find(kSleepMark) != std::string::npos};
    if (entry.end_time) slot.end = minutes_of(*entry.end_time);
    slots.push_back(slot);
  }
  return slots;
}

using WallDay = std::chrono::time_point<std::chrono::system_clock, days>;

// Where a slot of `day` ends: that day, or the next when the end is earlier
// than the start.
TimePoint slot_end(WallDay day, const Slot& slot) {
  return day + days(*slot.end < slot.start ? 1 : 0) + minutes(*slot.end);
}

// The slot in force is the last one starting at or before the minute; slots must be sorted and not
// empty. With a single slot from 23:00 to 07:00, minute 360 (06:00) lies before 1380, so
// yesterday's slot applies and ends today at 07:00.
bool asleep_at(const std::vector<Slot>& slots, TimePoint wall) {
  const WallDay day = std::chrono::floor<days>(wall);
  const int now_min = static_cast<int>(std::chrono::duration_cast<minutes>(wall - day).count());
  auto later = std::upper_bound(slots.begin(), slots.end(), now_min, [](int m, const Slot& s) { return m < s.start; });
  // Before the day's first slot the previous day's last one is still in force.
  const Slot& slot = later == slots.begin() ? slots.back() : *std::prev(later);
  const WallDay slot_day = later == slots.begin() ? day - days(1) : day;
  // The end itself is outside the slot, and a gap up to the next start counts as awake. A slot
  // without an end lasts until the next one begins.
  if (slot.end && wall >= slot_end(slot_day, slot)) return false;
  return slot.asleep;
}

TimePoint to_utc(TimePoint wall) { return *from_local_wall(wall, LocalPick::kEarliestOrUnchanged); }

}  // namespace

std::vector<TimeWindow> awake_windows(std::string_view schedule, TimePoint lower, TimePoint upper) {
  if (!(lower < upper)) return {};
  const std::vector<Slot> slots = read_slots(schedule);
  if (slots.empty()) return {{lower, upper}};

  const TimePoint lo = local_wall(lower);
  const TimePoint hi = local_wall(upper);
  std::vector<TimePoint> bounds{lo, hi};
  // The day before is needed because a slot that began then may end inside the range.
  for (WallDay day = std::chrono::floor<days>(lo) - days(1); day <= std::chrono::floor<days>(hi) + days(1);
       day += days(1)) {
    for (const Slot& slot : slots) {
      bounds.push_back(day + minutes(slot.start));
      if (slot.end) bounds.push_back(slot_end(day, slot));
    }
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

  std::vector<TimeWindow> out;
  // Sleep can change only at a boundary, so testing the start of a piece answers for all of it.
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    if (!(bounds[i + 1] > lo && bounds[i] < hi)) continue;
    const TimePoint seg_start = std::max(bounds[i], lo);
    const TimePoint seg_end = std::min(bounds[i + 1], hi);
    if (!(seg_start < seg_end) || asleep_at(slots, seg_start)) continue;
    // Wall times around a clock change may convert to instants outside the range or out of order,
    // hence the clamp and the second emptiness test.
    const TimePoint start = std::max(to_utc(seg_start), lower);
    const TimePoint end = std::min(to_utc(seg_end), upper);
    if (!(start < end)) continue;
    if (!out.empty() && start <= out.back().end) {
      out.back().end = std::max(out.back().end, end);
    } else {
      out.push_back({start, end});
    }
  }
  return out;
}

std::vector<TimePoint> pick_window_time(std::span<const TimeWindow> windows, size_t n, uint64_t seed) {
  if (n == 0 || windows.empty()) return {};
  using u128 = unsigned __int128;
  const size_t count = windows.size();
  std::vector<uint64_t> length(count), capacity(count);
  u128 total_length = 0, total_capacity = 0;
  for (size_t i = 0; i < count; ++i) {
    const int64_t secs = std::chrono::duration_cast<seconds>(windows[i].end - windows[i].start).count();
    length[i] = secs > 0 ? static_cast<uint64_t>(secs) : 0;
    // Both ends count as places: 120 seconds hold 120 / 60 + 1 = 3 instants, at 0, 60 and 120.
    capacity[i] = length[i] > 0 ? length[i] / 60 + 1 : 0;
    total_length += length[i];
    total_capacity += capacity[i];
  }
  if (total_length == 0 || total_capacity == 0) return {};
  const u128 k = std::min<u128>(n, total_capacity);

  // Largest remainders: each window's exact share rounded down, then one more
  // to the windows with the largest remainders while they have room.
  std::vector<uint64_t> share(count, 0);
  std::vector<u128> remainder(count, 0);
  u128 given = 0;
  for (size_t i = 0; i < count; ++i) {
    if (length[i] == 0) continue;
    // The product can outgrow 64 bits, hence u128. For n = 5 and windows of 3600 and 1800 seconds,
    // 18000 / 5400 gives 3 with remainder 1800 and 9000 / 5400 gives 1 with remainder 3600; the
    // fifth goes to the second window, making 3 and 2.
    const u128 q = k * length[i] / total_length;
    share[i] = static_cast<uint64_t>(std::min<u128>(capacity[i], q));
    remainder[i] = k * length[i] - total_length * q;
    given += share[i];
  }
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return remainder[a] > remainder[b]; });
  for (size_t i : order) {
    if (given >= k) break;
    if (share[i] < capacity[i]) {
      ++share[i];
      ++given;
    }
  }

  std::vector<TimePoint> instants;
  for (size_t i = 0; i < count; ++i) {
    if (share[i] == 0) continue;
    const uint64_t span = std::max<uint64_t>(length[i], 1);
    // Window i draws from position 1000 * i onwards, so neighbouring windows reuse no draw until a
    // share exceeds 1000. Overflow just wraps, as the type is unsigned.
    const uint64_t base = seed + 1000 * static_cast<uint64_t>(i) * kSplitmix64Gamma;
    if (share[i] == 1) {
      instants.push_back(windows[i].start + seconds(splitmix64_mix(base) % (span + 1)));
      continue;
    }
    const uint64_t step = span / (share[i] - 1);
    const uint64_t stride = std::max<uint64_t>(step, 1);
    for (uint64_t m = 0; m < share[i]; ++m) {
      uint64_t offset = m * stride < span ? m * stride : span;
      // The shift is at most step - 61, so the next instant stays at least 61 seconds away. Three
      // instants in 600 seconds have step 300: they sit at 0, 300 and 600 plus up to 239, the last
      // cut back to 600.
      if (step >= 61) offset += splitmix64_mix(base + m * kSplitmix64Gamma) % (step - 60);
      instants.push_back(windows[i].start + seconds(std::min(offset, span)));
    }
  }
  std::sort(instants.begin(), instants.end());
  instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
  std::vector<TimePoint> kept;
  for (TimePoint t : instants) {
    // Instants from neighbouring windows can still be less than a minute apart; the later one is
    // dropped, so the result may hold fewer than n.
    if (kept.empty() || std::chrono::duration_cast<seconds>(t - kept.back()).count() >= 60) kept.push_back(t);
  }
  return kept;
}

TimePoint backfill_delay_due(TimePoint now_utc, uint64_t draw) {
  return now_utc + seconds(static_cast<int64_t>(draw % 7201) + 1800);
}

// Counts how many owners are awake while walking the sorted edges. Windows 08:00 to 12:00 and
// 10:00 to 14:00 bring the count to 2 at 10:00 and back to 1 at 12:00, which gives 10:00 to 12:00.
std::vector<TimeWindow> group_awake_windows(std::span<const std::string> schedules, TimePoint lower, TimePoint upper) {
  if (schedules.size() < 2) return {};
  struct Edge {
    TimePoint at;
    int delta;
  };
  std::vector<Edge> edges;
  for (const std::string& schedule : schedules) {
    for (const TimeWindow& w : awake_windows(schedule, lower, upper)) {
      edges.push_back({w.start, +1});
      edges.push_back({w.end, -1});
    }
  }
  // At one instant, ends come before starts: windows that only touch never overlap.
  std::sort(edges.begin(), edges.end(),
            [](const Edge& a, const Edge& b) { return a.at != b.at ? a.at < b.at : a.delta < b.delta; });
  std::vector<TimeWindow> out;
  int awake = 0;
  TimePoint opened{};  // set whenever two or more are awake
  for (const Edge& e : edges) {
    const int before = awake;
    awake += e.delta;
    if (before < 2 && awake >= 2) {
      opened = e.at;
    } else if (before >= 2 && awake < 2 && opened < e.at) {
      out.push_back({opened, e.at});
    }
  }
  return out;
}

std::vector<TimePoint> pick_catchup_times(std::span<const TimeWindow> windows, size_t n, uint64_t seed) {
  if (n == 0 || windows.empty()) return {};
  std::vector<TimePoint> out;
  size_t current = 0;
  TimePoint t = windows[0].start;
  for (size_t j = 0; j < n; ++j) {
    // One step may overshoot a window, so the search moves on until a window still has room.
    // Running out of windows returns what was placed so far, possibly fewer than n.
    while (t >= windows[current].end) {
      if (++current == windows.size()) return out;
      t = windows[current].start;
    }
    t = std::max(t, windows[current].start);
    out.push_back(t);
    t += seconds(60 + splitmix64_mix(seed + static_cast<uint64_t>(j) * kSplitmix64Gamma) % 121);
  }
  return out;
}

}  // namespace mirelo
