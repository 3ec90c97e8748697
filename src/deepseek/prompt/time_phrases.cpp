/*
 * Turns dates into short phrases for prompts: festival and birthday hints, a time prefix for
 * history lines and the age of a stored moment. Stored times are parsed as UTC and compared as
 * local calendar dates, so a phrase changes at local midnight and not after 24 hours. Text that
 * cannot be parsed yields no phrase instead of an error. The functions keep no state; the festival
 * tables they search are constant.
 */
#include "deepseek/prompt/time_phrases.h"

#include <fmt/core.h>

#include "base/text.h"
#include "deepseek/prompt/time_phrase_texts.h"

namespace mirelo {

namespace {

using namespace time_text;

using std::chrono::day;
using std::chrono::days;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Goes through sys_days so that month and year ends carry over: 2024-12-31 plus 1 is 2025-01-01.
year_month_day plus_days(year_month_day d, int n) { return year_month_day(sys_days(d) + days(n)); }

bool same_month_day(year_month_day d, std::pair<uint32_t, uint32_t> md) {
  return static_cast<unsigned>(d.month()) == md.first && static_cast<unsigned>(d.day()) == md.second;
}

std::optional<uint32_t> parse_digits(std::string_view s) {
  // Nine digits at most, since 999999999 still fits in uint32_t and longer numbers might overflow.
  // Signs and spaces are refused.
  if (s.empty() || s.size() > 9) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

}  // namespace

// Fixed festivals are searched first, so one of them hides a lunar festival on the same day. Lunar
// rows hold a full date with its year; a year without rows has no lunar festivals.
std::optional<std::string_view> festival_on(year_month_day date) {
  unsigned m = static_cast<unsigned>(date.month());
  unsigned d = static_cast<unsigned>(date.day());
  for (const FixedFestival& f : kFixedFestivals)
    if (f.month == m && f.day == d) return f.name;
  int y = static_cast<int>(date.year());
  for (const LunarFestival& f : kLunarFestivals)
    if (f.year == y && f.month == m && f.day == d) return f.name;
  return std::nullopt;
}

std::optional<std::pair<uint32_t, uint32_t>> parse_month_day(std::string_view text) {
  std::string_view t = trim_ws(text);
  size_t dash = t.find('-');
  if (t.empty() || dash == std::string_view::npos) return std::nullopt;
  auto m = parse_digits(t.substr(0, dash));
  auto d = parse_digits(t.substr(dash + 1));
  if (!m || !d) return std::nullopt;
  // 2024 is a leap year, so "02-29" is accepted as a birthday.
  year_month_day ymd{std::chrono::year(2024), month(*m), day(*d)};
  // The limits are tested on the parsed numbers because month and day are only sure to hold values
  // up to 255; 257 could otherwise turn into a valid month.
  if (*m > 12 || *d > 31 || !ymd.ok()) return std::nullopt;
  return std::pair{*m, *d};
}

// Gives at most one festival line, for the nearest of today and the next two days, and at most one
// birthday line, looking three days ahead. An unreadable birthday only loses its own line.
std::optional<std::string> date_hint_lines(year_month_day today, std::string_view birthday_md) {
  std::string out;
  if (auto f = festival_on(today)) {
    out += fmt::format(kFestivalToday, *f);
  } else if (auto f1 = festival_on(plus_days(today, 1))) {
    out += fmt::format(kFestivalTomorrow, *f1);
  } else if (auto f2 = festival_on(plus_days(today, 2))) {
    out += fmt::format(kFestivalDayAfter, *f2);
  }
  if (auto md = parse_month_day(birthday_md)) {
    if (same_month_day(today, *md)) {
      out += kBirthdayToday;
    } else {
      for (int ahead = 1; ahead <= 3; ++ahead) {
        if (same_month_day(plus_days(today, ahead), *md)) {
          out += fmt::format(kBirthdaySoon, md->first, md->second);
          break;
        }
      }
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> format_history_time_prefix(std::string_view stored_utc) {
  auto t = parse_utc(stored_utc, kDateTimeFmt);
  if (!t) return std::nullopt;
  year_month_day d = local_date(*t);
  return fmt::format(kHistoryPrefix, static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()),
                     format_local(*t, "%H"), format_local(*t, "%M"));
}

std::string relative_time_phrase(std::string_view stored_utc, TimePoint now_utc) {
  auto t = parse_utc(stored_utc, kDateTimeFmt);
  if (!t) return "";
  year_month_day then = local_date(*t);
  year_month_day today = local_date(now_utc);
  // A stored time later than now is clamped to 0 and reads as today.
  int64_t n = std::max<int64_t>(0, days_between(then, today));
  if (n == 0) return std::string(kToday);
  if (n == 1) return std::string(kYesterday);
  if (n == 2) return std::string(kDayBefore);
  if (n <= 6) return fmt::format(kDaysAgo, n);
  // Whole weeks, rounded down: 13 days give 1 and 34 days give 4.
  if (n <= 34) return fmt::format(kWeeksAgo, n / 7);
  // Counts calendar months and ignores the day: 2024-11-20 to 2025-01-05 is 12 + (1 - 11) = 2. The
  // casts to a signed type come before the subtraction, as 1 - 11 would wrap in unsigned.
  int64_t months = (static_cast<int>(today.year()) - static_cast<int>(then.year())) * int64_t{12} +
                   (static_cast<int64_t>(static_cast<unsigned>(today.month())) -
                    static_cast<int64_t>(static_cast<unsigned>(then.month())));
  if (months < 12) return fmt::format(kMonthsAgo, std::max<int64_t>(months, 1));
  // Years are rounded down too, so 23 months still give 1.
  return fmt::format(kYearsAgo, months / 12);
}

}  // namespace mirelo
