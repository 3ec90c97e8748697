/*
 * Checks how current_schedule_slot picks the entry in force from a JSON object keyed by start
 * time. The latest key not after the given time wins, and a time before the first key wraps to the
 * last one. Parsing comes first and is strict: bad JSON or one malformed entry leaves no slot at
 * all, whereas a badly formed key just drops out of the choice.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "schedule/daily_schedule.h"

namespace mirelo {
namespace {

// Reduces a slot to its start time, keeping the no-slot case as nullopt so that both outcomes fit
// in one EXPECT_EQ.
std::optional<std::string> start_at(const std::string& schedule, const std::string& time) {
  auto slot = current_schedule_slot(schedule, time);
  if (!slot) return std::nullopt;
  return slot->start;
}

const std::string kDay =
    R"({"07:00":{"location":"家","activity":"起床"},"23:00":{"location":"家","activity":"睡觉"}})";

TEST(CurrentScheduleSlot, SlotInForceWrapsPastMidnight) {
  // A slot begins exactly at its key: 07:00 already gives 07:00, while 06:59 still belongs to
  // 23:00 of the evening before.
  struct Case {
    const char* time;
    const char* start;
  } cases[] = {{"06:59", "23:00"}, {"00:30", "23:00"}, {"07:00", "07:00"},
               {"22:59", "07:00"}, {"23:00", "23:00"}, {"23:59", "23:00"}};
  for (const auto& c : cases) EXPECT_EQ(start_at(kDay, c.time), c.start) << c.time;

  // A single key covers the whole day, since times before noon wrap round to the same entry.
  const std::string noon = R"({"12:00":{"location":"","activity":"午饭"}})";
  for (const char* t : {"00:00", "11:59", "12:00", "23:59"}) EXPECT_EQ(start_at(noon, t), "12:00") << t;
}

TEST(CurrentScheduleSlot, CopiesTheEntryWithTheKeyAsStored) {
  // The field mood is unknown to the slot and is ignored rather than refused.
  auto slot = current_schedule_slot(
      R"({"09:05":{"location":"书店","activity":"上班","end_time":"18:00","pin_id":"p-1","mood":"x"}})", "10:00");
  ASSERT_TRUE(slot);
  EXPECT_EQ(*slot, (ScheduleSlot{"09:05", "书店", "上班", "18:00", "p-1"}));

  // end_time null and absent are the same; a passed end time still holds the slot.
  slot = current_schedule_slot(R"({"09:00":{"location":"a","activity":"b","end_time":null}})", "23:00");
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->end_time, std::nullopt);
  EXPECT_EQ(slot->pin_id, std::nullopt);
}

TEST(CurrentScheduleSlot, InvalidKeysAreIgnoredButTheirEntriesMustBeValid) {
  // 7:00 does not count: at 08:00 the time lies before the first valid key.
  EXPECT_EQ(start_at(R"({"7:00":{"location":"a","activity":"b"},"09:00":{"location":"a","activity":"c"}})",
                     "08:00"),
            "09:00");
  // Each key stands alone in its schedule, so ignoring it leaves nothing to choose from and the
  // result is nullopt.
  for (const char* bad : {"7:00", "24:00", "07:60", " 07:00", "07:00:00", "0a:00", "07-00"}) {
    std::string s = std::string(R"({")") + bad + R"(":{"location":"a","activity":"b"}})";
    EXPECT_EQ(start_at(s, "12:00"), std::nullopt) << bad;
  }
}

TEST(CurrentScheduleSlot, UnusableSchedulesGiveNoSlot) {
  // In the cases with entries, 07:00 would be in force at 12:00, so the missing slot comes from
  // the defect and not from the time. They cover text after the object, a missing field, a wrong
  // type, a null and a field repeated inside an entry.
  const char* cases[] = {
      "{}", "", "[]", "null", R"({"07:00":{"location":"a","activity":"b"}} x)",
      // one malformed entry spoils the whole schedule
      R"({"07:00":{"location":"a","activity":"b"},"09:00":{"location":"a"}})",
      R"({"07:00":{"location":"a","activity":"b"},"09:00":{"location":"a","activity":"c","end_time":9}})",
      R"({"07:00":{"location":null,"activity":"b"}})",
      R"({"07:00":{"location":"a","activity":"b","activity":"c"}})",
  };
  for (const char* c : cases) EXPECT_EQ(current_schedule_slot(c, "12:00"), std::nullopt) << c;
}

TEST(CurrentScheduleSlot, RepeatedKeyKeepsTheLaterEntry) {
  // A repeated time key is accepted, unlike a repeated field inside an entry, which spoils the
  // schedule.
  auto slot = current_schedule_slot(
      R"({"08:00":{"location":"a","activity":"first"},"08:00":{"location":"b","activity":"second"}})", "09:00");
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->activity, "second");
}

}  // namespace
}  // namespace mirelo
