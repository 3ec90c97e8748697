// Dates and stored timestamps as the Chinese phrases prompts use.  Stored times
// written by SQLite are UTC "%Y-%m-%d %H:%M:%S" and are shown in local time;
// "today" is the local date.  Pure functions; an unreadable text gives no phrase.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/time.h"

namespace mirelo {

// The fixed festivals of every year, then the lunar festivals of 2026 and 2027.
std::optional<std::string_view> festival_on(std::chrono::year_month_day date);

// "MM-DD" or "M-D" with white space around it, a valid month and day of a leap
// year (so 02-29 passes); none otherwise.
std::optional<std::pair<uint32_t, uint32_t>> parse_month_day(std::string_view text);

// The festival line (today, tomorrow or the day after) followed by the birthday
// line (today or within three days); none when both are absent.
std::optional<std::string> date_hint_lines(std::chrono::year_month_day today, std::string_view birthday_md);

// "[M月D日 HH:MM]" of a stored UTC time in local time.
std::optional<std::string> format_history_time_prefix(std::string_view stored_utc);

// How many days, weeks, months or years ago the stored UTC time lies, by local
// dates; "" when it does not parse.  A time later than now counts as today.
std::string relative_time_phrase(std::string_view stored_utc, TimePoint now_utc);

}  // namespace mirelo
