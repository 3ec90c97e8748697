// Relation suggestions between two OCs of a group: one a day per pair, a week's
// block after a rejection, the user's list and decision; and the group memories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/core.h>

#include "db/group_relations.h"
#include "fixture.h"
#include "support/log_capture.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

using ::testing::ElementsAre;

// Fixture for one dream group of two OCs that share a world. Tests either go through
// store_relation_suggestion, which applies the daily and weekly limits, or plant JSON with
// put_pending, which goes round them; resolve_error then plays the user's decision.
class GroupSuggestions : public ::testing::Test, public GroupEnv {
 protected:
  void SetUp() override {
    a1 = make_oc("阿一");
    a2 = make_oc("阿二", world_of(a1));
    g = make_group({a1, a2}, false, "茶话会");
    // minmax returns references to a1 and a2, and tie copies them into lo and hi. Rows and day
    // keys hold a pair in this sorted order, so tests need it whichever id happens to be smaller.
    std::tie(lo, hi) = std::minmax(a1, a2);
  }
  // 04:00 UTC is noon in the fixture's zone, so the UTC and local dates agree. The day must have
  // at most two digits and exist in March.
  void on_day(int day) { clock.set(parse_utc(fmt::format("2026-03-{:02} 04:00:00", day), kDateTimeFmt).value()); }
  std::optional<std::string> pending() const {
    return text(fmt::format("SELECT pending_suggestion FROM group_relations WHERE group_id = '{}'", g));
  }
  std::string row(const std::string& what) const {
    return text(fmt::format("SELECT {} FROM group_relations WHERE group_id = '{}'", what, g)).value_or("<none>");
  }
  // The insert makes the row if the pair has none yet, and the update then replaces whatever was
  // pending. The JSON goes into a quoted SQL literal, so it must not contain a single quote. The
  // update matches the group alone, which is enough with one pair per group.
  void put_pending(std::string_view json) const {
    sql(fmt::format("INSERT OR IGNORE INTO group_relations (group_id, oc_a, oc_b) VALUES ('{}', '{}', '{}')", g, lo, hi));
    sql(fmt::format("UPDATE group_relations SET pending_suggestion = '{}' WHERE group_id = '{}'", json, g));
  }
  // Success gives an empty string, so one comparison checks both the outcome and the message. A
  // summary of nullopt and an empty one are different requests: the first keeps the stored text,
  // the second clears it.
  std::string resolve_error(bool accept, std::optional<std::string> summary = std::nullopt) const {
    auto r = resolve_suggestion(db(), g, a1, a2, accept, summary);
    return r ? "" : r.error();
  }

  // A POSIX zone string counts westward, so CST-8 means eight hours ahead of UTC. Day keys and
  // rejection dates are expected as dates of the clock set below.
  ScopedTimeZone tz{"CST-8"};
  ScopedClock clock{parse_utc("2026-03-01 04:00:00", kDateTimeFmt).value()};
  std::string a1, a2, g, lo, hi;
};

TEST_F(GroupSuggestions, OnePerPairAndDayInEitherOrder) {
  store_relation_suggestion(db(), g, a2, a1, "closer", "一起熬夜");
  // The JSON keeps the order of the call, a2 first, while the day key checked next uses the sorted
  // pair. That key is why the swapped call further down is dropped.
  EXPECT_EQ(pending(), fmt::format(R"({{"oc_a":"{}","oc_b":"{}","direction":"closer","reason":"一起熬夜"}})", a2, a1));
  EXPECT_EQ(meta(fmt::format("group_suggest:{}:{}:{}:2026-03-01", g, lo, hi)), "1");
  store_relation_suggestion(db(), g, a1, a2, "further", "吵架");
  EXPECT_THAT(*pending(), ::testing::HasSubstr("一起熬夜"));

  auto list = list_pending_suggestions(db()).value();
  ASSERT_EQ(list.size(), 1u);
  // The list gives the pair in sorted order with matching names, so each expected name is chosen
  // by comparing the id with a1.
  EXPECT_EQ(write_json(to_json(list[0])),
            fmt::format(R"({{"group_id":"{}","group_name":"茶话会","oc_a":"{}","oc_a_name":"{}","oc_b":"{}",)"
                        R"("oc_b_name":"{}","direction":"closer","reason":"一起熬夜"}})",
                        g, lo, lo == a1 ? "阿一" : "阿二", hi, hi == a1 ? "阿一" : "阿二"));

  // A new date means a new day key, and the new suggestion replaces the undecided one from the
  // 1st.
  on_day(2);
  store_relation_suggestion(db(), g, a1, a2, "further", "吵架");
  EXPECT_THAT(*pending(), ::testing::HasSubstr("吵架"));

  // A day key that holds no positive number lets one through.
  on_day(3);
  for (const char* v : {"0", "abc"}) {
    set(fmt::format("group_suggest:{}:{}:{}:2026-03-03", g, lo, hi), v);
    store_relation_suggestion(db(), g, a1, a2, "closer", v);
    EXPECT_THAT(*pending(), ::testing::HasSubstr(v));
    // Storing resets the key to 1, whatever unusable value it held before.
    EXPECT_EQ(meta(fmt::format("group_suggest:{}:{}:{}:2026-03-03", g, lo, hi)), "1");
  }

  // One OC with itself never gets a row.
  store_relation_suggestion(db(), g, a1, a1, "closer", "自恋");
  // The one row is that of a1 and a2 from the steps above.
  EXPECT_EQ(count("SELECT COUNT(*) FROM group_relations"), 1);
}

TEST_F(GroupSuggestions, ARejectionBlocksItsDirectionForAWeek) {
  store_relation_suggestion(db(), g, a1, a2, "closer", "r1");
  // A summary sent along with a rejection is dropped, as the empty summary below shows.
  ASSERT_EQ(resolve_error(false, "ignored"), "");
  EXPECT_EQ(pending(), std::nullopt);
  EXPECT_EQ(row("rejected_log"),
            fmt::format(R"([{{"oc_a":"{}","oc_b":"{}","direction":"closer","date":"2026-03-01"}}])", a1, a2));
  EXPECT_EQ(row("summary"), "");

  struct Step {
    int day;
    const char* direction;
    bool stored;
  };
  // The rejection dates from the 1st. On the 8th it is seven days old and still blocks "closer";
  // on the 9th it is eight days old and no longer does. "further" passes on the 2nd because only
  // the rejected direction is blocked. The calls swap the pair, so the block holds in either
  // order.
  for (Step s : {Step{2, "further", true}, Step{8, "closer", false}, Step{9, "closer", true}}) {
    // Clearing by SQL logs no rejection, and it makes has_value() tell about this step alone.
    sql("UPDATE group_relations SET pending_suggestion = NULL");
    on_day(s.day);
    store_relation_suggestion(db(), g, a2, a1, s.direction, "r");
    EXPECT_EQ(pending().has_value(), s.stored) << s.day << " " << s.direction;
  }

  // A log that is no JSON blocks nothing, and the next rejection replaces it.
  sql("UPDATE group_relations SET rejected_log = 'oops', pending_suggestion = NULL");
  // The pair stored a suggestion on the 9th, so another date is needed to get past the day key.
  on_day(10);
  store_relation_suggestion(db(), g, a1, a2, "closer", "again");
  ASSERT_TRUE(pending());
  ASSERT_EQ(resolve_error(false), "");
  EXPECT_EQ(row("rejected_log"),
            fmt::format(R"([{{"oc_a":"{}","oc_b":"{}","direction":"closer","date":"2026-03-10"}}])", a1, a2));
}

TEST_F(GroupSuggestions, AcceptingMovesTheGroupAffinityWithinItsRange) {
  std::string long_text;
  // 250 characters, 50 more than a summary may keep.
  for (int i = 0; i < 250; ++i) long_text += "字";
  struct Case {
    double before;
    std::string direction;
    std::optional<std::string> summary;
    std::string affinity;
    std::string summary_after;
  };
  // A decision moves affinity by 10 and holds it within 0 to 100: 95 + 10 stops at 100, and 5 - 10
  // stops at 0. A direction other than "closer" lowers it, so "sideways" takes 50 to 40. The order
  // matters, since the second case expects the summary left by the first. The last cut is 200
  // characters of three UTF-8 bytes each, hence 600 bytes.
  const std::vector<Case> cases = {
      {95, "closer", "更熟了", "100.0", "更熟了"},
      {5, "further", std::nullopt, "0.0", "更熟了"},
      {50, "sideways", "", "40.0", ""},
      {50, "closer", long_text, "60.0", long_text.substr(0, 200 * 3)},
  };
  for (const Case& c : cases) {
    put_pending(fmt::format(R"({{"oc_a":"{}","oc_b":"{}","direction":"{}","reason":"r"}})", a1, a2, c.direction));
    sql(fmt::format("UPDATE group_relations SET affinity = {}", c.before));
    ASSERT_EQ(resolve_error(true, c.summary), "") << c.direction;
    EXPECT_EQ(row("printf('%.1f', affinity)"), c.affinity) << c.direction;
    EXPECT_EQ(row("summary"), c.summary_after) << c.direction;
    EXPECT_EQ(pending(), std::nullopt);
  }
  // The last case cleared the suggestion, so a further decision finds nothing.
  EXPECT_EQ(resolve_error(true), "该对 OC 没有待裁决的演变建议");
}

TEST_F(GroupSuggestions, RefusalsLeaveThePendingSuggestion) {
  EXPECT_EQ(resolve_suggestion(db(), "nope", a1, a2, true, std::nullopt).error(), "群不存在");
  EXPECT_EQ(resolve_error(true), "该对 OC 没有待裁决的演变建议");
  // A suggestion without oc_b cannot be parsed. Deciding on it reports the error and keeps the
  // text, while the list skips it instead of failing as a whole.
  put_pending(R"({"oc_a":"x","direction":"closer","reason":"r"})");
  EXPECT_THAT(resolve_error(true), ::testing::StartsWith("待裁决建议解析失败: missing field `oc_b`"));
  EXPECT_TRUE(pending());
  EXPECT_TRUE(list_pending_suggestions(db()).value().empty());
}

TEST_F(GroupSuggestions, AFailedClearUndoesTheChangeInADreamGroup) {
  put_pending(fmt::format(R"({{"oc_a":"{}","oc_b":"{}","direction":"closer","reason":"r"}})", a1, a2));
  // The trigger refuses just the step that sets the suggestion to NULL, so that a decision fails
  // partway.
  sql("CREATE TRIGGER no_clear BEFORE UPDATE OF pending_suggestion ON group_relations "
      "WHEN NEW.pending_suggestion IS NULL BEGIN SELECT RAISE(ABORT, 'clear refused'); END");
  EXPECT_EQ(resolve_error(true, "x"), "clear refused");
  EXPECT_EQ(resolve_error(false), "clear refused");
  // Accepting would have changed affinity and summary, rejecting the log. All three must still
  // hold their starting values, so a decision is applied whole or not at all.
  EXPECT_EQ(row("affinity || '/' || summary || '/' || rejected_log"), "50.0//[]");
  sql("DROP TRIGGER no_clear");
  // The suggestion outlived both failures and can still be accepted: 50 + 10 gives 60.
  ASSERT_EQ(resolve_error(true, "x"), "");
  EXPECT_EQ(row("affinity || '/' || summary"), "60.0/x");
}

TEST_F(GroupSuggestions, CanonGroupsMoveTheWorldsEdge) {
  const std::string canon = make_group({a1, a2}, true);
  store_relation_suggestion(db(), canon, a1, a2, "closer", "r");
  ASSERT_TRUE(resolve_suggestion(db(), canon, a2, a1, true, "x"));
  // The edge runs from a2 to a1, as in the resolving call, though the suggestion was stored with
  // a1 first. The group's own affinity stays at 50.
  EXPECT_THAT(column("SELECT src_id || '>' || dst_id || ' ' || affinity || ' ' || summary FROM rel_edges"),
              ElementsAre(fmt::format("{}>{} 60.0 x", a2, a1)));
  EXPECT_EQ(text(fmt::format("SELECT affinity || '/' || IFNULL(pending_suggestion, '-') FROM group_relations WHERE "
                             "group_id = '{}'",
                             canon)),
            "50.0/-");
  on_day(2);
  store_relation_suggestion(db(), canon, a1, a2, "further", "r");
  // Resolved the other way round, the decision lands on the same edge instead of adding a second:
  // 60 - 10 gives 50, and nullopt keeps the summary.
  ASSERT_TRUE(resolve_suggestion(db(), canon, a1, a2, true, std::nullopt));
  EXPECT_THAT(column("SELECT affinity || ' ' || summary FROM rel_edges"), ElementsAre("50.0 x"));
}

TEST_F(GroupSuggestions, PendingOnesListOldestFirstAndOnlyForLivingGroups) {
  const std::string other = make_group({a1, a2}, false, "二群");
  store_relation_suggestion(db(), g, a1, a2, "closer", "first");
  // Backdating the first row fixes the order, which two stores under a stopped clock might not.
  sql("UPDATE group_relations SET updated_at = '2026-01-01 00:00:00'");
  store_relation_suggestion(db(), other, a1, a2, "closer", "second");
  // Well-formed JSON under a group id that no group has, so only the missing group can keep it off
  // the list.
  sql(fmt::format("INSERT INTO group_relations (group_id, oc_a, oc_b, pending_suggestion) VALUES "
                  "('gone', 'a', 'b', '{{\"oc_a\":\"a\",\"oc_b\":\"b\",\"direction\":\"closer\",\"reason\":\"x\"}}')"));
  std::vector<std::string> reasons;
  // The list needs a local of its own: a range-for straight over value() of a temporary would read
  // freed memory before C++23.
  const auto pending_now = list_pending_suggestions(db()).value();
  for (const auto& v : pending_now) reasons.push_back(v.reason);
  EXPECT_THAT(reasons, ElementsAre("first", "second"));
}

TEST_F(GroupSuggestions, GroupMemoriesKeepTheirImportanceWithinOneToTen) {
  struct Case {
    int32_t given, stored;
  };
  for (Case c : {Case{0, 1}, Case{15, 10}, Case{7, 7}}) {
    const int64_t id = insert_group_memory(db(), g, a1, "m", "t", c.given, "阿二").value();
    EXPECT_EQ(count(fmt::format("SELECT importance_score FROM group_memories WHERE id = {}", id)), c.stored);
  }
  sql("DELETE FROM group_memories");
  for (int32_t i : {9, 9, 7, 9}) ASSERT_TRUE(insert_group_memory(db(), g, a1, fmt::format("m{}", i), "", i, ""));
  std::vector<int64_t> ids;
  const auto top = list_group_memories(db(), g, a1, 3).value();
  // Packs score and id into one number, so a single comparison checks both the ranking and the
  // order among equals.
  for (const GroupMemory& m : top) ids.push_back(m.importance_score * 100 + m.id);
  const int64_t first = count("SELECT MIN(id) FROM group_memories");
  // Ids count from `first` because they need not restart at 1 after the delete. Equal scores come
  // newest first, and the 7, at first + 2, falls outside the limit of three.
  EXPECT_THAT(ids, ElementsAre(900 + first + 3, 900 + first + 1, 900 + first));
  EXPECT_TRUE(list_group_memories(db(), g, a2, 3).value().empty());
}

}  // namespace
}  // namespace mirelo::test
