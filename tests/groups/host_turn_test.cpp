// A user message in a group through mirelo-headless: the replies as the
// selection gives them, the extraction that follows, the daily cap, a quota
// failure, the crisis reply, and the suggestions the user decides on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "groups/selection.h"
#include "groups/turn.h"
#include "host_fixture.h"

namespace mirelo::test {
namespace {

#include "commands/chat/texts.inc"
#include "group_memory/group_memory_texts.inc"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A schedule with one entry, sleeping from midnight, and no later one to end it, so a member is
// asleep at whatever hour the test runs.
constexpr std::string_view kAsleep = R"({"00:00":{"location":"家","activity":"睡觉"}})";

class GroupTurnHost : public GroupHost {
 protected:
  // The OC rows a turn must store when every reply is "嗯|||好", recomputed
  // wave by wave from the message ids.
  std::vector<std::string> expected_rows(const std::string& group_id, int64_t user_id, const std::string& content) {
    const Group g = load_group(db(), group_id).value().value();
    std::deque<GroupTrigger> queue{{"user", "user", content, user_id, 0}};
    std::vector<std::string> rows;
    // Assumes that nothing else writes messages during the turn, so ids follow on from the user's.
    // With a user message 10, the first speaker's two bubbles are 11 and 12 and the next speaker's
    // are 13 and 14.
    int64_t next_id = user_id + 1;
    while (!queue.empty()) {
      GroupTrigger t = queue.front();
      queue.pop_front();
      auto candidates = build_speaker_candidates(db(), g, t.author_type, t.author_id, t.content, now_local_wall());
      // The choice takes the trigger's message id and no random source of the test's own, which is
      // why it can be repeated here from the ids alone.
      for (const std::string& s : pick_speakers(candidates, static_cast<uint64_t>(t.message_id))) {
        rows.push_back(s + " 嗯");
        rows.push_back(s + " 好");
        next_id += 2;
        // A reply triggers others through its last bubble, 12 in the example, hence next_id - 1.
        // The user's message has depth 0 and replies to a depth 2 trigger are not queued, which
        // limits a turn to three waves; the queue runs them in order.
        if (t.depth < 2) queue.push_back({"oc", s, "嗯|||好", next_id - 1, t.depth + 1});
      }
    }
    return rows;
  }
  // "[M月D日 HH:MM] 【name】：content" for every message of the group, eight hours east.
  std::string transcript(const std::string& g) {
    std::string out;
    for (const std::string& line : column(
             "SELECT strftime('%m %d %H:%M', timestamp, '+8 hours') || '|' || CASE author_type WHEN 'user' THEN "
             "'user' ELSE (SELECT oc_name FROM oc_personas WHERE user_id = author_id) END || '|' || content FROM "
             "group_messages WHERE group_id = '" + g + "' ORDER BY id")) {
      // The query yields fixed columns, for example "05 07 09:30|阿一|嗯": month at 0, day at 3, time
      // from 6 up to the first bar. stoi drops the leading zero, giving 5月7日. Only the first two
      // bars split the line, so a bar in the content survives.
      const int month = std::stoi(line.substr(0, 2));
      const int day = std::stoi(line.substr(3, 2));
      const size_t bar = line.find('|');
      const size_t bar2 = line.find('|', bar + 1);
      if (!out.empty()) out += '\n';
      out += fmt::format("[{}月{}日 {}] 【{}】：{}", month, day, line.substr(6, bar - 6), line.substr(bar + 1, bar2 - bar - 1),
                         line.substr(bar2 + 1));
    }
    return out;
  }
  void set_spoken(const std::string& value) {
    sql("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('group_spoken:" + today() + "', '" + value + "')");
  }
};

TEST_F(GroupTurnHost, RepliesFollowTheSelectionThenEachSpeakerIsExtracted) {
  const std::string g = make_group({a1, a2}, false, "茶话会");
  model_replies([](const Json& r) { return GroupHost::is_extraction(r) ? R"({"memories":[]})" : "嗯|||好"; });
  // The first answer comes 800 ms late, so that the empty check after send shows the command
  // returning before any reply is stored.
  cloud_.push_reply(late(std::chrono::milliseconds(800), 200, R"({"content":"嗯|||好"})"));
  const int64_t id = send(g, "阿一 阿二 在吗");
  EXPECT_THAT(oc_rows(g), IsEmpty());
  EXPECT_EQ(id, count("SELECT MAX(id) FROM group_messages"));

  const auto expected = expected_rows(g, id, "阿一 阿二 在吗");
  ASSERT_GE(expected.size(), 4u);  // both named members answer the user
  std::set<std::string> speakers;
  for (const auto& row : expected) speakers.insert(row.substr(0, row.find(' ')));
  ASSERT_TRUE(eventually([&] { return extractions().size() >= speakers.size(); }));
  EXPECT_EQ(oc_rows(g), expected);
  const auto sent = replies();
  ASSERT_EQ(sent.size() * 2, expected.size());
  // 14 is 2 + 4 + 8, three waves with at most two speakers for each trigger.
  EXPECT_LE(sent.size(), 14u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i]["request_kind"], i == 0 ? "chat" : "life") << i;
    EXPECT_EQ(sent[i]["temperature"], 0.85);
    EXPECT_EQ(sent[i]["max_tokens"], 500);
  }
  // The daily count goes by stored bubbles and not by model calls: a reply of "嗯|||好" adds 2.
  EXPECT_EQ(key("group_spoken:" + today()), std::to_string(expected.size()));
  for (const std::string& oc : speakers)
    EXPECT_EQ(key("group_oc_seen:" + g + ":" + oc),
              text("SELECT MAX(id) FROM group_messages WHERE author_id = '" + oc + "'"));

  const auto passes = extractions();
  ASSERT_EQ(passes.size(), speakers.size());
  const std::string system = fmt::format(kExtractLine1, "茶话会") + "\n" + std::string(kExtractLine2) + "\n" +
                             std::string(kExtractLine3) + "\n" + std::string(kExtractLine4);
  for (const Json& p : passes) {
    EXPECT_EQ(p["max_tokens"], 700);
    EXPECT_EQ(p["request_kind"], "life");
    EXPECT_EQ(p["messages"][0]["content"], system);
    // Every speaker's pass gets the whole conversation, so its last rows must be stored before the
    // first extraction is sent.
    EXPECT_EQ(p["messages"][1]["content"], transcript(g));
  }
}

TEST_F(GroupTurnHost, TheDailyCapAndAQuotaFailure) {
  const std::string g = make_group({a1, a2}, false);
  model_replies([](const Json& r) { return GroupHost::is_extraction(r) ? R"({"memories":[]})" : "一|||二|||三"; });
  set_spoken("100");
  send(g, "阿一 在吗");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(chat_requests().empty());
  EXPECT_THAT(oc_rows(g), IsEmpty());

  // Two bubbles are left below the cap of 100. The reply has three, so 一 and 二 are stored, 三 is
  // dropped and the count ends at 100.
  set_spoken("98");
  send(g, "阿一 在吗");
  ASSERT_TRUE(eventually([&] { return oc_rows(g).size() >= 2 && !extractions().empty(); }));
  EXPECT_THAT(oc_rows(g), ElementsAre(a1 + " 一", a1 + " 二"));
  EXPECT_EQ(replies().size(), 1u);
  EXPECT_EQ(key("group_spoken:" + today()), "100");

  set_spoken("0");
  const size_t before = chat_requests().size();
  cloud_.push_reply(answer(429, R"({"error":"quota"})"));
  send(g, "阿一 阿二 在吗");
  const std::string line = "[group_orchestrator] 首次出网调用命中额度上限，编排整体终止（group=" + g + "）";
  ASSERT_TRUE(eventually([&] { return host_log().find(line) != std::string::npos; }));
  // The refused call is the only new one: the second named member is not asked, and no extraction
  // runs. The two rows below are from the turn before.
  EXPECT_EQ(chat_requests().size(), before + 1);
  EXPECT_EQ(oc_rows(g).size(), 2u);
}

TEST_F(GroupTurnHost, ACrisisGetsOneReply) {
  const std::string g = make_group({a1, a2}, false);
  for (const std::string& oc : {a1, a2})
    sql(fmt::format("UPDATE oc_personas SET daily_schedule = '{}' WHERE user_id = '{}'", kAsleep, oc));
  // With AI off and both members asleep a crisis message still gets an answer, the fixed text
  // kCrisisReply, and it leaves the day's count untouched.
  sql("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('ai_enabled', 'false')");
  send(g, "我不想活了");
  ASSERT_TRUE(eventually([&] { return !oc_rows(g).empty(); }));
  EXPECT_THAT(oc_rows(g), ElementsAre(a1 + " " + std::string(kCrisisReply)));
  EXPECT_EQ(key("group_spoken:" + today()), "<none>");

  sql("UPDATE app_meta SET value = 'true' WHERE key = 'ai_enabled'");
  // {{}} is how fmt writes {}, an empty schedule. Only a2 is now awake, so it answers although a1
  // is named first, and a1 stays silent.
  sql(fmt::format("UPDATE oc_personas SET daily_schedule = '{{}}' WHERE user_id = '{}'", a2));
  model_replies([](const Json&) { return "我在|||先深呼吸"; });
  send(g, "阿一 阿二，我不想活了");
  ASSERT_TRUE(eventually([&] { return oc_rows(g).size() == 3; }));
  EXPECT_THAT(oc_rows(g), ElementsAre(a1 + " " + std::string(kCrisisReply), a2 + " 我在", a2 + " 先深呼吸"));
  ASSERT_EQ(chat_requests().size(), 1u);
  EXPECT_EQ(chat_requests()[0]["request_kind"], "chat");
  EXPECT_EQ(key("group_spoken:" + today()), "<none>");
}

TEST_F(GroupTurnHost, ExtractedMemoriesAndTheSuggestionCycle) {
  const std::string dream = make_group({a1, a2}, false);
  const std::string canon = make_group({a1, a2}, true);
  // The answers are made on the server's threads while the test changes the direction, hence the
  // atomic; the lambda shares ownership, so the flag lasts as long as the responder.
  auto further = std::make_shared<std::atomic<bool>>(false);
  model_replies([further](const Json& r) -> std::string {
    if (!GroupHost::is_extraction(r)) return "嗯";
    return std::string(R"({"memories":[{"memory":"阿二请大家喝奶茶","speaker":"阿二","tags":"奶茶","importance":15}],)"
                       R"("suggestion":{"oc_a":"阿二","oc_b":"阿一","direction":")") +
           (further->load() ? "further" : "closer") + R"(","reason":"一起喝奶茶"}})";
  });
  send(dream, "阿一 阿二");
  send(canon, "阿一 阿二");
  ASSERT_TRUE(eventually([&] { return ok("list_pending_suggestions").size() >= 2; }));
  ASSERT_TRUE(eventually([&] {
    return count("SELECT COUNT(*) FROM group_memories") > 0 &&
           count("SELECT COUNT(*) FROM long_term_memory WHERE source_group_id = '" + canon + "'") > 0;
  }));
  // Importance 15 is stored as 10. A group outside canon keeps memories in group_memories, a canon
  // one in long_term_memory. Both speakers' passes may store the same memory, which DISTINCT folds
  // into one line.
  EXPECT_THAT(column("SELECT DISTINCT group_id || ' ' || importance_score || ' ' || speaker FROM group_memories"),
              ElementsAre(dream + " 10 阿二"));
  EXPECT_THAT(column("SELECT DISTINCT memory_content || ' ' || source_group_id || ' ' || source_speaker FROM "
                     "long_term_memory WHERE source_group_id IS NOT NULL"),
              ElementsAre("阿二请大家喝奶茶 " + canon + " 阿二"));

  const auto [lo, hi] = std::minmax(a1, a2);
  for (const Json& s : ok("list_pending_suggestions")) {
    EXPECT_EQ(s["oc_a"], lo);
    EXPECT_EQ(s["oc_b"], hi);
    EXPECT_EQ(s["oc_a_name"], lo == a1 ? "阿一" : "阿二");
    EXPECT_EQ(s["oc_b_name"], hi == a1 ? "阿一" : "阿二");
    EXPECT_EQ(s["direction"], "closer");
    EXPECT_EQ(s["reason"], "一起喝奶茶");
  }
  auto resolve = [&](const std::string& g, bool accept) {
    return write_json(Json{{"groupId", g}, {"ocA", lo}, {"ocB", hi}, {"accept", accept}, {"editedSummary", "x"}});
  };
  // Accepting writes to the group's own relation outside canon and to the shared rel_edges inside
  // it. It also uses the suggestion up, so a second decision is refused.
  EXPECT_EQ(ok("resolve_suggestion", resolve(dream, true)), Json(nullptr));
  EXPECT_EQ(text("SELECT affinity || ' ' || summary FROM group_relations WHERE group_id = '" + dream + "'"), "60.0 x");
  EXPECT_EQ(ok("resolve_suggestion", resolve(canon, true)), Json(nullptr));
  EXPECT_EQ(text("SELECT affinity || ' ' || summary FROM rel_edges"), "60.0 x");
  EXPECT_EQ(err("resolve_suggestion", resolve(dream, true)), "该对 OC 没有待裁决的演变建议");

  // A new day's suggestion, rejected; then the same direction stays away.
  auto new_round = [&] {
    // These keys carry a day; deleting them lets extraction and suggestion run again as if on a
    // new one.
    sql("DELETE FROM app_meta WHERE key LIKE 'group_suggest:%' OR key LIKE 'group_extract:%'");
    const size_t passes = extractions().size();
    send(dream, "阿一 阿二");
    return eventually([&] { return extractions().size() >= passes + 2; });
  };
  ASSERT_TRUE(new_round());
  ASSERT_EQ(ok("list_pending_suggestions").size(), 1u);
  EXPECT_EQ(ok("resolve_suggestion", resolve(dream, false)), Json(nullptr));
  EXPECT_EQ(text("SELECT rejected_log FROM group_relations WHERE group_id = '" + dream + "'"),
            fmt::format(R"([{{"oc_a":"{}","oc_b":"{}","direction":"closer","date":"{}"}}])", lo, hi, today()));
  ASSERT_TRUE(new_round());
  EXPECT_TRUE(ok("list_pending_suggestions").empty());
  further->store(true);
  ASSERT_TRUE(new_round());
  EXPECT_EQ(ok("list_pending_suggestions").size(), 1u);
}

TEST_F(GroupTurnHost, AGroupDissolvedWhileAMemberAnswersKeepsNothing) {
  const std::string g = make_group({a1, a2}, false);
  auto held = hold_every_answer("嗯|||好");
  send(g, "阿一 阿二 在吗");
  // The deletion must fall between the request and its answer; without this wait the group could
  // be gone before anyone was asked.
  ASSERT_TRUE(held->arrived(1));
  dissolve(g);
  held->release();

  // The answer in flight is dropped, and nobody is asked after it.
  ASSERT_TRUE(eventually([&] { return gone_lines("group_orchestrator", g) > 0; })) << host_log();
  EXPECT_THAT(traces_of(g), IsEmpty());
  EXPECT_EQ(gone_lines("group_orchestrator", g), 1u);
  EXPECT_EQ(replies().size(), 1u);
  EXPECT_TRUE(extractions().empty());
}

TEST_F(GroupTurnHost, AGroupDissolvedDuringItsExtractionKeepsNoMemory) {
  // Both kinds are run because their memories go to different tables; traces_of looks in each.
  for (bool canon : {false, true}) {
    SCOPED_TRACE(canon ? "canon" : "not canon");
    const std::string g = make_group({a1, a2}, canon);
    // A hold once released stays released, so each round needs its own. Only extractions wait on
    // it, so that the replies are stored before the group goes.
    auto held = hold_answers();
    model_replies([held](const Json& r) -> std::string {
      if (!GroupHost::is_extraction(r)) return "嗯";
      held->hold();
      return R"({"memories":[{"memory":"阿二请大家喝奶茶","speaker":"阿二","tags":"奶茶","importance":6}],)"
             R"("suggestion":{"oc_a":"阿二","oc_b":"阿一","direction":"closer","reason":"一起喝奶茶"}})";
    });
    send(g, "阿一 阿二");
    // Both named members spoke: one pass each, both waiting for the model.
    ASSERT_TRUE(held->arrived(2));
    dissolve(g);
    held->release();

    // The log holds both rounds, but gone_lines counts by group id, so the first round's lines do
    // not add to the second's.
    ASSERT_TRUE(eventually([&] { return gone_lines("group_memory", g) >= 2; })) << host_log();
    EXPECT_THAT(traces_of(g), IsEmpty());
    EXPECT_EQ(gone_lines("group_memory", g), 2u);
  }
}

}  // namespace
}  // namespace mirelo::test
