// Scoped changes of the process's time environment for tests: the local time
// zone (TZ) and the pinned back-end clock.  Both restore what was there before.
#pragma once

#include <optional>
#include <string>

#include "base/time.h"

namespace mirelo::test {

// Sets TZ (an IANA name such as "Europe/Berlin", or a POSIX rule) for the scope.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// A POSIX TZ rule under which the local time is now about midday, for programs
// started by a test whose behaviour depends on the hour (late-night scenes).
std::string midday_time_zone();

// Pins now() for the scope; the real clock is back afterwards.
class ScopedClock {
 public:
  explicit ScopedClock(TimePoint t) : t_(t) { set_clock_for_test(t_); }
  ~ScopedClock() { set_clock_for_test(std::nullopt); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

  void set(TimePoint t) { set_clock_for_test(t_ = t); }
  void advance(TimePoint::duration d) { set(t_ + d); }

 private:
  TimePoint t_;
};

}  // namespace mirelo::test
