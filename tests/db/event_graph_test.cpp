/*
 * Checks the two ways an event stops being open: it is abandoned once it grows too old, or its
 * status is set by id. Both act within one OC. Rows are seeded and read back with plain SQL, so
 * the checks do not rest on the functions under test.
 */
#include "db/event_graph.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "support/migrated_db.h"

namespace mirelo {
namespace {

class EventGraphStatus : public test::MigratedDb {
 protected:
  // An event made `age` before SQLite's now ("8 days", "0 seconds").
  int64_t seed(std::string_view oc, std::string_view age, std::string_view status = "open",
               std::string_view visibility = "visible") const {
    // SQLite's own clock computes created_at from the age. The values are pasted into the
    // statement, so they must not contain quotes.
    sql(fmt::format("INSERT INTO event_graph (user_id, event_text, status, visibility, created_at) "
                    "VALUES ('{}', 'e', '{}', '{}', datetime('now', '-{}'))",
                    oc, status, visibility, age));
    // No test deletes rows, so the highest id is the row just inserted.
    return count("SELECT max(id) FROM event_graph");
  }
  std::string status_of(int64_t id) const {
    // The fallback text equals no real status, so a missing row fails the comparison.
    return text(fmt::format("SELECT status FROM event_graph WHERE id = {}", id)).value_or("<no row>");
  }
};

TEST_F(EventGraphStatus, StaleOpenEventsOfTheOcAreAbandonedWhateverTheirVisibility) {
  int64_t stale = seed("oc-1", "8 days");
  int64_t stale_hidden = seed("oc-1", "8 days", "open", "hidden");
  int64_t recent = seed("oc-1", "6 days");
  int64_t nearly_stale = seed("oc-1", "6.5 days");
  int64_t resolved = seed("oc-1", "8 days", "resolved");
  int64_t other = seed("oc-2", "8 days");

  auto listed = list_open_visible_events(db(), "oc-1", 5);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);  // an old open event drops out before it is abandoned
  EXPECT_EQ((*listed)[0].id, recent);
  EXPECT_EQ((*listed)[1].id, nearly_stale);

  auto n = abandon_stale_events(db(), "oc-1");
  ASSERT_TRUE(n) << n.error();
  // The visible and the hidden event of 8 days; 6.5 days is still too young.
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(status_of(stale), "abandoned");
  EXPECT_EQ(status_of(stale_hidden), "abandoned");
  EXPECT_EQ(status_of(recent), "open");
  EXPECT_EQ(status_of(nearly_stale), "open");
  EXPECT_EQ(status_of(resolved), "resolved");
  EXPECT_EQ(status_of(other), "open");
  EXPECT_EQ(*abandon_stale_events(db(), "oc-1"), 0);
}

TEST_F(EventGraphStatus, AStatusChangeTouchesOnlyTheOcsEvent) {
  int64_t mine = seed("oc-1", "0 seconds");
  // Both rows can share a created_at, so the id must tell them apart.
  int64_t same_second = seed("oc-1", "0 seconds");
  int64_t theirs = seed("oc-2", "0 seconds");

  ASSERT_TRUE(set_event_graph_status(db(), "oc-1", mine, "resolved"));
  ASSERT_TRUE(set_event_graph_status(db(), "oc-1", theirs, "resolved"));  // another OC's: no error, no change
  EXPECT_EQ(status_of(mine), "resolved");
  EXPECT_EQ(status_of(same_second), "open");
  EXPECT_EQ(status_of(theirs), "open");

  auto listed = list_open_visible_events(db(), "oc-1", 5);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, same_second);
  EXPECT_EQ(*abandon_stale_events(db(), "oc-1"), 0);
}

TEST_F(EventGraphStatus, ADatabaseErrorIsReturned) {
  // Without the table both calls fail, and the error text is SQLite's own.
  sql("DROP TABLE event_graph");
  EXPECT_FALSE(set_event_graph_status(db(), "oc-1", 1, "resolved"));
  auto n = abandon_stale_events(db(), "oc-1");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "no such table: event_graph");
}

}  // namespace
}  // namespace mirelo
