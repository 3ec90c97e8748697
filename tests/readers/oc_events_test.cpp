/*
 * Checks the date format test and the two calendar loaders that depend on it. Both loaders take an
 * inclusive date range and validate its bounds before they touch the database. The events of an OC
 * are filtered by owner, while user events have no owner and are read by range alone.
 */
#include <gtest/gtest.h>

#include "base/json_write.h"
#include "db/oc_events.h"
#include "db/user_events.h"
#include "support/migrated_db.h"

namespace mirelo::test {
namespace {

class CalendarReaders : public MigratedDb {};

TEST(CanonicalDate, OnlyRealZeroPaddedDates) {
  // 2024 is a leap year, so its 29 February passes while the same day in 2023 is refused below.
  for (const char* ok : {"2024-02-29", "2026-12-31", "2025-01-01"}) EXPECT_TRUE(is_canonical_date(ok)) << ok;
  for (const char* bad : {"2023-02-29", "2024-2-9", "2024-02-30", " 2024-02-01", "2024/02/01", "2024-02-01 ", "",
                          "20240201", "2024-13-01"})
    EXPECT_FALSE(is_canonical_date(bad)) << bad;
}

TEST_F(CalendarReaders, OcEventsByDateAllDayFirstThenTimeThenId) {
  // Event 3 has no time and must precede event 2 at 00:00, although its id is larger: NULL is not
  // the same as midnight. Events 1 and 4 share date and time, so id decides. Event 5 falls one day
  // after the upper bound.
  sql("INSERT INTO oc_events (id, user_id, date, time, text) VALUES "
      "(1, 'oc', '2026-03-02', '09:00', 'b'), (2, 'oc', '2026-03-01', '00:00', 'a-timed'), "
      "(3, 'oc', '2026-03-01', NULL, 'a-allday'), (4, 'oc', '2026-03-02', '09:00', 'b2'), "
      "(5, 'oc', '2026-03-03', NULL, 'late'), (6, 'other', '2026-03-01', NULL, 'x')");
  auto list = load_oc_events_between(db(), "oc", "2026-03-01", "2026-03-02");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(write_json(to_json(*list)),
            R"([{"id":3,"date":"2026-03-01","time":null,"text":"a-allday"},)"
            R"({"id":2,"date":"2026-03-01","time":"00:00","text":"a-timed"},)"
            R"({"id":1,"date":"2026-03-02","time":"09:00","text":"b"},)"
            R"({"id":4,"date":"2026-03-02","time":"09:00","text":"b2"}])");
  // Both bounds are valid dates in reverse order, which gives an empty list and no error.
  EXPECT_TRUE(load_oc_events_between(db(), "oc", "2026-03-03", "2026-03-01")->empty());
}

TEST_F(CalendarReaders, UserEventsAreSharedAndBadBoundsFailBeforeOpening) {
  sql("INSERT INTO user_events (date, time, text) VALUES ('2026-03-01', '10:00', 'u1'), ('2026-04-01', NULL, 'u2')");
  auto list = load_user_events_between(db(), "2026-03-01", "2026-03-31");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<CalendarEvent>{{1, "2026-03-01", "10:00", "u1"}}));

  // No database at all: a bad bound is reported without opening one.
  std::filesystem::path missing = "/nonexistent-folder/mirelo.db";
  // One call has a badly formed lower bound, the other a well-formed upper bound that is no real
  // day. Equal messages show that both loaders report either bound alike.
  auto bad_oc = load_oc_events_between(missing, "oc", "2026-3-1", "2026-03-02");
  auto bad_user = load_user_events_between(missing, "2026-03-01", "2026-02-30");
  ASSERT_FALSE(bad_oc);
  ASSERT_FALSE(bad_user);
  EXPECT_EQ(bad_oc.error(), bad_user.error());
  EXPECT_NE(bad_oc.error().find("YYYY-MM-DD"), std::string::npos);
  EXPECT_FALSE(load_user_events_between(missing, "2026-03-01", "2026-03-02"));  // now it tries to open
}

}  // namespace
}  // namespace mirelo::test
