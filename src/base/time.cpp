#include "base/time.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>
#include <type_traits>
#include <vector>

namespace mirelo {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::seconds;
using std::chrono::sys_days;

static_assert(std::is_same_v<TimePoint::rep, int64_t>, "the pinned clock stores the raw count");

// The pinned value as a raw count; this sentinel means "real clock".  One
// atomic word, so readers never see half of an update.
constexpr int64_t kRealClock = std::numeric_limits<int64_t>::min();
std::atomic<int64_t> g_pinned{kRealClock};

std::optional<std::tm> local_tm(int64_t secs) {
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return std::nullopt;
  return tm;
}

// UTC offset in seconds in force at the instant `secs` (0 if unknown).
int64_t offset_at(int64_t secs) {
  auto tm = local_tm(secs);
  return tm ? static_cast<int64_t>(tm->tm_gmtoff) : 0;
}

std::string strftime_text(const std::tm& tm, const char* fmt) {
  if (fmt == nullptr || *fmt == '\0') return {};
  std::string buf(64, '\0');
  for (;;) {
    size_t n = std::strftime(buf.data(), buf.size(), fmt, &tm);
    // strftime answers 0 both for "too small" and for an empty result; the
    // cap stops a format that can only produce "" from growing forever.
    if (n > 0 || buf.size() >= 4096) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// The time point with `secs` whole seconds and a sub-second part, or nothing
// when it falls outside TimePoint's range (about the years 1678 to 2261).
std::optional<TimePoint> make_time(int64_t secs, TimePoint::duration fraction) {
  int64_t count;
  if (__builtin_mul_overflow(secs, int64_t{1'000'000'000}, &count) ||
      __builtin_add_overflow(count, fraction.count(), &count))
    return std::nullopt;
  return TimePoint(TimePoint::duration(count));
}

TimePoint::duration fraction_of(TimePoint t) { return t - floor<seconds>(t); }

// t moved by `secs`, held at the ends of the range instead of overflowing.
TimePoint shifted(TimePoint t, int64_t secs) {
  if (auto r = make_time(floor<seconds>(t).time_since_epoch().count() + secs, fraction_of(t)))
    return *r;
  return secs < 0 ? TimePoint::min() : TimePoint::max();
}

// Reads 1..max_digits ASCII digits at text[pos].
std::optional<int> read_number(std::string_view text, size_t& pos, int max_digits) {
  int value = 0;
  int digits = 0;
  while (digits < max_digits && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

std::string fraction_text(TimePoint t) {
  auto nanos = fraction_of(t).count();
  if (nanos == 0) return {};
  if (nanos % 1000000 == 0) return fmt::format(".{:03}", nanos / 1000000);
  if (nanos % 1000 == 0) return fmt::format(".{:06}", nanos / 1000);
  return fmt::format(".{:09}", nanos);
}

// "YYYY-MM-DDTHH:MM:SS[.fff]" of a time point's UTC-axis fields.
std::string rfc3339_fields(TimePoint t) {
  auto day = floor<days>(t);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{floor<seconds>(t - day)};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     fraction_text(t));
}

}  // namespace

TimePoint now() {
  int64_t pinned = g_pinned.load(std::memory_order_acquire);
  if (pinned == kRealClock) return std::chrono::system_clock::now();
  return TimePoint(TimePoint::duration(pinned));
}

void set_clock_for_test(std::optional<TimePoint> fixed) {
  int64_t raw = fixed ? fixed->time_since_epoch().count() : kRealClock;
  if (fixed && raw == kRealClock) ++raw;  // TimePoint::min() cannot be told from "unpinned"
  g_pinned.store(raw, std::memory_order_release);
}

std::string format_local(TimePoint t, const char* fmt) {
  auto tm = local_tm(unix_seconds(t));
  if (!tm) return {};
  return strftime_text(*tm, fmt);
}

std::string format_utc(TimePoint t, const char* fmt) {
  std::time_t tt = static_cast<std::time_t>(unix_seconds(t));
  std::tm tm{};
  if (gmtime_r(&tt, &tm) == nullptr) return {};
  return strftime_text(tm, fmt);
}

std::string now_local_text() { return format_local(now(), kDateTimeFmt); }

std::string now_utc_text() { return format_utc(now(), kDateTimeFmt); }

std::optional<TimePoint> parse_utc(std::string_view text, const char* fmt) {
  if (fmt == nullptr) return std::nullopt;
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  size_t pos = 0;
  for (const char* f = fmt; *f != '\0'; ++f) {
    if (*f != '%') {
      if (pos >= text.size() || text[pos] != *f) return std::nullopt;
      ++pos;
      continue;
    }
    ++f;
    std::optional<int> v;
    switch (*f) {
      case 'Y': v = read_number(text, pos, 4); if (v) year = *v; break;
      case 'm': v = read_number(text, pos, 2); if (v) month = *v; break;
      case 'd': v = read_number(text, pos, 2); if (v) day = *v; break;
      case 'H': v = read_number(text, pos, 2); if (v) hour = *v; break;
      case 'M': v = read_number(text, pos, 2); if (v) minute = *v; break;
      case 'S': v = read_number(text, pos, 2); if (v) second = *v; break;
      case '%':
        if (pos >= text.size() || text[pos] != '%') return std::nullopt;
        ++pos;
        continue;
      default:
        return std::nullopt;  // a conversion this parser does not offer (or a lone '%')
    }
    if (!v) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{year},
                                  std::chrono::month{static_cast<unsigned>(month)},
                                  std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  auto secs = std::chrono::sys_seconds{sys_days{ymd}} + std::chrono::hours{hour} +
              std::chrono::minutes{minute} + seconds{second};
  return make_time(secs.time_since_epoch().count(), TimePoint::duration::zero());
}

TimePoint local_wall(TimePoint t) { return shifted(t, offset_at(unix_seconds(t))); }

TimePoint now_local_wall() { return local_wall(now()); }

std::optional<TimePoint> from_local_wall(TimePoint wall, LocalPick pick) {
  const int64_t w = unix_seconds(wall);

  // The instant lies within a day of the wall value, so every offset that can
  // apply is in force at one of these samples (zones change offset months
  // apart, never twice in 12 hours); each offset o that is in force at w - o
  // gives one instant.
  std::vector<int64_t> offsets;
  for (int64_t k = -2; k <= 2; ++k) {
    int64_t o = offset_at(w + k * 12 * 3600);
    if (std::find(offsets.begin(), offsets.end(), o) == offsets.end()) offsets.push_back(o);
  }
  std::optional<int64_t> earliest;
  for (int64_t o : offsets) {
    int64_t candidate = w - o;
    if (offset_at(candidate) != o) continue;
    if (!earliest || candidate < *earliest) earliest = candidate;
  }
  if (earliest) return make_time(*earliest, fraction_of(wall));
  if (pick == LocalPick::kEarliestOrUnchanged) return wall;
  if (pick == LocalPick::kEarliestOrOffsetBefore) {
    // In a gap every candidate misses; the earliest of them lies before the
    // change, so the offset there is the one in force before it.
    int64_t before = w - *std::max_element(offsets.begin(), offsets.end());
    return make_time(w - offset_at(before), fraction_of(wall));
  }
  return std::nullopt;
}

std::optional<TimePoint> parse_local(std::string_view text, const char* fmt, LocalPick pick) {
  auto wall = parse_wall(text, fmt);
  if (!wall) return std::nullopt;
  return from_local_wall(*wall, pick);
}

std::chrono::year_month_day local_date(TimePoint t) {
  return std::chrono::year_month_day{floor<days>(local_wall(t))};
}

int64_t days_between(std::chrono::year_month_day from, std::chrono::year_month_day to) {
  return (sys_days{to} - sys_days{from}).count();
}

std::string rfc3339_utc(TimePoint t) { return rfc3339_fields(t) + "+00:00"; }

std::string rfc3339_local(TimePoint t) {
  int64_t offset = offset_at(unix_seconds(t));
  int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{}{}{:02}:{:02}", rfc3339_fields(shifted(t, offset)), offset < 0 ? '-' : '+',
                     minutes / 60, minutes % 60);
}

int64_t unix_seconds(TimePoint t) { return floor<seconds>(t).time_since_epoch().count(); }

uint64_t unsigned_unix_seconds(TimePoint t) {
  int64_t s = unix_seconds(t);
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

uint32_t subsec_nanos(TimePoint t) {
  return static_cast<uint32_t>(fraction_of(t).count());
}

}  // namespace mirelo
