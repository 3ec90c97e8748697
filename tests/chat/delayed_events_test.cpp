/*
 * Covers the list of delayed events that each OC keeps as JSON text in app_meta: reading it,
 * writing it, splitting off what is due, and changing it in the database. The first three work on
 * plain values; the update ties reading and writing together around a caller's change. A list that
 * cannot be read counts as empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat_fixture.h"
#include "delay/delayed_events.h"

namespace mirelo::test {
namespace {

// An event is either an object, with its members in any order and extra ones ignored, or a pair
// [text, due]. There is no error result, so a spoilt list looks the same as an empty one. The due
// text is not checked here: "t2" passes.
TEST(DelayedEvents, StoredListReadsWholeOrNotAtAll) {
  struct Case {
    const char* stored;
    std::vector<DelayedEvent> events;
  } cases[] = {
      {R"([{"text":"a","due_utc":"2026-01-01 00:00:00"}])", {{"a", "2026-01-01 00:00:00"}}},
      {R"([{"due_utc":"t2","text":"b","extra":1},["c","t3"]])", {{"b", "t2"}, {"c", "t3"}}},
      {"[]", {}},
      {"", {}},
      {"{}", {}},
      {"not json", {}},
      {R"([{"text":"a"}])", {}},                                     // no due_utc
      {R"([{"text":"a","due_utc":"t","text":"b"}])", {}},            // a member twice
      {R"([{"text":"a","due_utc":5}])", {}},                         // not a string
      {R"([["a","t"],["a","t","x"]])", {}},                          // three elements spoil all
      {R"([{"text":"ok","due_utc":"t"},{"text":"bad"}])", {}},       // one bad event spoils all
  };
  for (const auto& c : cases) EXPECT_EQ(parse_delayed_events(c.stored), c.events) << c.stored;
}

TEST(DelayedEvents, WrittenCompactInMemberOrderAndReadBack) {
  EXPECT_EQ(serialize_delayed_events({}), "[]");
  std::vector<DelayedEvent> events = {{"下班了 \"累\"\n", "2026-01-01 00:00:00"}, {"b", "x"}};
  const std::string text = serialize_delayed_events(events);
  // In this raw string \" and \n are the JSON escapes themselves, while the Chinese text is
  // written unescaped.
  EXPECT_EQ(text, R"([{"text":"下班了 \"累\"\n","due_utc":"2026-01-01 00:00:00"},{"text":"b","due_utc":"x"}])");
  EXPECT_EQ(parse_delayed_events(text), events);
}

TEST(DelayedEvents, SplitKeepsOrderAndNeverDeliversAnUnreadableTime) {
  const TimePoint now = *parse_utc("2026-05-01 12:00:00", kDateTimeFmt);
  // Due means at or before now: "3" equals now and is delivered, "2" is one second late and stays.
  // "4" has a "T" where the format wants a space, so it is kept although its hour has passed.
  auto split = split_due_delayed_events({{"1", "2026-05-01 11:00:00"},
                                         {"2", "2026-05-01 12:00:01"},
                                         {"3", "2026-05-01 12:00:00"},
                                         {"4", "2026-05-01T10:00:00"},
                                         {"5", ""}},
                                        now);
  EXPECT_EQ(split.due, (std::vector<DelayedEvent>{{"1", "2026-05-01 11:00:00"}, {"3", "2026-05-01 12:00:00"}}));
  EXPECT_EQ(split.kept, (std::vector<DelayedEvent>{
                            {"2", "2026-05-01 12:00:01"}, {"4", "2026-05-01T10:00:00"}, {"5", ""}}));
  auto empty = split_due_delayed_events({}, now);
  EXPECT_TRUE(empty.due.empty());
  EXPECT_TRUE(empty.kept.empty());
}

class DelayedEventsUpdate : public ChatDb {};

TEST_F(DelayedEventsUpdate, ChangesTheStoredListInOneTransaction) {
  // Builds a change that adds one event. The text is captured by value because the returned lambda
  // outlives the parameter.
  auto append = [](std::string text) {
    return [text](Connection&, std::vector<DelayedEvent>& events) -> std::expected<void, std::string> {
      events.push_back({text, "2026-01-01 00:00:00"});
      return {};
    };
  };
  ASSERT_TRUE(update_delayed_events(db(), "a", append("first")));
  ASSERT_TRUE(update_delayed_events(db(), "a", append("second")));
  EXPECT_EQ(meta_of("a:delayed_events"),
            R"([{"text":"first","due_utc":"2026-01-01 00:00:00"},{"text":"second","due_utc":"2026-01-01 00:00:00"}])");

  // A malformed list reads as empty and is replaced.
  put_meta("b:delayed_events", "[1]");
  ASSERT_TRUE(update_delayed_events(db(), "b", append("x")));
  EXPECT_EQ(parse_delayed_events(*meta_of("b:delayed_events")).size(), 1u);

  // The change writes on the same transaction; its error stores nothing.
  auto failing = [](Connection& c, std::vector<DelayedEvent>& events) -> std::expected<void, std::string> {
    // Empties the list and adds a chat row before failing, so there is something to undo in both
    // places.
    events.clear();
    auto r = c.exec("INSERT INTO chat_history (user_id, role, content) VALUES ('a', 'assistant', 'delivered')");
    // An insert error would return its own text, so seeing "stop" below proves that the insert had
    // worked.
    if (!r) return r;
    return std::unexpected(std::string("stop"));
  };
  auto r = update_delayed_events(db(), "a", failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stop");
  // Both events from the earlier updates are still stored, though the change had cleared its copy.
  EXPECT_EQ(parse_delayed_events(*meta_of("a:delayed_events")).size(), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history"), 0);
}

}  // namespace
}  // namespace mirelo::test
