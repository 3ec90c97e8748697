// The back-end's clock and its date-time texts.
//
// Two kinds of time points travel through the code, both as TimePoint:
//  - instants: a moment on the UTC axis (now(), parse_utc of a UTC text,
//    parse_local of a local text);
//  - wall times: a reading of the local clock, kept on the UTC axis so that
//    format_utc prints its fields and subtracting two of them gives the naive
//    wall-clock difference (local_wall, now_local_wall, parse_wall).
// Stored texts carry no zone; the caller knows which kind it holds.
//
// The local zone is the process's (TZ honoured).  A test that changes TZ calls
// tzset() afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirelo {

using TimePoint = std::chrono::system_clock::time_point;

inline constexpr const char* kDateTimeFmt = "%Y-%m-%d %H:%M:%S";
inline constexpr const char* kDateFmt = "%Y-%m-%d";
inline constexpr const char* kHourMinFmt = "%H:%M";
inline constexpr const char* kStampFmt = "%Y%m%d_%H%M%S";

// The one clock of the back-end: the system clock, unless a test pinned it.
TimePoint now();
// Pins now() to a fixed value (thread-safe); nullopt returns to the real clock.
void set_clock_for_test(std::optional<TimePoint> fixed);

// strftime of the moment in the local zone / in UTC (whole seconds, floored).
std::string format_local(TimePoint t, const char* fmt);
std::string format_utc(TimePoint t, const char* fmt);
std::string now_local_text();  // format_local(now(), kDateTimeFmt)
std::string now_utc_text();    // format_utc(now(), kDateTimeFmt)

// Strict parse of a zone-less text, read as UTC.  The format may use %Y (1-4
// digits), %m %d %H %M %S (1-2 digits each), %% and literal characters, which
// must match exactly; no white space is skipped and the whole text must be
// consumed.  The date must exist (no 30 February), hours 0-23, minutes and
// seconds 0-59, and the result within TimePoint's range (years 1678 to 2261).
// Fields the format lacks default to 1970-01-01 00:00:00, so
// "07:30" with kHourMinFmt gives 07:30 of the epoch day.  Callers that need a
// canonical text (zero-padded) compare format_utc of the result with it.
std::optional<TimePoint> parse_utc(std::string_view text, const char* fmt);

// The same parse for a local wall-clock text; the result is a wall time.
inline std::optional<TimePoint> parse_wall(std::string_view text, const char* fmt) {
  return parse_utc(text, fmt);
}

// The local clock's reading at instant t, as a wall time.
TimePoint local_wall(TimePoint t);
TimePoint now_local_wall();  // local_wall(now())

// How to place a local wall time on the UTC axis when the clock change makes
// it ambiguous (clock turned back: it occurs twice) or non-existent (clock
// turned forward: skipped).
enum class LocalPick {
  kEarliest,             // ambiguous: the earlier instant; non-existent: nothing
  kEarliestOrUnchanged,  // ambiguous: the earlier instant; non-existent: the wall
                         // value itself, taken as UTC
  kEarliestOrOffsetBefore,  // ambiguous: the earlier instant; non-existent: with the
                            // offset in force before the change (02:30 in a
                            // 02:00→03:00 gap reads as 03:30 after it)
};

// The instant at which the local clock reads `wall`.
std::optional<TimePoint> from_local_wall(TimePoint wall, LocalPick pick);
// parse_wall, then from_local_wall.
std::optional<TimePoint> parse_local(std::string_view text, const char* fmt, LocalPick pick);

// The local calendar date of instant t (with the zone's offset at t).
std::chrono::year_month_day local_date(TimePoint t);
// Calendar days from `from` to `to` (negative when `to` is earlier).
int64_t days_between(std::chrono::year_month_day from, std::chrono::year_month_day to);

// RFC 3339 texts: "2026-12-12T06:30:05+00:00", with ".fff", ".ffffff" or
// ".fffffffff" (the fewest that hold the fraction exactly) when the fraction of
// the second is not zero.  The offset is always numeric, never "Z".
std::string rfc3339_utc(TimePoint t);
std::string rfc3339_local(TimePoint t);  // with the local offset in force at t

// Whole seconds since 1970-01-01 UTC, floored.
int64_t unix_seconds(TimePoint t);
// The same as an unsigned seed: 0 for a time before 1970.
uint64_t unsigned_unix_seconds(TimePoint t);
// Nanoseconds within the second (0..999999999).
uint32_t subsec_nanos(TimePoint t);

}  // namespace mirelo
