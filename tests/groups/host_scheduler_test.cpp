// The group scheduler in mirelo-headless with a one-second cadence: a member
// that woke up catches up, a group whose roll passes starts a topic and tells
// the windows, and with AI off nothing happens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/core.h>

#include "groups/scheduler.h"
#include "host_fixture.h"

namespace mirelo::test {
namespace {

#include "groups/groups_texts.inc"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class GroupSchedulerHost : public GroupHost {
 protected:
  // A group of the OCs with an id whose topic roll passes (or fails) at the
  // first run of the day.
  std::string add_group(const std::vector<std::string>& ocs, bool roll_passes) {
    std::string id;
    for (int i = 0;; ++i) {
      id = fmt::format("group-{}", i);
      if (topic_roll_passes(today(), id, 1) == roll_passes && count("SELECT COUNT(*) FROM groups WHERE group_id = '" + id + "'") == 0) break;
    }
    // Today's start-up catch-ups are used up before the group exists: only the
    // scheduler speaks here.
    sql(fmt::format("INSERT INTO app_meta (key, value) VALUES ('{}', '2')", group_backfill_key(id, today())));
    sql(fmt::format("INSERT INTO groups (group_id, name, world_id) VALUES ('{}', '{}', NULL)", id, id));
    sql(fmt::format("INSERT INTO group_members (group_id, member_type, member_id) VALUES ('{}', 'user', 'user')", id));
    for (const std::string& oc : ocs)
      sql(fmt::format("INSERT INTO group_members (group_id, member_type, member_id) VALUES ('{}', 'oc', '{}')", id, oc));
    return id;
  }
  // 阿一 alone in a group, asleep when a message came, and 阿一 with 阿二 in a
  // group whose roll passes; then a start with the scheduler running every
  // second: its first run wakes 阿一 in the one and starts a topic in the other.
  void start_waking_and_topic() {
    lone = add_group({a1}, true);
    pair = add_group({a1, a2}, true);
    sql(fmt::format("INSERT INTO group_messages (group_id, author_type, author_id, content) VALUES ('{}', 'user', "
                    "'user', '有人吗')",
                    lone));
    sql(fmt::format("INSERT INTO app_meta (key, value) VALUES ('group_oc_awake:{}:{}', 'asleep')", lone, a1));
    ASSERT_NO_FATAL_FAILURE(restart({"--group-scheduler-period-s", "1"}));
  }
  const Json* request_ending_with(const std::vector<Json>& requests, std::string_view instruction) const {
    for (const Json& r : requests)
      if (r["messages"][0]["content"].get<std::string>().ends_with("\n" + std::string(instruction) + "\n")) return &r;
    return nullptr;
  }

  std::string lone, pair;
};

TEST_F(GroupSchedulerHost, AWakingMemberCatchesUpAndAPassingRollStartsATopic) {
  model_replies([](const Json& r) { return GroupHost::is_extraction(r) ? R"({"memories":[]})" : "来了"; });
  ASSERT_NO_FATAL_FAILURE(start_waking_and_topic());

  ASSERT_TRUE(eventually([&] { return oc_rows(lone).size() == 1 && !oc_rows(pair).empty() && events_named("group-activity").size() == 1; }));
  const std::vector<Json> sent = replies();
  const Json* catchup = request_ending_with(sent, kWakeupInstruction);
  ASSERT_NE(catchup, nullptr);
  EXPECT_EQ((*catchup)["request_kind"], "life");
  EXPECT_THAT(oc_rows(lone), ElementsAre(a1 + " 来了"));
  EXPECT_EQ(key(fmt::format("group_catchup:{}:{}:{}", lone, a1, today())), "1");
  EXPECT_EQ(key(fmt::format("group_oc_awake:{}:{}", lone, a1)), "awake");

  ASSERT_NE(request_ending_with(sent, kTopicStartInstruction), nullptr);
  const auto events = events_named("group-activity");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["group_id"], pair);
  EXPECT_EQ(events[0]["kind"], "live");
  const std::string starter = oc_rows(pair)[0].substr(0, oc_rows(pair)[0].find(' '));
  EXPECT_EQ(events[0]["oc_names"][0], starter == a1 ? "阿一" : "阿二");
  EXPECT_LE(oc_rows(pair).size(), 4u);

  // Later runs find it awake already: no second catch-up.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(oc_rows(lone).size(), 1u);
}

TEST_F(GroupSchedulerHost, ACatchUpOrTopicWhoseGroupIsDissolvedKeepsNothing) {
  auto held = hold_every_answer("来了");
  ASSERT_NO_FATAL_FAILURE(start_waking_and_topic());

  ASSERT_TRUE(held->arrived(2));
  dissolve(lone);
  dissolve(pair);
  held->release();

  ASSERT_TRUE(eventually([&] {
    return gone_lines("group_scheduler", lone) > 0 && gone_lines("group_orchestrator", pair) > 0;
  })) << host_log();
  // Without any event the read waits its full time: a while for anything late to show.
  EXPECT_TRUE(events_named("group-activity").empty());
  EXPECT_THAT(traces_of(lone), IsEmpty());
  EXPECT_THAT(traces_of(pair), IsEmpty());
  EXPECT_TRUE(extractions().empty());
}

TEST_F(GroupSchedulerHost, WithAiOffNothingHappens) {
  model_replies([](const Json&) { return "来了"; });
  const std::string pair = add_group({a1, a2}, true);
  sql(fmt::format("INSERT INTO app_meta (key, value) VALUES ('group_oc_awake:{}:{}', 'asleep')", pair, a1));
  sql(fmt::format("INSERT INTO group_messages (group_id, author_type, author_id, content) VALUES ('{}', 'user', 'user', "
                  "'有人吗')",
                  pair));
  sql("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('ai_enabled', 'false')");
  ASSERT_NO_FATAL_FAILURE(restart({"--group-scheduler-period-s", "1"}));
  std::this_thread::sleep_for(std::chrono::seconds(8));
  EXPECT_TRUE(chat_requests().empty());
  EXPECT_EQ(key(fmt::format("group_oc_awake:{}:{}", pair, a1)), "asleep");
  EXPECT_EQ(key(fmt::format("group_oc_awake:{}:{}", pair, a2)), "<none>");
}

}  // namespace
}  // namespace mirelo::test
