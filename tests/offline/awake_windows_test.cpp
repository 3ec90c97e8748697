// Awake windows and the instants laid into them, in two time zones: schedules
// are local wall-clock times, the windows and instants UTC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backfill/awake_windows.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

using std::chrono::seconds;

// Runs every test once per time zone. Expected times are written as local text and converted with
// local(), so the same figures hold in both zones while the comparisons are made on UTC instants.
// local() dereferences the parse result unchecked, so the texts must be valid.
class AwakeWindows : public ::testing::TestWithParam<const char*> {
 protected:
  // A local wall-clock text as the UTC instant it names in the zone under test.
  static TimePoint local(const char* text) { return *parse_local(text, kDateTimeFmt, LocalPick::kEarliest); }
  static TimeWindow window(const char* from, const char* to) { return {local(from), local(to)}; }

  // Set when the fixture is built and held through the test body, so the helpers and the code
  // under test share one zone.
  ScopedTimeZone zone_{GetParam()};
};

// In POSIX zone strings the sign is reversed: CST-8 is eight hours ahead of UTC. Local 07:00 there
// is 23:00 UTC of the day before, so a schedule day and a UTC day do not coincide.
INSTANTIATE_TEST_SUITE_P(Zones, AwakeWindows, ::testing::Values("UTC0", "CST-8"));

// The end time is earlier than the start, so the sleep runs into the next day.
constexpr const char* kNightSleeper = R"({"07:00":{"activity":"上班","location":"公司"},)"
                                       R"("23:00":{"activity":"睡觉","end_time":"07:00"}})";

// A slot holds until its end time or the next slot, and the last slot of a day carries over
// midnight. With sleep from 22:00 to 06:00 and work at 09:00, no slot holds from 06:00 to 09:00,
// which counts as awake. That piece touches the working time, so both become one window.
TEST_P(AwakeWindows, ScheduleSlotsCutTheSleep) {
  struct Case {
    const char* name;
    std::string schedule;
    const char* from;
    const char* to;
    // Windows in ascending order with no two touching; an empty list means asleep throughout.
    std::vector<TimeWindow> want;
  } cases[] = {
      {"a night's sleep across midnight, every night",
       kNightSleeper,
       "2026-03-01 20:00:00",
       "2026-03-03 10:00:00",
       {window("2026-03-01 20:00:00", "2026-03-01 23:00:00"), window("2026-03-02 07:00:00", "2026-03-02 23:00:00"),
        window("2026-03-03 07:00:00", "2026-03-03 10:00:00")}},
      {"a nap until the next slot",
       R"({"09:00":{"activity":"看书"},"13:00":{"activity":"午睡"},)"
       R"("14:00":{"activity":"散步"}})",
       "2026-03-01 12:00:00",
       "2026-03-01 15:30:00",
       {window("2026-03-01 12:00:00", "2026-03-01 13:00:00"), window("2026-03-01 14:00:00", "2026-03-01 15:30:00")}},
      {"after midnight the evening's sleep slot is still in force",
       R"({"08:00":{"activity":"起床"},"22:00":{"activity":"睡觉"}})",
       "2026-03-02 00:30:00",
       "2026-03-02 09:00:00",
       {window("2026-03-02 08:00:00", "2026-03-02 09:00:00")}},
      {"a passed end time leaves the OC awake; touching pieces merge",
       R"({"09:00":{"activity":"工作"},"22:00":{"activity":"睡觉","end_time":"06:00"}})",
       "2026-03-01 21:00:00",
       "2026-03-02 10:00:00",
       {window("2026-03-01 21:00:00", "2026-03-01 22:00:00"), window("2026-03-02 06:00:00", "2026-03-02 10:00:00")}},
      {"sleep all day", R"({"00:00":{"activity":"睡大觉"}})", "2026-03-01 10:00:00", "2026-03-02 10:00:00", {}},
      {"an end time that is not HH:MM skips its slot only",
       R"({"08:00":{"activity":"起床"},"12:00":{"activity":"睡觉","end_time":"1点"},"22:00":{"activity":"睡觉"}})",
       "2026-03-01 07:00:00",
       "2026-03-01 13:00:00",
       {window("2026-03-01 08:00:00", "2026-03-01 13:00:00")}},
      {"seconds of the bounds are kept",
       kNightSleeper,
       "2026-03-01 22:59:30",
       "2026-03-02 07:00:10",
       {window("2026-03-01 22:59:30", "2026-03-01 23:00:00"), window("2026-03-02 07:00:00", "2026-03-02 07:00:10")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(awake_windows(c.schedule, local(c.from), local(c.to)), c.want) << c.name;
  }
}

TEST_P(AwakeWindows, WithoutAUsableScheduleTheOcIsAwakeThroughout) {
  // The range covers 23:00, so a sleep slot there would cut it if one of the unusable schedules
  // were read after all.
  const TimePoint from = local("2026-03-01 22:00:00");
  const TimePoint to = local("2026-03-02 09:00:00");
  const std::vector<TimeWindow> whole{{from, to}};
  // Apart from a badly written end time, which costs only its own slot, a fault in one slot
  // discards the whole schedule: the 23:00 sleep is ignored because the 08:00 slot lacks an
  // activity.
  const char* unusable[] = {
      "{}",
      "",
      "not json",
      "[]",
      R"({"7:00":{"activity":"睡觉"},"24:00":{"activity":"睡觉"}})",  // no valid key
      R"({"23:00":{"activity":"睡觉"},"08:00":{"location":"家"}})",   // a slot without activity
      R"({"23:00":{"activity":"睡觉","activity":"睡觉"}})",           // a repeated member
      R"({"23:00":{"activity":"睡觉","end_time":7}})",                // a wrong type
      R"({"23:00":{"activity":["睡觉"]}})",
      R"({"23:00":"睡觉"})",
  };
  for (const char* schedule : unusable) EXPECT_EQ(awake_windows(schedule, from, to), whole) << schedule;
  // Members other than the two are not read; a null end time is none.
  EXPECT_EQ(awake_windows(R"({"23:00":{"activity":"睡觉","location":1,"location":2,"end_time":null}})", from, to),
            (std::vector<TimeWindow>{}));
  // Bounds in the wrong order or equal give nothing, whatever the schedule.
  EXPECT_TRUE(awake_windows("{}", to, from).empty());
  EXPECT_TRUE(awake_windows("{}", from, from).empty());
}

// Instants are shared out by awake time, not by window. The windows last 600 and 1200 seconds, so
// three instants have 600 seconds each: one falls in the first window and two in the second.
TEST_P(AwakeWindows, InstantsShareTheWindowsByLength) {
  const TimePoint t0 = local("2026-03-01 10:00:00");
  const std::vector<TimeWindow> two{{t0, t0 + seconds(600)}, {t0 + seconds(3600), t0 + seconds(4800)}};
  // Includes the smallest and the largest seed, where arithmetic on the seed is most likely to go
  // wrong.
  for (uint64_t seed : {0ULL, 7ULL, 1234ULL, ~0ULL}) {
    auto got = pick_window_time(two, 3, seed);
    ASSERT_EQ(got.size(), 3u) << seed;
    EXPECT_LE(two[0].start, got[0]);
    EXPECT_LE(got[0], two[0].end);
    for (size_t i = 1; i < 3; ++i) {
      EXPECT_LE(two[1].start, got[i]) << seed;
      EXPECT_LE(got[i], two[1].end) << seed;
    }
    // The two instants in the same window keep at least a minute between them.
    EXPECT_GE(got[2] - got[1], seconds(60)) << seed;
    EXPECT_EQ(pick_window_time(two, 3, seed), got) << "same inputs, same instants";
  }
  // 90 seconds hold two instants: one in the first 30 seconds, one at the end.
  const std::vector<TimeWindow> short_one{{t0, t0 + seconds(90)}};
  // Five are asked for, but three instants a minute apart would need 120 seconds. The number
  // returned may therefore be smaller than the number requested.
  for (uint64_t seed : {1ULL, 99ULL, 123456789ULL}) {
    auto got = pick_window_time(short_one, 5, seed);
    ASSERT_EQ(got.size(), 2u) << seed;
    EXPECT_LT(got[0], t0 + seconds(30)) << seed;
    EXPECT_EQ(got[1], t0 + seconds(90)) << seed;
  }
  // Nothing asked, nothing to lay into.
  EXPECT_TRUE(pick_window_time(two, 0, 1).empty());
  EXPECT_TRUE(pick_window_time({}, 3, 1).empty());
  // One window has no length and the other ends before it starts; both count as no room.
  const std::vector<TimeWindow> empty_ones{{t0, t0}, {t0 + seconds(5), t0}};
  EXPECT_TRUE(pick_window_time(empty_ones, 3, 1).empty());
  // A one-second window holds one instant.
  const std::vector<TimeWindow> tiny{{t0, t0 + seconds(1)}};
  auto one = pick_window_time(tiny, 3, 42);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_LE(one[0], t0 + seconds(1));
}

TEST_P(AwakeWindows, InstantsStayInsideTheirWindowsAMinuteApart) {
  const TimePoint t0 = local("2026-03-01 08:00:00");
  // Ascending and apart: the second window ends at 14800 seconds, before the third starts at
  // 20000.
  const std::vector<TimeWindow> windows{{t0, t0 + seconds(100)},
                                        {t0 + seconds(4000), t0 + seconds(4000 + 3 * 3600)},
                                        {t0 + seconds(20000), t0 + seconds(20000 + 7200)}};
  for (uint64_t seed = 0; seed < 200; ++seed) {
    // From a single instant to many per window, so both the choice of window and the spacing
    // inside it are exercised.
    for (size_t n : {1u, 2u, 7u, 40u}) {
      auto got = pick_window_time(windows, n, seed * 0x1234567ULL);
      ASSERT_FALSE(got.empty());
      // A caller may get fewer than n, but never more, and never none while there is room.
      ASSERT_LE(got.size(), n);
      for (size_t i = 0; i < got.size(); ++i) {
        bool inside = false;
        // Both ends belong to the window here.
        for (const TimeWindow& w : windows) inside = inside || (w.start <= got[i] && got[i] <= w.end);
        EXPECT_TRUE(inside) << seed << " " << n << " " << i;
        // The first instant has no predecessor; the minimum gap also holds from one window to the
        // next.
        if (i > 0) {
          EXPECT_GE(got[i] - got[i - 1], seconds(60)) << seed << " " << n << " " << i;
        }
      }
    }
  }
}

// The delay is 1800 seconds plus the seed modulo 7201. Seed 7200 gives 9000, the longest delay,
// and 7201 wraps round to 1800.
TEST_P(AwakeWindows, DelayedEventsFallDueHalfAnHourToTwoAndAHalfLater) {
  const TimePoint now = local("2026-03-01 08:00:00");
  EXPECT_EQ(backfill_delay_due(now, 0), now + seconds(1800));
  EXPECT_EQ(backfill_delay_due(now, 7200), now + seconds(9000));
  EXPECT_EQ(backfill_delay_due(now, 7201), now + seconds(1800));
  EXPECT_EQ(backfill_delay_due(now, ~0ULL), now + seconds(1800 + (~0ULL % 7201)));
}

TEST_P(AwakeWindows, GroupWindowsNeedTwoMembersAwake) {
  // Awake 08:00-12:00 and 10:00-14:00, asleep otherwise.
  const std::string a = R"({"00:00":{"activity":"睡觉"},"08:00":{"activity":"上课"},"12:00":{"activity":"睡觉"}})";
  const std::string b = R"({"00:00":{"activity":"睡觉"},"10:00":{"activity":"画画"},"14:00":{"activity":"睡觉"}})";
  // Awake from 12:00, the moment the first schedule falls asleep, so the two share no time.
  const std::string touching = R"({"00:00":{"activity":"睡觉"},"12:00":{"activity":"画画"},)"
                               R"("14:00":{"activity":"睡觉"}})";
  // Without slots a member is awake for the whole range, so it pairs with whoever else is awake:
  // 08:00 to 12:00 with one and 10:00 to 14:00 with the other, which join into 08:00 to 14:00.
  const std::string awake_all_day = "{}";
  const TimePoint from = local("2026-03-01 06:00:00");
  const TimePoint to = local("2026-03-01 20:00:00");
  struct Case {
    const char* name;
    std::vector<std::string> schedules;
    std::vector<TimeWindow> want;
  } cases[] = {
      {"overlap", {a, b}, {window("2026-03-01 10:00:00", "2026-03-01 12:00:00")}},
      {"only touching", {a, touching}, {}},
      {"one member", {a}, {}},
      {"nobody", {}, {}},
      {"a third member awake all day joins each of them",
       {a, b, awake_all_day},
       {window("2026-03-01 08:00:00", "2026-03-01 14:00:00")}},
      {"unreadable schedules are awake throughout", {"x", "y"}, {{from, to}}},
  };
  // Fewer than two schedules can never give a window, even where the single member is awake.
  for (const Case& c : cases) EXPECT_EQ(group_awake_windows(c.schedules, from, to), c.want) << c.name;
}

// Starts at the first window and moves on by steps of 60 to 180 seconds. A step that leaves a
// window lands on the start of the next one.
TEST_P(AwakeWindows, CatchUpInstantsWalkThroughTheWindows) {
  const TimePoint t0 = local("2026-03-01 09:00:00");
  const std::vector<TimeWindow> windows{
      {t0, t0 + seconds(50)}, {t0 + seconds(1000), t0 + seconds(1500)}, {t0 + seconds(5000), t0 + seconds(5100)}};
  for (uint64_t seed : {0ULL, 5ULL, 77ULL, 0xDEADBEEFULL}) {
    // Twenty is more than fits: at the shortest step the windows hold at most 1 + 9 + 2 = 12
    // instants, so the walk ends when the windows run out.
    auto got = pick_catchup_times(windows, 20, seed);
    // Even at the longest step the second window holds three, at 1000, 1180 and 1360 seconds,
    // which makes four with the first.
    ASSERT_GE(got.size(), 4u) << seed;
    // The first window has room for one; the step then runs past it.
    EXPECT_EQ(got[0], t0);
    // The first window lasts 50 seconds, less than the shortest step.
    EXPECT_EQ(got[1], t0 + seconds(1000));
    // Follows the window each instant should be in. It starts at the second because got[1] opens
    // that one.
    size_t w = 1;
    for (size_t i = 1; i < got.size(); ++i) {
      while (w + 1 < windows.size() && got[i] >= windows[w].end) ++w;
      EXPECT_LE(windows[w].start, got[i]) << seed << " " << i;
      // The end is excluded here, unlike for pick_window_time.
      EXPECT_LT(got[i], windows[w].end) << seed << " " << i;
      const auto step = got[i] - got[i - 1];
      // An instant on a window's start was moved there by a jump, so the step limits apply only to
      // the others.
      if (got[i] != windows[w].start) {
        EXPECT_GE(step, seconds(60)) << seed << " " << i;
        EXPECT_LE(step, seconds(180)) << seed << " " << i;
      }
    }
    EXPECT_EQ(pick_catchup_times(windows, 20, seed), got);
    // Asking for fewer only cuts the walk short: the first instants stay the same.
    EXPECT_EQ(pick_catchup_times(windows, 2, seed), (std::vector<TimePoint>{got[0], got[1]}));
  }
  EXPECT_TRUE(pick_catchup_times(windows, 0, 1).empty());
  EXPECT_TRUE(pick_catchup_times({}, 3, 1).empty());
}

}  // namespace
}  // namespace mirelo::test
