/*
 * Checks the date and time wording used in prompts: month-day parsing, festival and birthday
 * hints, the time prefix of history lines, and phrases for how long ago something was. Expected
 * texts are put together from the same format strings and festival tables the code uses, so a
 * change of wording does not break the tests but a wrong choice of phrase does. Stored times are
 * UTC, and the tests that turn them into local dates run in a fixed zone eight hours ahead.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "deepseek/prompt/time_phrase_texts.h"
#include "deepseek/prompt/time_phrases.h"
#include "support/time_env.h"

namespace mirelo {
namespace {

using namespace time_text;
using std::chrono::year_month_day;

year_month_day ymd(int y, unsigned m, unsigned d) {
  return year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

// Looks the name up in the table, so the expected hints follow it. A date missing from the table
// is recorded as a failure and the test goes on with an empty name.
std::string_view fixed(unsigned m, unsigned d) {
  for (const auto& f : kFixedFestivals)
    if (f.month == m && f.day == d) return f.name;
  ADD_FAILURE() << "no fixed festival on " << m << "-" << d;
  return "";
}

std::string_view lunar(int y, unsigned m, unsigned d) {
  for (const auto& f : kLunarFestivals)
    if (f.year == y && f.month == m && f.day == d) return f.name;
  ADD_FAILURE() << "no lunar festival on " << y << "-" << m << "-" << d;
  return "";
}

// Outer spaces are trimmed, the wide U+3000 included, but inner ones and signs are refused. 02-29
// is accepted because no year is known, while 02-30 exists in no year. 4294967297 is 2^32 + 1 and
// would wrap to month 1 in 32 bits, so it must be caught as too large.
TEST(TimePhrases, ParseMonthDay) {
  using MD = std::optional<std::pair<uint32_t, uint32_t>>;
  struct Case {
    const char* text;
    MD md;
  } cases[] = {
      {" 12-25\u3000", MD{{12, 25}}}, {"1-5", MD{{1, 5}}},  {"01-05", MD{{1, 5}}}, {"02-29", MD{{2, 29}}},
      {"12/25", std::nullopt},       {"12-25-1", std::nullopt}, {"12 - 25", std::nullopt}, {"", std::nullopt},
      {"02-30", std::nullopt},       {"13-01", std::nullopt},   {"-5", std::nullopt},      {"5-", std::nullopt},
      {"+1-5", std::nullopt},        {"00-10", std::nullopt},   {"4294967297-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_month_day(c.text), c.md) << c.text;
}

// Festivals are announced on the day and up to two days ahead, birthdays up to three: on 5 March a
// birthday on 03-08 is mentioned, on 4 March it is not. If both apply, the festival line comes
// first. Near the end of December the search must go on into January, and an unreadable birthday
// is ignored. A birthday on 02-29 gives a hint only when that date exists in the year.
TEST(TimePhrases, DateHintsAcrossYearEndsLunarYearsAndLeapDays) {
  auto tomorrow = [](std::string_view f) { return fmt::format(kFestivalTomorrow, f); };
  auto after = [](std::string_view f) { return fmt::format(kFestivalDayAfter, f); };
  struct Case {
    year_month_day today;
    const char* birthday;
    std::optional<std::string> hints;
  } cases[] = {
      {ymd(2026, 9, 30), "", tomorrow(fixed(10, 1))},
      {ymd(2026, 12, 23), "", tomorrow(fixed(12, 24))},
      {ymd(2026, 12, 31), "", tomorrow(fixed(1, 1))},
      {ymd(2027, 12, 30), "", after(fixed(1, 1))},
      {ymd(2026, 9, 23), "", after(lunar(2026, 9, 25))},
      {ymd(2026, 9, 24), "", tomorrow(lunar(2026, 9, 25))},
      {ymd(2027, 2, 5), "", tomorrow(lunar(2027, 2, 6))},
      {ymd(2026, 2, 16), "", tomorrow(lunar(2026, 2, 17))},
      {ymd(2026, 3, 8), "03-08", fmt::format(kFestivalToday, fixed(3, 8)) + std::string(kBirthdayToday)},
      {ymd(2026, 3, 5), "03-08", fmt::format(kBirthdaySoon, 3, 8)},
      {ymd(2026, 3, 4), "3-8", std::nullopt},  // four days away
      {ymd(2026, 3, 5), "not a day", std::nullopt},
      {ymd(2028, 2, 28), "02-29", fmt::format(kBirthdaySoon, 2, 29)},
      {ymd(2028, 2, 29), "02-29", std::string(kBirthdayToday)},
      {ymd(2027, 2, 27), "02-29", std::nullopt},  // no 29 February in 2027
      {ymd(2026, 12, 30), "01-01", after(fixed(1, 1)) + fmt::format(kBirthdaySoon, 1, 1)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(date_hint_lines(c.today, c.birthday), c.hints) << static_cast<int>(c.today.year()) << "-"
                                                             << static_cast<unsigned>(c.today.month()) << "-"
                                                             << static_cast<unsigned>(c.today.day());
}

// Walks each year day by day and counts festivals that fall on no fixed date. The lunar table
// holds dates by year, so 2025 and 2028 must give none, while 2026 and 2027 give six each.
TEST(TimePhrases, LunarFestivalsOnlyIn2026And2027) {
  for (int y : {2025, 2026, 2027, 2028}) {
    int lunar_days = 0;
    for (auto d = std::chrono::sys_days(ymd(y, 1, 1)); d < std::chrono::sys_days(ymd(y + 1, 1, 1));
         d += std::chrono::days(1)) {
      year_month_day day(d);
      auto f = festival_on(day);
      bool is_fixed = false;
      for (const auto& x : kFixedFestivals)
        is_fixed |= x.month == static_cast<unsigned>(day.month()) && x.day == static_cast<unsigned>(day.day());
      if (f && !is_fixed) ++lunar_days;
      if (is_fixed) {
        EXPECT_TRUE(f);
      }
    }
    EXPECT_EQ(lunar_days, (y == 2026 || y == 2027) ? 6 : 0) << y;
  }
}

class LocalTime : public ::testing::Test {
 protected:
  test::ScopedTimeZone tz_{"Asia/Shanghai"};
};

TEST_F(LocalTime, HistoryPrefixInLocalTime) {
  EXPECT_EQ(format_history_time_prefix("2026-03-05 00:07:00"), fmt::format(kHistoryPrefix, 3, 5, "08", "07"));
  // 16:05 UTC is 00:05 on the next day in Shanghai, so the prefix must move to 1 January. The hour
  // and minute are padded to two digits, the month and day are not.
  EXPECT_EQ(format_history_time_prefix("2026-12-31 16:05:09"), fmt::format(kHistoryPrefix, 1, 1, "00", "05"));
  EXPECT_EQ(format_history_time_prefix("2026-03-05T00:07:00"), std::nullopt);
  EXPECT_EQ(format_history_time_prefix(""), std::nullopt);
}

// Days are counted between local dates, not in blocks of 24 hours: 15:59:59 UTC is only about
// twelve hours earlier but falls on the local day before. Up to 34 days the phrase uses whole
// weeks, so 34 / 7 gives 4. From 35 days it counts calendar months, so 31 January to 7 March reads
// as two. A time that can't be read gives an empty phrase.
TEST_F(LocalTime, RelativeTimeByLocalDates) {
  TimePoint now = *parse_utc("2026-03-07 04:00:00", kDateTimeFmt);  // 12:00 local
  struct Case {
    const char* stored;
    std::string phrase;
  } cases[] = {
      {"2026-03-08 00:00:00", std::string(kToday)},       // later than now
      {"2026-03-06 16:00:00", std::string(kToday)},       // 00:00 local today
      {"2026-03-06 15:59:59", std::string(kYesterday)},   // 23:59 local yesterday
      {"2026-03-05 04:00:00", std::string(kDayBefore)},
      {"2026-03-04 04:00:00", fmt::format(kDaysAgo, 3)},
      {"2026-03-01 04:00:00", fmt::format(kDaysAgo, 6)},
      {"2026-02-28 04:00:00", fmt::format(kWeeksAgo, 1)},
      {"2026-02-01 04:00:00", fmt::format(kWeeksAgo, 4)},  // 34 days
      {"2026-01-31 04:00:00", fmt::format(kMonthsAgo, 2)},  // 35 days, two calendar months
      {"2025-02-01 04:00:00", fmt::format(kYearsAgo, 1)},   // 400 days
      {"2023-12-07 04:00:00", fmt::format(kYearsAgo, 2)},
      {"bad", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_time_phrase(c.stored, now), c.phrase) << c.stored;
  // 35 days within one calendar month pair still reads at least one month.
  TimePoint apr = *parse_utc("2026-04-30 04:00:00", kDateTimeFmt);
  EXPECT_EQ(relative_time_phrase("2026-03-26 04:00:00", apr), fmt::format(kMonthsAgo, 1));
}

}  // namespace
}  // namespace mirelo
