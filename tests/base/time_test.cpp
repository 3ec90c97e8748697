/*
 * Checks conversions between instants, local wall times, calendar dates and text, mostly by
 * running tables of inputs against fixed answers. A TimePoint plays two parts here: a real
 * instant, or a wall reading stored as if it were UTC, so which one a value means depends on the
 * call it goes into. Time zone and clock are set through scoped objects that must stay alive while
 * the calls they affect run. Later tests cross-check the conversions against each other over a
 * whole year and read the pinned clock from several threads.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/time_env.h"

namespace mirelo {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using test::ScopedClock;
using test::ScopedTimeZone;

// An instant (or wall time) built without the code under test.
TimePoint at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  // The calendar part becomes a day count and the rest is added as plain durations, so an hour of
  // 24 would roll into the next day. Nothing checks the date, so callers must pass one that
  // exists.
  return TimePoint(sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s});
}

struct FormatCase {
  TimePoint t;
  const char* fmt;
  const char* want;
};

// Fractions are dropped towards the past, not towards zero: 999 ms after 13:05:09 still reads 09,
// and half a second before 1970 reads 23:59:59 of the day before. Cutting towards zero would print
// 1970-01-01 00:00:00 there.
TEST(Time, FormatUtc) {
  ScopedTimeZone tz("Asia/Shanghai");  // must not matter
  const std::vector<FormatCase> cases = {
      {at(1970, 1, 1), kDateTimeFmt, "1970-01-01 00:00:00"},
      {at(2024, 2, 29, 13, 5, 9), kDateTimeFmt, "2024-02-29 13:05:09"},
      {at(2024, 2, 29, 13, 5, 9) + 999ms, kDateTimeFmt, "2024-02-29 13:05:09"},
      {at(2024, 2, 29, 13, 5, 9), kDateFmt, "2024-02-29"},
      {at(2024, 2, 29, 13, 5, 9), kHourMinFmt, "13:05"},
      {at(2026, 5, 12, 9, 30, 5), kStampFmt, "20260512_093005"},
      {at(1970, 1, 1) - 500ms, kDateTimeFmt, "1969-12-31 23:59:59"},
      {at(2024, 1, 1), "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc(c.t, c.fmt), c.want) << c.want;
}

// Also used by the RFC 3339 test for local time, where want holds that format instead of
// kDateTimeFmt.
struct ZoneFormatCase {
  const char* zone;
  TimePoint t;
  const char* want;
};

// The offset must come from the instant being formatted, not from the present day. In New York
// 12:00Z reads 07:00 in January (five hours behind) and 08:00 in July (four behind).
TEST(Time, FormatLocalFollowsTheZone) {
  const std::vector<ZoneFormatCase> cases = {
      {"UTC", at(2024, 1, 1), "2024-01-01 00:00:00"},
      {"Asia/Shanghai", at(2024, 1, 1), "2024-01-01 08:00:00"},
      {"Asia/Shanghai", at(2023, 12, 31, 16), "2024-01-01 00:00:00"},
      {"America/New_York", at(2024, 1, 15, 12), "2024-01-15 07:00:00"},
      {"America/New_York", at(2024, 7, 15, 12), "2024-07-15 08:00:00"},
      {"Europe/Berlin", at(2024, 1, 15, 12), "2024-01-15 13:00:00"},
      {"Europe/Berlin", at(2024, 7, 15, 12), "2024-07-15 14:00:00"},
      {"<+0530>-5:30", at(2024, 1, 1), "2024-01-01 05:30:00"},  // a POSIX rule, no zone file
  };
  for (const auto& c : cases) {
    // Built inside the loop so that each row runs under its own zone, and the object for one row
    // is gone before the next is made.
    ScopedTimeZone tz(c.zone);
    EXPECT_EQ(format_local(c.t, kDateTimeFmt), c.want) << c.zone;
  }
}

struct ParseCase {
  const char* text;
  const char* fmt;
  TimePoint want;
};

// Fields that the format does not mention come from 1970-01-01 00:00:00, so "07:30" read with
// kHourMinFmt is 1970-01-01 07:30. The date before 1970 must come back as a value too, not be
// mistaken for a failure.
TEST(Time, ParseUtcAccepts) {
  const std::vector<ParseCase> cases = {
      {"2024-02-29 23:59:59", kDateTimeFmt, at(2024, 2, 29, 23, 59, 59)},
      {"1970-01-01 00:00:00", kDateTimeFmt, at(1970, 1, 1)},
      {"1969-12-31 23:59:59", kDateTimeFmt, at(1969, 12, 31, 23, 59, 59)},
      {"2000-02-29 12:00:00", kDateTimeFmt, at(2000, 2, 29, 12)},
      {"2024-12-31", kDateFmt, at(2024, 12, 31)},
      {"20260512_093005", kStampFmt, at(2026, 5, 12, 9, 30, 5)},
      {"07:30", kHourMinFmt, at(1970, 1, 1, 7, 30)},
      {"23:59", kHourMinFmt, at(1970, 1, 1, 23, 59)},
      // Numbers may go unpadded, as schedule texts sometimes are.
      {"1:30", kHourMinFmt, at(1970, 1, 1, 1, 30)},
      {"2024-2-9", kDateFmt, at(2024, 2, 9)},
      {"10%", "%H%%", at(1970, 1, 1, 10)},
  };
  for (const auto& c : cases) {
    // The presence check has to be the fatal kind, because the next line dereferences the optional
    // and that is undefined when it is empty.
    auto got = parse_utc(c.text, c.fmt);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// The why text is printed when a row is wrongly accepted, since the input alone may not show what
// is wrong with it.
struct RefuseCase {
  const char* text;
  const char* fmt;
  const char* why;
};

// The text must match the format from first to last character, and nothing is normalised: 30
// February is refused, not moved to 1 March. Unpadded numbers pass, but extra digits, signs and
// stray spaces do not. The years 1600 and 9999 are valid dates that do not fit: a 64-bit count of
// nanoseconds around 1970 reaches from 1677 to 2262.
TEST(Time, ParseUtcRefuses) {
  const std::vector<RefuseCase> cases = {
      {"2024-02-30 10:00:00", kDateTimeFmt, "30 February"},
      {"2023-02-29 10:00:00", kDateTimeFmt, "29 February of a common year"},
      {"1900-02-29 10:00:00", kDateTimeFmt, "1900 is not a leap year"},
      {"2024-04-31 10:00:00", kDateTimeFmt, "31 April"},
      {"2024-13-01 10:00:00", kDateTimeFmt, "month 13"},
      {"2024-00-10 10:00:00", kDateTimeFmt, "month 0"},
      {"2024-01-00 10:00:00", kDateTimeFmt, "day 0"},
      {"2024-01-01 24:00:00", kDateTimeFmt, "hour 24"},
      {"2024-01-01 23:60:00", kDateTimeFmt, "minute 60"},
      {"2024-01-01 23:59:60", kDateTimeFmt, "second 60"},
      {"2024-01-01 10:00:00 ", kDateTimeFmt, "trailing space"},
      {"2024-01-01 10:00:00Z", kDateTimeFmt, "trailing zone letter"},
      {"2024-01-01 10:00:00.5", kDateTimeFmt, "trailing fraction"},
      {" 2024-01-01 10:00:00", kDateTimeFmt, "leading space"},
      {"2024-01-01  10:00:00", kDateTimeFmt, "two spaces"},
      {"2024-01-01 10: 00:00", kDateTimeFmt, "space inside a number field"},
      {"2024-01-01T10:00:00", kDateTimeFmt, "ISO letter T"},
      {"2024-01-01 10:00", kDateTimeFmt, "seconds missing"},
      {"2024-01-01", kDateTimeFmt, "time missing"},
      {"", kDateTimeFmt, "empty"},
      {"+2024-01-01 10:00:00", kDateTimeFmt, "sign"},
      {"-001-01-01 10:00:00", kDateTimeFmt, "negative year"},
      {"12024-01-01 10:00:00", kDateTimeFmt, "five-digit year"},
      {"2024-001-01 10:00:00", kDateTimeFmt, "three-digit month"},
      {"2024-01-01 1O:00:00", kDateTimeFmt, "letter O for zero"},
      {"２０２４-01-01 10:00:00", kDateTimeFmt, "full-width digits"},
      {"9999-12-31 23:59:59", kDateTimeFmt, "beyond the representable range"},
      {"1600-01-01 00:00:00", kDateTimeFmt, "before the representable range"},
      {"7:30 ", kHourMinFmt, "trailing space after the minutes"},
      {"730", kHourMinFmt, "colon missing"},
      {"2024-01-01", "%Y-%j", "conversion the parser does not offer"},
      {"2024", "%Y%", "lone percent at the end of the format"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_utc(c.text, c.fmt).has_value()) << c.why;
}

// Parsing and then formatting gives back the same text only if the numbers are fully padded;
// "1:30" is readable but would return as "01:30". The years 1678 and 2261 are the outermost ones
// that fit completely into 64-bit nanoseconds.
TEST(Time, CanonicalTextsRoundTrip) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"2024-02-29 23:59:59", kDateTimeFmt}, {"1999-12-31 00:00:00", kDateTimeFmt},
      {"2261-12-31 23:59:59", kDateTimeFmt}, {"1678-01-01 00:00:00", kDateTimeFmt},
      {"2024-02-29", kDateFmt},              {"20260512_093005", kStampFmt},
      {"00:00", kHourMinFmt},
  };
  for (const auto& [text, fmt] : cases) {
    auto t = parse_utc(text, fmt);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(format_utc(*t, fmt), text);
  }
}

// The two expectations differ just in the rows for a gap, where the first is empty and the second
// is the wall reading itself, taken as if it were UTC. Elsewhere both picks must agree, including
// on the earlier instant of an overlap.
struct LocalCase {
  const char* zone;
  const char* text;
  std::optional<TimePoint> earliest;  // LocalPick::kEarliest
  TimePoint or_unchanged;             // LocalPick::kEarliestOrUnchanged
  const char* why;
};

// Worked example for New York: on 3 November 01:30 happens at 05:30Z with the summer offset of -4
// and again at 06:30Z with -5, and the first one wins. On 10 March the clock jumps from 02:00 to
// 03:00, so 02:30 never happens. Lord Howe moves by 30 minutes, which catches code that assumes a
// change is one hour long.
TEST(Time, ParseLocalHandlesClockChanges) {
  const std::vector<LocalCase> cases = {
      {"UTC", "2024-03-10 02:30:00", at(2024, 3, 10, 2, 30), at(2024, 3, 10, 2, 30), "UTC"},
      {"Asia/Shanghai", "2024-01-01 08:00:00", at(2024, 1, 1), at(2024, 1, 1), "fixed +08:00"},
      {"Asia/Shanghai", "2024-07-01 00:30:00", at(2024, 6, 30, 16, 30), at(2024, 6, 30, 16, 30),
       "no daylight saving in summer"},
      {"America/New_York", "2024-07-15 08:00:00", at(2024, 7, 15, 12), at(2024, 7, 15, 12),
       "summer time"},
      {"America/New_York", "2024-01-15 07:00:00", at(2024, 1, 15, 12), at(2024, 1, 15, 12),
       "winter time"},
      {"America/New_York", "2024-03-10 01:59:59", at(2024, 3, 10, 6, 59, 59),
       at(2024, 3, 10, 6, 59, 59), "last second before the gap"},
      {"America/New_York", "2024-03-10 02:00:00", std::nullopt, at(2024, 3, 10, 2),
       "first second of the gap"},
      {"America/New_York", "2024-03-10 02:30:00", std::nullopt, at(2024, 3, 10, 2, 30),
       "inside the gap"},
      {"America/New_York", "2024-03-10 02:59:59", std::nullopt, at(2024, 3, 10, 2, 59, 59),
       "last second of the gap"},
      {"America/New_York", "2024-03-10 03:00:00", at(2024, 3, 10, 7), at(2024, 3, 10, 7),
       "first second after the gap"},
      {"America/New_York", "2024-11-03 00:59:59", at(2024, 11, 3, 4, 59, 59),
       at(2024, 11, 3, 4, 59, 59), "before the overlap"},
      {"America/New_York", "2024-11-03 01:00:00", at(2024, 11, 3, 5), at(2024, 11, 3, 5),
       "start of the overlap: summer-time instant (the other is 06:00Z)"},
      {"America/New_York", "2024-11-03 01:30:00", at(2024, 11, 3, 5, 30), at(2024, 11, 3, 5, 30),
       "inside the overlap: earlier instant (the other is 06:30Z)"},
      {"America/New_York", "2024-11-03 02:00:00", at(2024, 11, 3, 7), at(2024, 11, 3, 7),
       "after the overlap"},
      {"Europe/Berlin", "2024-03-31 02:30:00", std::nullopt, at(2024, 3, 31, 2, 30), "gap"},
      {"Europe/Berlin", "2024-10-27 02:30:00", at(2024, 10, 27, 0, 30), at(2024, 10, 27, 0, 30),
       "overlap: the earlier instant (the other is 01:30Z)"},
      {"Australia/Sydney", "2024-10-06 02:30:00", std::nullopt, at(2024, 10, 6, 2, 30),
       "southern spring gap"},
      {"Australia/Sydney", "2024-04-07 02:30:00", at(2024, 4, 6, 15, 30), at(2024, 4, 6, 15, 30),
       "southern autumn overlap"},
      {"Australia/Lord_Howe", "2024-10-06 02:15:00", std::nullopt, at(2024, 10, 6, 2, 15),
       "half-hour gap"},
      {"Australia/Lord_Howe", "2024-04-07 01:45:00", at(2024, 4, 6, 14, 45),
       at(2024, 4, 6, 14, 45), "half-hour overlap (the other is 15:15Z)"},
      {"EST5EDT,M3.2.0,M11.1.0", "2024-11-03 01:30:00", at(2024, 11, 3, 5, 30),
       at(2024, 11, 3, 5, 30), "overlap under a POSIX rule"},
      {"EST5EDT,M3.2.0,M11.1.0", "2024-03-10 02:30:00", std::nullopt, at(2024, 3, 10, 2, 30),
       "gap under a POSIX rule"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.zone);
    // Both checks below share this label, so a failure names the zone and the text of its row.
    SCOPED_TRACE(std::string(c.zone) + " " + c.text + ": " + c.why);
    EXPECT_EQ(parse_local(c.text, kDateTimeFmt, LocalPick::kEarliest), c.earliest);
    // An empty optional is unequal to any plain TimePoint, so this also demands that a result is
    // present, even inside a gap.
    EXPECT_EQ(parse_local(c.text, kDateTimeFmt, LocalPick::kEarliestOrUnchanged), c.or_unchanged);
  }
}

// The fallback of kEarliestOrUnchanged covers readable times that the zone skips. Text that cannot
// be read gives no value under either pick.
TEST(Time, ParseLocalRefusesBadText) {
  ScopedTimeZone tz("Asia/Shanghai");
  for (auto pick : {LocalPick::kEarliest, LocalPick::kEarliestOrUnchanged}) {
    EXPECT_FALSE(parse_local("2024-02-30 10:00:00", kDateTimeFmt, pick).has_value());
    EXPECT_FALSE(parse_local("2024-01-01 10:00:00 x", kDateTimeFmt, pick).has_value());
  }
}

TEST(Time, FromLocalWallKeepsTheFraction) {
  ScopedTimeZone tz("Asia/Shanghai");
  EXPECT_EQ(from_local_wall(at(2024, 1, 1, 8) + 250ms, LocalPick::kEarliest),
            at(2024, 1, 1) + 250ms);
  // Shanghai is eight hours ahead, so 07:00 on 1 January 1970 is 23:00Z the day before, a negative
  // count since the epoch. A split into seconds and fraction that rounds towards zero would go
  // wrong by a second here.
  EXPECT_EQ(from_local_wall(at(1970, 1, 1, 7) + 1ns, LocalPick::kEarliest),
            at(1969, 12, 31, 23) + 1ns);
}

TEST(Time, LocalWallReadsTheLocalClock) {
  ScopedTimeZone tz("America/New_York");
  // The spring change seen from both sides: 06:59:59Z with offset -5 reads 01:59:59, and one
  // second later 07:00Z with offset -4 reads 03:00. The fraction passes through unchanged.
  EXPECT_EQ(local_wall(at(2024, 3, 10, 6, 59, 59) + 5ms), at(2024, 3, 10, 1, 59, 59) + 5ms);
  EXPECT_EQ(local_wall(at(2024, 3, 10, 7)), at(2024, 3, 10, 3));
  // Both instants of the overlap read 01:30.
  EXPECT_EQ(local_wall(at(2024, 11, 3, 5, 30)), at(2024, 11, 3, 1, 30));
  EXPECT_EQ(local_wall(at(2024, 11, 3, 6, 30)), at(2024, 11, 3, 1, 30));
  // Wall-clock differences are naive: 01:30 to 03:30 across the spring change
  // reads two hours although one hour passed.
  auto before = local_wall(at(2024, 3, 10, 6, 30));
  auto after = local_wall(at(2024, 3, 10, 7, 30));
  EXPECT_EQ(after - before, 2h);
  // parse_wall applies no zone, so its result can be compared directly with a reading from
  // local_wall.
  EXPECT_EQ(parse_wall("2024-03-10 01:30:00", kDateTimeFmt), before);
}

// Every half hour of a year, in zones with and without clock changes: each
// instant's wall reading maps back to an instant with the same reading (the
// earlier one when the reading occurs twice), and the readings that do not
// exist or occur twice are exactly those of the clock changes.
TEST(Time, LocalRoundTripOverAWholeYear) {
  struct Zone {
    const char* name;
    int gaps;      // half-hour wall readings skipped in 2024
    int overlaps;  // half-hour wall readings that occur twice in 2024
  };
  // A one-hour change skips or repeats two half-hour readings, such as 02:00 and 02:30, while the
  // half-hour change on Lord Howe touches a single one.
  const std::vector<Zone> zones = {
      {"UTC", 0, 0},
      {"Asia/Shanghai", 0, 0},
      {"America/New_York", 2, 2},
      {"Europe/Berlin", 2, 2},
      {"Australia/Sydney", 2, 2},
      {"Australia/Lord_Howe", 1, 1},
  };
  for (const auto& z : zones) {
    ScopedTimeZone tz(z.name);
    int gaps = 0;
    int overlaps = 0;
    // Each t is used twice: first as an instant, then further down as a wall reading with the same
    // digits. Steps of 30 minutes are fine enough to land in the shortest change in the table.
    for (TimePoint t = at(2024, 1, 1); t < at(2025, 1, 1); t += 30min) {
      // Instant -> wall -> instant.
      TimePoint wall = local_wall(t);
      auto back = from_local_wall(wall, LocalPick::kEarliest);
      // This reading was taken from a real instant, so it must exist in the zone. The check is
      // fatal because back is dereferenced right after it.
      ASSERT_TRUE(back.has_value()) << z.name << " " << format_utc(t, kDateTimeFmt);
      EXPECT_EQ(local_wall(*back), wall);
      // In the second pass through an overlap the result is earlier than t: in New York 06:30Z
      // reads 01:30, which maps back to 05:30Z. The distance is at most the length of the overlap,
      // hence the limit of one hour below.
      EXPECT_LE(*back, t);
      EXPECT_TRUE(*back == t || t - *back <= 1h) << z.name;
      // Wall -> instant, counting the readings that do not exist or repeat.
      auto inst = from_local_wall(t, LocalPick::kEarliest);
      if (!inst) {
        ++gaps;
        // For a skipped reading the fallback must return exactly the input. The checks after this
        // branch need an instant, so the loop moves on.
        EXPECT_EQ(from_local_wall(t, LocalPick::kEarliestOrUnchanged), t);
        continue;
      }
      EXPECT_EQ(local_wall(*inst), t);
      // inst is the earlier of two candidates, so a repeat can only lie later, by the length of
      // the overlap: 30 minutes on Lord Howe, one hour in the other zones with changes. For 01:30
      // in New York, 05:30Z plus one hour is 06:30Z, which reads 01:30 again.
      bool twice = local_wall(*inst + 30min) == t || local_wall(*inst + 1h) == t;
      if (twice) ++overlaps;
    }
    EXPECT_EQ(gaps, z.gaps) << z.name;
    EXPECT_EQ(overlaps, z.overlaps) << z.name;
  }
}

TEST(Time, LocalDateUsesTheOffsetAtTheInstant) {
  ScopedTimeZone tz("Asia/Shanghai");
  // 23:50 and 00:10 local, twenty minutes apart, on two local dates.
  auto first = local_date(at(2024, 3, 1, 15, 50));
  auto next = local_date(at(2024, 3, 1, 16, 10));
  EXPECT_EQ(first, year{2024} / March / 1);
  EXPECT_EQ(next, year{2024} / March / 2);
  EXPECT_EQ(days_between(first, next), 1);
  // The result is signed and counts from the first argument to the second, so swapping them flips
  // the sign.
  EXPECT_EQ(days_between(next, first), -1);
  EXPECT_EQ(days_between(first, first), 0);

  // Takes over from the Shanghai zone, which is still in scope. The two objects are destroyed in
  // reverse order, this one first.
  ScopedTimeZone ny("America/New_York");
  // 01:30 EST and 23:59 EDT of the day the clocks go forward.
  EXPECT_EQ(local_date(at(2024, 3, 10, 6, 30)), year{2024} / March / 10);
  EXPECT_EQ(local_date(at(2024, 3, 11, 3, 59)), year{2024} / March / 10);
  // With the summer offset of -4 this is local midnight, the start of 11 March. The winter offset
  // that applied earlier on the 10th would give 23:00 and the wrong date.
  EXPECT_EQ(local_date(at(2024, 3, 11, 4, 0)), year{2024} / March / 11);
}

// Counts calendar days with leap days included: 28 February to 1 March is two days in 2024 and one
// in 2023. The last pair crosses 1970, where day numbers counted from the epoch change sign.
TEST(Time, DaysBetweenCalendarDates) {
  EXPECT_EQ(days_between(year{2024} / February / 28, year{2024} / March / 1), 2);
  EXPECT_EQ(days_between(year{2023} / February / 28, year{2023} / March / 1), 1);
  EXPECT_EQ(days_between(year{2023} / December / 31, year{2024} / December / 31), 366);
  EXPECT_EQ(days_between(year{1969} / December / 31, year{1970} / January / 1), 1);
}

struct RfcCase {
  TimePoint t;
  const char* want;
};

// The fraction has no digits or else 3, 6 or 9, the shortest group that loses nothing: 120 ms
// prints .120 with its zero kept, 500 µs prints .000500. One millisecond before 1970 must borrow
// from the second and print 59.999.
TEST(Time, Rfc3339Utc) {
  ScopedTimeZone tz("Asia/Shanghai");  // must not matter
  const TimePoint base = at(2026, 12, 12, 6, 30, 5);
  const std::vector<RfcCase> cases = {
      {base, "2026-12-12T06:30:05+00:00"},
      {base + 123ms, "2026-12-12T06:30:05.123+00:00"},
      {base + 120ms, "2026-12-12T06:30:05.120+00:00"},
      {base + 500us, "2026-12-12T06:30:05.000500+00:00"},
      {base + 123456us, "2026-12-12T06:30:05.123456+00:00"},
      {base + 123000001ns, "2026-12-12T06:30:05.123000001+00:00"},
      {base + 1ns, "2026-12-12T06:30:05.000000001+00:00"},
      {at(1970, 1, 1) - 1ms, "1969-12-31T23:59:59.999+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(c.t), c.want);
}

TEST(Time, Rfc3339LocalCarriesTheOffset) {
  const TimePoint base = at(2026, 12, 12, 6, 30, 5);
  // POSIX rules write the offset with the opposite sign, so "<+0530>-5:30" is ahead of UTC and
  // prints +05:30. The row for -02:30 shows that the minutes follow the sign of the hours:
  // 06:30:05 less 2:30 is 04:00:05.
  const std::vector<ZoneFormatCase> cases = {
      {"UTC", base, "2026-12-12T06:30:05+00:00"},
      {"Asia/Shanghai", base + 250ms, "2026-12-12T14:30:05.250+08:00"},
      {"America/New_York", base, "2026-12-12T01:30:05-05:00"},
      {"America/New_York", at(2026, 7, 1, 12), "2026-07-01T08:00:00-04:00"},
      {"<+0530>-5:30", base, "2026-12-12T12:00:05+05:30"},
      {"<-0230>2:30", base, "2026-12-12T04:00:05-02:30"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.zone);
    EXPECT_EQ(rfc3339_local(c.t), c.want) << c.zone;
  }
}

TEST(Time, UnixSecondsAndNanos) {
  EXPECT_EQ(unix_seconds(at(1970, 1, 1)), 0);
  EXPECT_EQ(unix_seconds(at(2024, 1, 1)), 1704067200);
  EXPECT_EQ(unix_seconds(at(1970, 1, 1) + 1500ms), 1);
  // Rounds down, not towards zero: half a second before the epoch belongs to second -1.
  EXPECT_EQ(unix_seconds(at(1970, 1, 1) - 500ms), -1);
  EXPECT_EQ(unsigned_unix_seconds(at(2024, 1, 1) + 999ms), 1704067200u);
  // Instants before 1970 become 0 in the unsigned form; a plain cast of -1 would wrap to a huge
  // number.
  EXPECT_EQ(unsigned_unix_seconds(at(1970, 1, 1) - 1s), 0u);
  EXPECT_EQ(subsec_nanos(at(2024, 1, 1) + 123456789ns), 123456789u);
  // The fraction counts up from the rounded-down second, so it stays non-negative: -250 ms is
  // second -1 plus 750,000,000 ns.
  EXPECT_EQ(subsec_nanos(at(1970, 1, 1) - 250ms), 750000000u);
}

TEST(Time, PinnedClock) {
  ScopedTimeZone tz("Asia/Shanghai");
  {
    // The inner braces end the pin before the last part of the test, which needs the real clock.
    ScopedClock clock(at(2024, 1, 1, 0, 0, 0) + 42ms);
    EXPECT_EQ(now(), at(2024, 1, 1) + 42ms);
    // A pinned clock does not run by itself; it moves when the test calls advance or set.
    EXPECT_EQ(now(), now());
    EXPECT_EQ(now_utc_text(), "2024-01-01 00:00:00");
    EXPECT_EQ(now_local_text(), "2024-01-01 08:00:00");
    EXPECT_EQ(now_local_wall(), at(2024, 1, 1, 8) + 42ms);
    clock.advance(90min);
    EXPECT_EQ(now_local_text(), "2024-01-01 09:30:00");
  }
  // Unpinned: the real clock again.
  auto before = system_clock::now();
  auto t = now();
  auto after = system_clock::now();
  EXPECT_LE(before, t);
  EXPECT_LE(t, after);
}

TEST(Time, PinnedClockAtTheLowestValueStaysPinned) {
  ScopedClock clock(TimePoint::min());
  // The lowest TimePoint must work as an ordinary pinned value, so it cannot double as a marker
  // for "not pinned". If it did, now() would give the real time, which is far later than 1970.
  EXPECT_LT(now(), at(1970, 1, 1));
}

TEST(Time, PinnedClockIsSafeAcrossThreads) {
  const TimePoint a = at(2024, 1, 1);
  // Differs from a in the years and in the fraction, so a value mixed from halves of both would
  // match neither.
  const TimePoint b = at(2030, 6, 15, 12, 0, 0) + 123ms;
  ScopedClock clock(a);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        TimePoint t = now();
        // Readers count mismatches in an atomic and leave the assertion to the main thread.
        // Anything but the two pinned values is bad, be it a half-written one or the real time.
        if (t != a && t != b) bad.fetch_add(1);
      }
    });
  for (int i = 0; i < 20000; ++i) clock.set(i % 2 == 0 ? b : a);
  stop.store(true);
  // The readers hold references to locals of this test, so they must be joined before those go out
  // of scope. Joining also makes the count below final, and destroying a joinable std::thread
  // would end the program.
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace mirelo
