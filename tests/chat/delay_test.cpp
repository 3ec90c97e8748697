#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "chat_fixture.h"
#include "commands/chat/send.h"
#include "delay/reply_delay.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

#include "example_texts.inc"

using namespace std::chrono_literals;

// {"HH:MM": {"location": "", "activity": a, "end_time": e}, ...}; an empty end
// leaves the member out.
struct Slot {
  const char* start;
  std::string_view activity;
  const char* end = "";
};
std::string schedule(std::initializer_list<Slot> slots) {
  std::string out = "{";
  for (const auto& s : slots) {
    if (out.size() > 1) out += ",";
    out += fmt::format(R"("{}":{{"location":"","activity":"{}")", s.start, s.activity);
    if (*s.end) out += fmt::format(R"(,"end_time":"{}")", s.end);
    out += "}";
  }
  return out + "}";
}

class ReplyDue : public ChatDb {
 protected:
  void set_schedule(const std::string& text) const {
    sql("DELETE FROM oc_personas");
    sql(fmt::format("INSERT INTO oc_personas (user_id, oc_name, core_personality, daily_schedule) "
                    "VALUES ('a', 'A', 'x', '{}')",
                    text));
  }
  // The due time of a reply queued at the local wall time `local_now`, as UTC text.
  std::string due_at(const char* local_now) const {
    ScopedClock clock(*from_local_wall(wall(local_now), LocalPick::kEarliest));
    return format_utc(compute_reply_due(db(), "a"), kDateTimeFmt);
  }
};

// Busy and asleep slots end the wait at their end (or the next start), never
// more than four hours on.  Each case runs on a winter day in three zones.
TEST_F(ReplyDue, BusySlotsInThreeZones) {
  const std::string work = schedule({{"09:00", kWorkActivity, "12:00"}, {"13:00", kLunchActivity}});
  struct Case {
    const char* name;
    std::string schedule;
    const char* now;
    const char* due;  // local wall time
  } cases[] = {
      {"busy until the slot's end", work, "2026-01-15 10:30:00", "2026-01-15 12:00:00"},
      {"an end already passed is due at once", work, "2026-01-15 12:30:00", "2026-01-15 12:00:00"},
      {"asleep since last night, capped",
       schedule({{"23:00", kSleepActivity}, {"08:00", kGetUpActivity}}), "2026-01-15 02:00:00",
       "2026-01-15 06:00:00"},
      {"end time written 1:30 lies on the next date",
       schedule({{"23:00", kWorkActivity, "1:30"}, {"08:00", kGetUpActivity}}), "2026-01-15 23:30:00",
       "2026-01-16 01:30:00"},
      {"end after the next start is ignored",
       schedule({{"09:00", kWorkActivity, "14:00"}, {"13:00", kLunchActivity}}), "2026-01-15 10:30:00",
       "2026-01-15 13:00:00"},
      {"end equal to the start is on the same date",
       schedule({{"09:00", kWorkActivity, "09:00"}, {"13:00", kLunchActivity}}), "2026-01-15 10:30:00",
       "2026-01-15 09:00:00"},
      {"unusable end time", schedule({{"09:00", kWorkActivity, "12:5"}, {"13:00", kLunchActivity}}),
       "2026-01-15 10:30:00", "2026-01-15 13:00:00"},
      {"one key: the same slot the next day",
       schedule({{"22:00", kWorkActivity}}), "2026-01-15 20:00:00", "2026-01-15 22:00:00"},
      {"a key given twice keeps its later entry",
       fmt::format(R"({{"09:00":{{"location":"","activity":"{}"}},"09:00":{{"location":"","activity":"{}",)"
                   R"("end_time":"11:00"}},"13:00":{{"location":"","activity":"{}"}}}})",
                   kLunchActivity, kWorkActivity, kLunchActivity),
       "2026-01-15 10:30:00", "2026-01-15 11:00:00"},
  };
  struct Zone {
    const char* tz;
    int offset_hours;  // in January
  } zones[] = {{"UTC", 0}, {"CST-8", 8}, {"CET-1CEST,M3.5.0,M10.5.0/3", 1}};
  for (const auto& z : zones) {
    ScopedTimeZone tz(z.tz);
    for (const auto& c : cases) {
      set_schedule(c.schedule);
      std::string want = format_utc(wall(c.due) - std::chrono::hours(z.offset_hours), kDateTimeFmt);
      EXPECT_EQ(due_at(c.now), want) << c.name << " in " << z.tz;
    }
  }
}

TEST_F(ReplyDue, FreeOcAnswersInOneToEightMinutes) {
  ScopedTimeZone tz("CST-8");
  const std::string free_schedules[] = {
      "{}",
      "",
      "not json",
      schedule({{"09:00", kAwakeTexts[4]}}),            // awake, no busy word
      schedule({{"7:30", kWorkActivity}}),              // no valid key: free
      schedule({{"09:00", kLunchActivity, "12:00"}}),   // not busy
      // One entry without an activity, or with a field of the wrong type, spoils
      // the whole schedule: no slot, free.
      fmt::format(R"({{"09:00":{{"location":"","activity":"{}"}},"13:00":{{"location":""}}}})", kWorkActivity),
      fmt::format(R"({{"09:00":{{"location":"","activity":"{}","end_time":12}}}})", kWorkActivity),
  };
  for (const auto& s : free_schedules) {
    set_schedule(s);
    for (const char* now : {"2026-01-15 10:30:00", "2026-01-15 10:30:07"}) {
      const TimePoint instant = *from_local_wall(wall(now), LocalPick::kEarliest);
      ScopedClock clock(instant);
      TimePoint first = compute_reply_due(db(), "a");
      EXPECT_EQ(compute_reply_due(db(), "a"), first) << "same second, same delay";
      auto delay = std::chrono::duration_cast<std::chrono::seconds>(first - instant);
      EXPECT_GE(delay.count(), 60) << s;
      EXPECT_LE(delay.count(), 480) << s;
    }
  }
  // No persona at all reads as the empty schedule.
  sql("DELETE FROM oc_personas");
  ScopedClock clock(*parse_utc("2026-01-15 02:30:00", kDateTimeFmt));
  auto delay = compute_reply_due(db(), "a") - now();
  EXPECT_GE(delay, 60s);
  EXPECT_LE(delay, 480s);
}

TEST(ReplyDelayModel, FreeDelayComesFromTheSeed) {
  const TimePoint now = wall("2026-01-15 10:30:00");
  EXPECT_EQ(reply_delay_model("{}", now, 0) - now, 318s);
  EXPECT_EQ(reply_delay_model("{}", now, 1700000000) - now, 459s);
  // The sub-second part of now is kept.
  EXPECT_EQ(reply_delay_model("{}", now + 250ms, 0) - now, 318250ms);
}

TEST_F(ReplyDue, ClockChangesInCentralEurope) {
  ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  set_schedule(schedule({{"00:00", kWorkActivity, "02:30"}, {"08:00", kGetUpActivity}}));
  // 02:30 does not exist on 29 March: it takes the offset before the change
  // (+1), which is 03:30 after it.
  EXPECT_EQ(due_at("2026-03-29 01:00:00"), "2026-03-29 01:30:00");
  // 02:30 comes twice on 25 October: the earlier one (summer time).
  EXPECT_EQ(due_at("2026-10-25 01:00:00"), "2026-10-25 00:30:00");
}

TEST(MentionsSleeping, NegationsBeforeAndNotAfter) {
  for (auto t : kAsleepTexts) EXPECT_TRUE(mentions_sleeping(t)) << t;
  for (auto t : kAwakeTexts) EXPECT_FALSE(mentions_sleeping(t)) << t;
  EXPECT_FALSE(mentions_sleeping(""));
  EXPECT_FALSE(mentions_sleeping(kWorkActivity));
}

TEST(NormalizeHhmm, AcceptsOneOrTwoHourDigits) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"7:05", "07:05"}, {"07:05", "07:05"}, {" 23:59\u3000", "23:59"}, {"0:00", "00:00"},
      {"24:00", std::nullopt}, {"12:60", std::nullopt}, {"12:5", std::nullopt}, {"1230", std::nullopt},
      {"+7:05", std::nullopt}, {"07:05:00", std::nullopt}, {"123:00", std::nullopt}, {":05", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_hhmm(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace mirelo::test
