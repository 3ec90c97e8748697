// When an OC was awake: the time arithmetic that places things that happened
// while the user was away at plausible moments.  The OC's daily schedule (local
// wall-clock slots, the same every day) marks the hours it slept; every instant
// given to or returned by these functions is UTC.  Pure: no database, no clock.
//
// The schedule is read here for two members of each slot only: `activity`
// (required text) and `end_time` (optional text, "HH:MM").  A slot object that
// repeats one of them, lacks `activity` or holds a wrong type, or text that is
// not such an object, makes the whole schedule unreadable, and the OC counts as
// awake throughout.  Slots whose key or end time is not "HH:MM" are skipped.  A
// slot whose activity contains "睡" is sleep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/time.h"

namespace mirelo {

// A stretch of time, start before end (UTC).
struct TimeWindow {
  TimePoint start;
  TimePoint end;

  bool operator==(const TimeWindow&) const = default;
};

// The windows in [lower, upper] in which the OC was not in a sleep slot,
// ascending, touching pieces merged.  Empty when lower is not before upper.
std::vector<TimeWindow> awake_windows(std::string_view schedule, TimePoint lower, TimePoint upper);

// Up to n ascending instants inside the windows, at least 60 seconds apart,
// shared out over the windows by their lengths.  The same windows, n and seed
// always give the same instants.
std::vector<TimePoint> pick_window_time(std::span<const TimeWindow> windows, size_t n, uint64_t seed);

// When a delayed event falls due: 30 minutes to 2.5 hours after now.
TimePoint backfill_delay_due(TimePoint now_utc, uint64_t draw);

// The windows in [lower, upper] in which at least two of the schedules' owners
// were awake (one schedule per group member).  Windows that only touch do not
// overlap.  Empty with fewer than two schedules.
std::vector<TimeWindow> group_awake_windows(std::span<const std::string> schedules, TimePoint lower, TimePoint upper);

// Up to n ascending instants laid into the windows (ascending) from the start of
// the first one, 60 to 180 seconds apart within a window; a step that runs past
// a window's end continues at the next window's start.
std::vector<TimePoint> pick_catchup_times(std::span<const TimeWindow> windows, size_t n, uint64_t seed);

}  // namespace mirelo
