// Memory extraction after a group conversation: what the model is sent, how
// strictly its answer is read, the two passes a day, and where the memories
// and the suggestion go.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/core.h>

#include "fixture.h"
#include "group_memory/extraction.h"
#include "support/log_capture.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

#include "group_memory/group_memory_texts.inc"

using ::testing::ElementsAre;

// Reading has two stages: a reply of the wrong shape is refused as a whole, while a well-formed
// one is accepted and only its unusable entries are dropped. `parses` checks the first stage,
// `memories` and `suggestion` the second.
TEST(GroupExtractionParse, StrictRecordThenFiltered) {
  struct Case {
    std::string reply;
    bool parses;
    std::vector<std::string> memories = {};  // "memory/speaker/tags/importance"
    // The defaults let a refused case stop after `false`; they also mean that an accepted case
    // listing nothing must yield no memory and no suggestion.
    bool suggestion = false;
  };
  // Two different names and an exact lower-case direction make this the suggestion that survives;
  // the dropped ones further down each spoil one of those points.
  const std::string ok_suggestion = R"("suggestion":{"oc_a":"阿一","oc_b":"阿二","direction":"closer","reason":"r"})";
  // Prose before and after the object is tolerated, but a reply that opens with the brace may not
  // have text behind it. Absent `memories`, `tags` and `importance` are fine (importance becomes
  // 5), yet null for `memories` or `tags`, a fractional or quoted importance, a missing speaker or
  // a repeated key refuses everything. An importance of 15 passes unchanged here and is capped
  // only on storing. The last cases parse but lose content: an empty memory, one speaking as an
  // AI, or a suggestion with equal names, an empty name or an inexact direction.
  const std::vector<Case> cases = {
      {R"({"memories":[{"memory":"m","speaker":"阿一"}],"suggestion":null})", true, {"m/阿一//5"}},
      {R"(好的：{"memories":[{"memory":"m","speaker":"s","tags":"a,b","importance":15}]} 以上)", true, {"m/s/a,b/15"}},
      {"```json\n{\"memories\":[]," + ok_suggestion + "}\n```", true, {}, true},
      {"  {}  ", true},
      {R"({"memories":[]} 以上)", false},
      {R"({"memories":[{"memory":"m","speaker":"s","importance":1.5}]})", false},
      {R"({"memories":[{"memory":"m","speaker":"s","importance":"5"}]})", false},
      {R"({"memories":[{"memory":"m"}]})", false},
      {R"({"memories":[{"memory":"m","speaker":"s","tags":null}]})", false},
      {R"({"memories":null})", false},
      {R"({"memories":[],"suggestion":{}})", false},
      {R"({"memories":[],"memories":[]})", false},
      {"没有 JSON", false},
      {R"({"memories":[{"memory":"","speaker":"s"},{"memory":"作为AI我记不住","speaker":"s"},)"
       R"({"memory":"留下","speaker":"s"}]})",
       true,
       {"留下/s//5"}},
      {R"({"memories":[{"memory":"m","speaker":"s"}],"suggestion":{"oc_a":"阿一","oc_b":"阿一","direction":"closer","reason":"r"}})",
       true,
       {"m/s//5"}},
      {R"({"memories":[],"suggestion":{"oc_a":"","oc_b":"阿二","direction":"closer","reason":"r"}})", true},
      {R"({"memories":[],"suggestion":{"oc_a":"阿一","oc_b":"阿二","direction":"closer ","reason":"r"}})", true},
      {R"({"memories":[],"suggestion":{"oc_a":"阿一","oc_b":"阿二","direction":"Further","reason":"r"}})", true},
  };
  for (const Case& c : cases) {
    auto parsed = parse_group_extraction(c.reply);
    ASSERT_EQ(parsed.has_value(), c.parses) << c.reply;
    // A correctly refused reply has no value to look into, so the checks below would dereference
    // an empty result.
    if (!parsed) continue;
    std::vector<std::string> memories;
    for (const auto& m : parsed->memories)
      memories.push_back(fmt::format("{}/{}/{}/{}", m.memory, m.speaker, m.tags, m.importance));
    EXPECT_EQ(memories, c.memories) << c.reply;
    EXPECT_EQ(parsed->suggestion.has_value(), c.suggestion) << c.reply;
  }
}

TEST(GroupExtractionPrompt, FourSystemLinesAndTheTranscript) {
  auto messages = build_group_extraction_prompt("周末局", "[3月1日 12:00] 【user】：hi");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].role, "system");
  // The group's name goes into the first line only, and the four lines are joined by single
  // newlines with none at the end.
  EXPECT_EQ(messages[0].content, fmt::format(kExtractLine1, "周末局") + "\n" + std::string(kExtractLine2) + "\n" +
                                     std::string(kExtractLine3) + "\n" + std::string(kExtractLine4));
  EXPECT_EQ(messages[1].role, "user");
  EXPECT_EQ(messages[1].content, "[3月1日 12:00] 【user】：hi");
}

class GroupExtraction : public ::testing::Test, public GroupEnv {
 protected:
  void SetUp() override {
    a1 = make_oc("阿一");
    // Passing the world puts both OCs in the same one; left out, 阿二 would get a world of her own.
    a2 = make_oc("阿二", world_of(a1));
  }
  // Any author other than "user" is stored as an OC, so callers pass an OC id, not a name. A
  // failed ASSERT here leaves only this helper, not the calling test.
  void say(const std::string& g, const std::string& author, const std::string& content) const {
    const std::string type = author == "user" ? "user" : "oc";
    ASSERT_TRUE(insert_group_message(db(), g, type, author, content, "text"));
  }
  // The local date is part of the key, so each day has its own count.
  std::string extract_key(const std::string& g, const std::string& oc) const {
    return group_extract_key(g, oc, local_date_string());
  }
  // Waits for `n` model requests, then a moment more to see that no other comes.
  size_t settle(size_t n) const {
    // The result is ignored on purpose: after a timeout the returned count is too low and the
    // caller's comparison fails. That count covers the whole test, not just the latest trigger.
    eventually([&] { return chat_requests().size() >= n; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return chat_requests().size();
  }

  std::string a1, a2;
};

TEST_F(GroupExtraction, TranscriptInLocalTimeWithNames) {
  // POSIX offsets count westwards, so "CST-8" is eight hours ahead of UTC: 04:05 becomes 12:05,
  // and 16:06 becomes 00:06 on the next day.
  ScopedTimeZone tz("CST-8");
  const std::string g = make_group({a1, a2}, false);
  // The "later" row has an unreadable time and an unknown author. It keeps its place in insertion
  // order, loses its time bracket but not the space after it, and shows the raw id as its name.
  sql(fmt::format("INSERT INTO group_messages (group_id, author_type, author_id, content, timestamp) VALUES "
                  "('{0}', 'user', 'user', '在吗', '2026-03-01 04:05:00'), ('{0}', 'oc', '{1}', '在', "
                  "'2026-03-01 16:06:00'), ('{0}', 'oc', 'ghost', '我也在', 'later'), ('{0}', 'oc', '{1}', '嗯', "
                  "'2026-03-01 16:07:00')",
                  g, a1));
  EXPECT_EQ(group_transcript_lines(db(), g, 40),
            "[3月1日 12:05] 【user】：在吗\n[3月2日 00:06] 【阿一】：在\n 【ghost】：我也在\n[3月2日 00:07] 【阿一】：嗯");
  // The limit counts back from the newest message, so 1 gives the last line and not the first.
  EXPECT_EQ(group_transcript_lines(db(), g, 1), "[3月2日 00:07] 【阿一】：嗯");
  EXPECT_EQ(group_transcript_lines(db(), "empty", 40), "");
}

TEST_F(GroupExtraction, OnePassPerOcAndAtMostTwoADay) {
  const Group g = group(make_group({a1, a2}, false));
  say(g.group_id, "user", "在吗");
  model_says(R"({"memories":[]})");
  // 阿一 is listed twice but gets one pass, hence two requests for three ids.
  trigger_group_extraction(runtime, db(), g, {a1, a2, a1});
  EXPECT_EQ(settle(2), 2u);
  // The server records a request before the pass has handled the answer and written its count, so
  // the keys have to be polled.
  EXPECT_TRUE(eventually([&] { return meta(extract_key(g.group_id, a1)) == "1" && meta(extract_key(g.group_id, a2)) == "1"; }));
  for (const Json& r : chat_requests()) {
    EXPECT_EQ(r["temperature"], 0.3);
    EXPECT_EQ(r["max_tokens"], 700);
    EXPECT_EQ(r["request_kind"], "life");
    EXPECT_EQ(r["messages"][1]["content"], group_transcript_lines(db(), g.group_id, 40));
  }

  struct Case {
    const char* stored;
    bool runs;
  };
  // A running total, since earlier requests stay recorded. Over the cases it goes 2, 2, 3, 4, 5.
  size_t expected = 2;
  // "+2" blocks just as "2" does, while text that is no number and a negative value both leave
  // room for a pass.
  for (Case c : {Case{"2", false}, Case{"+2", false}, Case{"1", true}, Case{"x", true}, Case{"-3", true}}) {
    set(extract_key(g.group_id, a1), c.stored);
    trigger_group_extraction(runtime, db(), g, {a1});
    if (c.runs) ++expected;
    EXPECT_EQ(settle(expected), expected) << c.stored;
  }
}

TEST_F(GroupExtraction, WhereTheMemoriesAndTheSuggestionGo) {
  const Group dream = group(make_group({a1, a2}, false));
  const Group canon = group(make_group({a1, a2}, true));
  // Both groups need a message, because a pass over an empty group never reaches the model.
  for (const Group* g : {&dream, &canon}) say(g->group_id, a2, "我们和好吧");
  model_says(R"({"memories":[{"memory":"阿二想和好","speaker":"阿二","tags":"和好","importance":15}],)"
             R"("suggestion":{"oc_a":"阿一","oc_b":"阿二","direction":"closer","reason":"和好了"}})");
  // Called directly, the extraction finishes before it returns, so the results can be read without
  // waiting.
  extract_group_memories(db(), dream, a1);
  extract_group_memories(db(), canon, a1);

  // The query covers the whole table, so the single row also shows that the canon group stored
  // nothing here. The model's 15 arrives as 10.
  EXPECT_THAT(column("SELECT group_id || ' ' || oc_id || ' ' || memory_content || ' ' || tags || ' ' || "
                     "importance_score || ' ' || speaker FROM group_memories"),
              ElementsAre(fmt::format("{} {} 阿二想和好 和好 10 阿二", dream.group_id, a1)));
  EXPECT_THAT(column(fmt::format("SELECT memory_content || ' ' || importance_score || ' ' || source_group_id || ' ' "
                                 "|| source_speaker FROM long_term_memory WHERE user_id = '{}'",
                                 a1)),
              ElementsAre(fmt::format("阿二想和好 10 {} 阿二", canon.group_id)));
  auto pending = list_pending_suggestions(db()).value();
  // One suggestion per group: the same pair in the other group is not merged into the first.
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].direction, "closer");
  EXPECT_EQ(pending[0].reason, "和好了");
  EXPECT_EQ(meta(extract_key(dream.group_id, a1)), "1");
}

TEST_F(GroupExtraction, NamesThatAreNoMembersDropOnlyTheSuggestion) {
  const Group g = group(make_group({a1, a2}, false));
  say(g.group_id, "user", "hi");
  // The outsider stands once in each position, so checking only one of the two names would not be
  // enough.
  for (const char* pair : {R"("oc_a":"阿一","oc_b":"路人")", R"("oc_a":"阿三","oc_b":"阿二")"}) {
    // Doubled braces are fmt's escape for literal ones; the lone pair takes the names.
    model_says(fmt::format(R"({{"memories":[{{"memory":"m","speaker":"user"}}],"suggestion":{{{},"direction":"closer","reason":"r"}}}})",
                           pair));
    extract_group_memories(db(), g, a1);
  }
  // Each of the two passes kept its memory, although the texts are identical.
  EXPECT_EQ(count("SELECT COUNT(*) FROM group_memories"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM group_relations"), 0);
}

// Deleted after she spoke and before her pass began: the model is not asked
// for her, and the others' passes run as before.
TEST_F(GroupExtraction, NoPassForAMemberAlreadyDeleted) {
  const Group g = group(make_group({a1, a2}, false));
  say(g.group_id, a1, "明天见");
  say(g.group_id, a2, "好");
  // The memory names the deleted 阿一 as speaker, and 阿二's pass still stores it: what counts is
  // whose memory it is.
  model_says(R"({"memories":[{"memory":"约了明天","speaker":"阿一"}]})");
  ASSERT_TRUE(purge_oc(db(), a1));
  LogCapture logs;

  // The list still holds 阿一, as one collected before her deletion would.
  trigger_group_extraction(runtime, db(), g, {a1, a2});
  EXPECT_EQ(settle(1), 1u);
  // The direct call shows that the extraction itself turns her away, whichever way it is reached.
  extract_group_memories(db(), g, a1);
  EXPECT_EQ(chat_requests().size(), 1u);
  EXPECT_TRUE(eventually([&] { return meta(extract_key(g.group_id, a2)) == "1"; }));
  // No value at all, not a zero: nothing is written under a deleted OC's key.
  EXPECT_EQ(meta(extract_key(g.group_id, a1)), std::nullopt);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM group_memories WHERE oc_id = '{}'", a1)), 0);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM group_memories WHERE oc_id = '{}'", a2)), 1);
  EXPECT_TRUE(logs.contains(fmt::format("[group_memory] OC 已删除，丢弃后续写入（oc={}）", a1)));
}

TEST_F(GroupExtraction, FailuresAreLoggedAndCountedOnlyAfterTheCall) {
  const Group g = group(make_group({a1, a2}, false));
  LogCapture logs;
  extract_group_memories(db(), g, a1);  // no messages: no call
  EXPECT_TRUE(chat_requests().empty());
  EXPECT_EQ(meta(extract_key(g.group_id, a1)), std::nullopt);

  say(g.group_id, "user", "hi");
  // A failed call leaves no count, so the day's passes are not used up by server errors.
  server.push_reply(answer(500, "{}"));
  extract_group_memories(db(), g, a1);
  EXPECT_EQ(meta(extract_key(g.group_id, a1)), std::nullopt);
  // The line ends in the error's own text, which varies, so only its start is compared, along with
  // its being logged as an error.
  bool call_line = false;
  for (const auto& l : logs.lines())
    call_line |= l.is_error && l.text.starts_with(fmt::format("[group_memory] 群记忆提取调用失败（静默放弃，oc={} group={}）: ",
                                                              a1, g.group_id));
  EXPECT_TRUE(call_line);

  model_says("随便说说");
  extract_group_memories(db(), g, a1);
  // The model did answer, so the pass counts even though the reply holds no JSON and nothing is
  // kept.
  EXPECT_EQ(meta(extract_key(g.group_id, a1)), "1");
  EXPECT_TRUE(logs.contains(fmt::format("[group_memory] 群记忆提取结果解析失败（丢弃，oc={} group={}）", a1, g.group_id)));
}

}  // namespace
}  // namespace mirelo::test
