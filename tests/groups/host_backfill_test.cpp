// The start-up catch-up through mirelo-headless: a group silent for two hours
// gets a short back-filled conversation at the next start; a group whose runs
// for today are used up, one that got a message while the conversation was
// being written, and one whose rows fail to store keep nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "backfill/awake_windows.h"
#include "groups/scheduler.h"
#include "host_fixture.h"

namespace mirelo::test {
namespace {

#include "db/groups_texts.inc"
#include "groups/groups_texts.inc"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class GroupBackfillHost : public GroupHost {
 protected:
  // The first start only makes the OCs, with the AI off: its start-up catch-up
  // does nothing, and the second start's is the one under test.
  void before_first_start() override { sql("INSERT INTO app_meta (key, value) VALUES ('ai_enabled', 'false')"); }
  void restart_with_ai_on() {
    quit_and_expect_exit_zero();
    sql("UPDATE app_meta SET value = 'true' WHERE key = 'ai_enabled'");
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // A group of 阿一 and 阿二 (created at `created_at`, which orders the groups)
  // whose only message, the user's, is two hours old.
  std::string add_quiet_group(const std::string& name, const std::string& created_at) {
    const std::string id = "group-" + name;
    sql(fmt::format("INSERT INTO groups (group_id, name, world_id, created_at) VALUES ('{}', '{}', NULL, '{}')", id,
                    name, created_at));
    sql(fmt::format("INSERT INTO group_members (group_id, member_type, member_id) VALUES ('{0}', 'user', 'user'), "
                    "('{0}', 'oc', '{1}'), ('{0}', 'oc', '{2}')",
                    id, a1, a2));
    sql(fmt::format("INSERT INTO group_messages (group_id, author_type, author_id, content, timestamp) VALUES ('{}', "
                    "'user', 'user', '在吗', '{}')",
                    id, two_hours_ago));
    return id;
  }
  static bool asks_in(const Json& request, const std::string& group_name) {
    return system_text(request).find("群『" + group_name + "』") != std::string::npos;
  }
  static std::string system_text(const Json& request) { return request["messages"][0]["content"].get<std::string>(); }
  std::vector<std::string> backfilled(const std::string& g) const {
    return column("SELECT author_id || ' ' || content FROM group_messages WHERE is_backfill = 1 AND group_id = '" + g +
                  "' ORDER BY id");
  }
  // The one "group-activity" sent once `g` was backfilled.
  Json only_activity_of(const std::string& g) {
    EXPECT_TRUE(eventually([&] { return !events_named("group-activity").empty(); })) << host_log();
    const std::vector<Json> events = events_named("group-activity");
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(events.empty() ? Json() : events[0]["group_id"], g);
    return events.empty() ? Json() : events[0];
  }

  const std::string two_hours_ago = format_utc(now() - std::chrono::hours(2), kDateTimeFmt);
};

TEST_F(GroupBackfillHost, AQuietGroupCatchesUpAtTheNextStart) {
  // Each reply's last part names both members, so each one draws the other.
  std::atomic<int> calls{0};
  model_replies([&calls](const Json& r) {
    if (GroupHost::is_extraction(r)) return std::string(R"({"memories":[]})");
    const int k = calls++;
    return fmt::format("{0}a|||阿一阿二{0}b", k);
  });
  const std::string g = add_quiet_group("夜话", "2026-01-01 00:00:00");
  sql("INSERT INTO app_meta (key, value) VALUES ('" + group_spoken_key(today()) + "', '7')");
  ASSERT_NO_FATAL_FAILURE(restart_with_ai_on());

  const Json event = only_activity_of(g);
  const std::vector<std::string> rows = backfilled(g);
  ASSERT_EQ(rows.size(), 6u);
  const std::string starter = rows[0].substr(0, rows[0].find(' '));
  const std::string other = starter == a1 ? a2 : a1;
  EXPECT_THAT(rows, ElementsAre(starter + " 0a", starter + " 阿一阿二0b", other + " 1a", other + " 阿一阿二1b",
                                starter + " 2a", starter + " 阿一阿二2b"));

  // One row per picked time, from the old message's time on, in id order.
  const TimePoint start = parse_utc(two_hours_ago, kDateTimeFmt).value();
  const TimeWindow window{start, start + std::chrono::hours(24)};
  const std::vector<TimePoint> picks =
      pick_catchup_times({&window, 1}, 10, hash_datetime_seed(start) ^ static_cast<uint64_t>(g.size()));
  std::vector<std::string> expected_times;
  for (size_t i = 0; i < rows.size(); ++i) expected_times.push_back(format_utc(picks[i], kDateTimeFmt));
  EXPECT_EQ(column("SELECT timestamp FROM group_messages WHERE is_backfill = 1 AND used_fallback = 0 AND msg_type = "
                   "'text' AND author_type = 'oc' AND group_id = '" + g + "' ORDER BY id"),
            expected_times);
  EXPECT_EQ(expected_times[0], two_hours_ago);

  // The opening is a topic start; each later call sees the lines before it.
  const std::vector<Json> sent = replies();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(system_text(sent[0]).ends_with("\n" + std::string(kTopicStartInstruction) + "\n"));
  for (const Json& r : sent) EXPECT_EQ(r["request_kind"], "life");
  EXPECT_NE(sent[2].dump().find("阿一阿二1b"), std::string::npos);
  EXPECT_NE(sent[2].dump().find("0a"), std::string::npos);

  EXPECT_EQ(key(group_backfill_key(g, today())), "1");
  EXPECT_EQ(key(group_spoken_key(today())), "7");
  const std::string newest = text("SELECT MAX(id) FROM group_messages WHERE group_id = '" + g + "'");
  EXPECT_EQ(key(group_oc_seen_key(g, a1)), newest);
  EXPECT_EQ(key(group_oc_seen_key(g, a2)), newest);
  EXPECT_EQ(event["kind"], "backfill");
  EXPECT_EQ(event["oc_names"], Json::array({starter == a1 ? "阿一" : "阿二", starter == a1 ? "阿二" : "阿一"}));
  EXPECT_TRUE(eventually([&] { return extractions().size() == 2; }));
}

TEST_F(GroupBackfillHost, UsedUpRacedOrFailingGroupsKeepNothing) {
  // Handled in this order; the last one's event says the others are done.
  const std::string used_up = add_quiet_group("用完", "2026-01-01 00:00:01");
  const std::string raced = add_quiet_group("插话", "2026-01-01 00:00:02");
  const std::string failing = add_quiet_group("坏行", "2026-01-01 00:00:03");
  const std::string last = add_quiet_group("收尾", "2026-01-01 00:00:04");
  sql("INSERT INTO app_meta (key, value) VALUES ('" + group_backfill_key(used_up, today()) + "', '2')");
  // The second row of the failing group's conversation cannot be stored.
  sql("CREATE TRIGGER no_second_row BEFORE INSERT ON group_messages WHEN NEW.group_id = '" + failing +
      "' AND NEW.content = '二' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  const int64_t raced_before = count("SELECT MAX(id) FROM group_messages WHERE group_id = '" + raced + "'");
  // The user writes in 插话 while its opening call is pending.
  std::atomic<bool> user_wrote{false};
  model_replies([&](const Json& r) {
    if (GroupHost::is_extraction(r)) return R"({"memories":[]})";
    if (asks_in(r, "插话") && !user_wrote.exchange(true))
      sql("INSERT INTO group_messages (group_id, author_type, author_id, content) VALUES ('" + raced +
          "', 'user', 'user', '我来了')");
    return "一|||二";
  });
  ASSERT_NO_FATAL_FAILURE(restart_with_ai_on());
  only_activity_of(last);
  EXPECT_FALSE(backfilled(last).empty());

  struct Case {
    std::string group;
    std::string day_key;
  };
  for (const Case& c : {Case{used_up, "2"}, Case{raced, "<none>"}, Case{failing, "<none>"}}) {
    SCOPED_TRACE(c.group);
    EXPECT_THAT(backfilled(c.group), IsEmpty());
    EXPECT_EQ(key(group_backfill_key(c.group, today())), c.day_key);
    EXPECT_EQ(key(group_oc_seen_key(c.group, a1)), "<none>");
    EXPECT_EQ(key(group_oc_seen_key(c.group, a2)), "<none>");
  }
  const std::vector<Json> sent = replies();
  EXPECT_TRUE(std::ranges::none_of(sent, [](const Json& r) { return asks_in(r, "用完"); }));
  EXPECT_TRUE(std::ranges::any_of(sent, [](const Json& r) { return asks_in(r, "坏行"); }));

  ASSERT_TRUE(user_wrote);
  const int64_t raced_after = count("SELECT MAX(id) FROM group_messages WHERE group_id = '" + raced + "'");
  EXPECT_THAT(column("SELECT content FROM group_messages WHERE id = " + std::to_string(raced_after)),
              ElementsAre("我来了"));
  EXPECT_NE(host_log().find("[group] " + fmt::format(fmt::runtime(kBackfillRaceLine), raced, raced_before, raced_after)),
            std::string::npos)
      << host_log();
}

TEST_F(GroupBackfillHost, AGroupDissolvedDuringItsCatchUpKeepsNothing) {
  // A group without messages: its window starts when it was made, and the
  // guard's highest id is 0 before and after the deletion.
  const std::string g = add_quiet_group("空群", two_hours_ago);
  sql("DELETE FROM group_messages WHERE group_id = '" + g + "'");
  auto held = hold_every_answer("一|||阿一阿二");
  // The catch-up waits at the model until the group is gone: the start cannot
  // wait for it.
  wait_for_startup_ = false;
  ASSERT_NO_FATAL_FAILURE(restart_with_ai_on());
  ASSERT_TRUE(held->arrived(1));
  dissolve(g);
  held->release();

  ASSERT_TRUE(eventually([&] { return gone_lines("group_scheduler", g) > 0; })) << host_log();
  // Without any event the read waits its full time: a while for anything late to show.
  EXPECT_TRUE(events_named("group-activity").empty());
  EXPECT_THAT(traces_of(g), IsEmpty());
  EXPECT_EQ(gone_lines("group_scheduler", g), 1u);
  EXPECT_TRUE(extractions().empty());
}

}  // namespace
}  // namespace mirelo::test
