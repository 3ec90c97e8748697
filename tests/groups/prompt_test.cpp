// What one member of a group is shown and how its reply is screened: the group
// blocks after the OC's own prompt, the history from its point of view, and the
// outcome of the one model call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/core.h>

#include "fixture.h"
#include "groups/member_call.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

#include "groups/groups_texts.inc"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds three OCs in one world and compares prompts and history lists against the format texts of
// groups_texts.inc, which is included inside the namespace, so a change of wording there reaches
// the expected strings as well.
class GroupPrompt : public ::testing::Test, public GroupEnv {
 protected:
  // The second and third OC join the first one's world, since a canon group cannot span worlds and
  // add_edge files its row under the world of the source.
  void SetUp() override {
    a1 = make_oc("阿一");
    a2 = make_oc("阿二", world_of(a1));
    a3 = make_oc("阿三", world_of(a1));
  }
  // The persona is loaded from the database on every call, so an UPDATE made between two calls
  // shows in the next prompt.
  std::string prompt(const Group& g, const std::string& oc, std::optional<std::string_view> instruction = {}) const {
    const OcPersona p = load_persona(db(), oc).value().value();
    return build_group_system_prompt(db(), oc, p, g, false, group_world_edges(db(), g), instruction, noon);
  }
  // One row carries both directions: label and summary are what the source is shown, the reverse
  // pair is what the target is shown. Swapping src and dst therefore changes which member reads
  // which text.
  void add_edge(const std::string& src, const std::string& dst, const std::string& label, const std::string& summary,
                const std::string& reverse_label, const std::string& reverse_summary) const {
    sql(fmt::format("INSERT INTO rel_edges (edge_id, world_id, src_type, src_id, dst_type, dst_id, label, summary, "
                    "reverse_label, reverse_summary) VALUES ('{0}-{1}', '{2}', 'oc', '{0}', 'oc', '{1}', '{3}', "
                    "'{4}', '{5}', '{6}')",
                    src, dst, world_of(src), label, summary, reverse_label, reverse_summary));
  }
  std::string relation(const std::string& name, const std::string& text) const {
    return fmt::format(kRelationLine, name, text);
  }

  std::string a1, a2, a3;
  const TimePoint noon = parse_utc("2026-03-01 12:00:00", kDateTimeFmt).value();
};

TEST_F(GroupPrompt, GroupBlocksFollowTheOcsOwnPromptInADreamGroup) {
  const Group g = group(make_group({a1, a2, a3}, false, "周末局"));
  // The pair is stored with the smaller id first, so one row serves both members. The pair 阿一 and
  // 阿二 gets no row, which is why the expected text below gives the no-relation wording for 阿二.
  sql(fmt::format("INSERT INTO group_relations (group_id, oc_a, oc_b, summary) VALUES ('{}', '{}', '{}', '老同学')",
                  g.group_id, std::min(a1, a3), std::max(a1, a3)));
  // The speaker comes with its SQL quotes already on, so that NULL can be passed as a bare word.
  // The two memories of importance 9 make a tie, and the one of importance 2 is there to be left
  // out.
  for (auto [speaker, content, importance] : {std::tuple{"'阿二'", "m9a", 9}, std::tuple{"NULL", "m9b", 9},
                                              std::tuple{"'阿三'", "m7", 7}, std::tuple{"'阿三'", "m2", 2}})
    sql(fmt::format("INSERT INTO group_memories (group_id, oc_id, memory_content, importance_score, speaker) "
                    "VALUES ('{}', '{}', '{}', {}, {})",
                    g.group_id, a1, content, importance, speaker));

  const std::string text = prompt(g, a1, "起个话头");
  // The expected end of the prompt, in order: names, relations, memories, instruction. The user
  // leads both lists and the speaker is not named in them. Memories run by falling importance, 9,
  // 9, 7, with the later row m9b ahead of m9a on the tie. A NULL speaker is rendered with an empty
  // name.
  const std::string tail =
      fmt::format(kGroupBlock, "周末局", "你、阿二、阿三", "你") + std::string(kRelationsHeader) +
      relation("你", std::string(kDefaultUserRelation)) + relation("阿二", std::string(kNoGroupRelationText)) +
      relation("阿三", "老同学") + std::string(kMemoriesHeader) + fmt::format(kMemoryLine, "", "m9b") +
      fmt::format(kMemoryLine, "阿二", "m9a") + fmt::format(kMemoryLine, "阿三", "m7") + "\n起个话头\n";
  // This has to stop the test on failure: the sizes are unsigned, so with a shorter text the
  // subtraction below would wrap and substr would throw.
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_THAT(text.substr(0, text.size() - tail.size()), HasSubstr("阿一"));
}

TEST_F(GroupPrompt, CanonGroupsShowTheEdgeFromTheSpeakersSideAndNoMemories) {
  const Group g = group(make_group({a1, a2, a3}, true));
  add_edge(a1, a2, "", "发小", "", "");
  // A memory is stored on purpose, so that the missing header further down comes from the group
  // being canon and not from an empty table.
  sql(fmt::format("INSERT INTO group_memories (group_id, oc_id, memory_content) VALUES ('{}', '{}', 'x')", g.group_id,
                  a1));
  // The padded origin must come out trimmed, and user_call must replace 你 both in the group block
  // and in the relation line.
  sql(fmt::format("UPDATE oc_personas SET user_call = '小雨', relationship_origin = ' 网友 ' WHERE user_id = '{}'", a1));

  const std::string from_a1 = prompt(g, a1);
  // With an empty label the summary stands alone in its brackets, （发小）. Once a label is set below,
  // the same summary follows it: 朋友（发小）.
  EXPECT_THAT(from_a1, HasSubstr(relation("小雨", "网友") + relation("阿二", "（发小）") +
                                 relation("阿三", std::string(kNoEdgeText))));
  EXPECT_THAT(from_a1, HasSubstr(fmt::format(kGroupBlock, g.name, "小雨、阿二、阿三", "小雨")));
  EXPECT_THAT(from_a1, Not(HasSubstr(std::string(kMemoriesHeader))));
  // The target reads the reverse side, empty here.
  EXPECT_THAT(prompt(g, a2), HasSubstr(relation("阿一", std::string(kNoEdgeText))));

  // The summary is left as it was, so each side can be told apart: the source reads 朋友（发小）, the
  // target 跟班（总跟着）.
  sql("UPDATE rel_edges SET label = '朋友', reverse_label = '跟班', reverse_summary = '总跟着'");
  EXPECT_THAT(prompt(g, a1), HasSubstr(relation("阿二", "朋友（发小）")));
  EXPECT_THAT(prompt(g, a2), HasSubstr(relation("阿一", "跟班（总跟着）")));
}

TEST_F(GroupPrompt, AGroupOfOneShowsOnlyTheUser) {
  const Group g = group(make_group({a1}, false, "独处"));
  const std::string text = prompt(g, a1);
  EXPECT_THAT(text, HasSubstr(fmt::format(kGroupBlock, "独处", "你", "你") + std::string(kRelationsHeader) +
                              relation("你", std::string(kDefaultUserRelation))));
  // The prompt must end right at the user's line: with no other member, no memories and no
  // instruction, no further header may follow.
  EXPECT_TRUE(text.ends_with(relation("你", std::string(kDefaultUserRelation))));
}

TEST_F(GroupPrompt, HistoryRunsFromTheSpeakersPointOfView) {
  // The sign in a POSIX zone is reversed, so CST-8 is eight hours ahead of UTC. A stored 04:05 is
  // shown as 12:05, and 16:07 becomes 00:07 on the next day.
  ScopedTimeZone tz("CST-8");
  const Group g = group(make_group({a1, a2}, false));
  const std::string id = g.group_id;
  // The rows cover two lines in a row by one other member, a line of the speaker's own, an author
  // without an OC, and a timestamp that cannot be parsed.
  sql(fmt::format("INSERT INTO group_messages (group_id, author_type, author_id, content, timestamp) VALUES "
                  "('{0}', 'user', 'user', '在吗', '2026-03-01 04:05:00'), "
                  "('{0}', 'oc', '{1}', '嗯', '2026-03-01 04:06:00'), "
                  "('{0}', 'oc', '{1}', '好', '2026-03-01 04:06:00'), "
                  "('{0}', 'oc', '{2}', '我在', '2026-03-01 16:07:00'), "
                  "('{0}', 'oc', 'ghost', '还有我', 'not a time'), "
                  "('{0}', 'user', 'user', '哈', '2026-03-01 16:08:00')",
                  id, a2, a1));
  const OcPersona p = load_persona(db(), a1).value().value();
  // The last argument carries a line that is not in the table. It goes after the stored ones and
  // gets the same time and name prefix, 01:00 UTC being 09:00 here.
  auto list = build_group_message_list(db(), id, a1, p, {{"2026-03-02 01:00:00", a2, "补一句"}});
  std::vector<std::string> lines;
  for (const ApiMessage& m : list) lines.push_back(m.role + "|" + m.content);
  // The two lines of 阿二 merge into one message, but neighbours by different authors stay apart
  // even when both have the user role. The speaker's own line takes the assistant role and no
  // name. An unknown author is shown by id, and a bad time leaves out the bracket but keeps the
  // space.
  EXPECT_THAT(lines, ElementsAre("user|[3月1日 12:05] 【你】：在吗", "user|[3月1日 12:06] 【阿二】：嗯\n[3月1日 12:06] 【阿二】：好",
                                 "assistant|[3月2日 00:07] 我在", "user| 【ghost】：还有我", "user|[3月2日 00:08] 【你】：哈",
                                 "user|[3月2日 09:00] 【阿二】：补一句"));
}

TEST_F(GroupPrompt, OneCallAndItsScreen) {
  const Group g = group(make_group({a1, a2}, false));
  struct Case {
    FakeReply reply;
    MemberReplyKind kind;
    std::string text;
    ApiErrorKind error = ApiErrorKind::Other;
  };
  // The screen decides but does not edit: a kept reply comes back with its separators and spaces.
  // Text made of nothing but separators and blanks counts as silence, as does a reply that speaks
  // as an AI. Status 429 is told apart from other failures as a quota error.
  const std::vector<Case> cases = {
      {answer(200, R"({"content":"好|||"})"), MemberReplyKind::Reply, "好|||"},
      {answer(200, R"({"content":" 好 "})"), MemberReplyKind::Reply, " 好 "},
      {answer(200, R"({"content":" ||| | "})"), MemberReplyKind::Skipped, ""},
      {answer(200, R"({"content":"作为AI，我觉得挺好"})"), MemberReplyKind::Skipped, ""},
      {answer(429, R"({"error":"quota"})"), MemberReplyKind::Failed, "", ApiErrorKind::Quota},
      {answer(500, "{}"), MemberReplyKind::Failed, "", ApiErrorKind::Other},
  };
  for (const Case& c : cases) {
    server.push_reply(c.reply);
    MemberReplyOutcome out = call_group_member(db(), g, a1, {}, now_local_wall(), "指令", RequestKind::Life);
    EXPECT_EQ(out.kind, c.kind) << c.reply.body;
    EXPECT_EQ(out.reply, c.text);
    // The error kind is compared for failures alone; the other cases just carry the default of the
    // struct.
    if (c.kind == MemberReplyKind::Failed) {
      EXPECT_EQ(out.error.kind, c.error) << c.reply.body;
    }
  }
  const Json sent = chat_requests().back();
  EXPECT_EQ(sent["temperature"], 0.85);
  EXPECT_EQ(sent["max_tokens"], 500);
  EXPECT_EQ(sent["request_kind"], "life");
  EXPECT_TRUE(system_text(sent).ends_with("\n指令\n"));

  // No persona: skipped before any request.
  const size_t before = chat_requests().size();
  EXPECT_EQ(call_group_member(db(), g, "ghost", {}, now_local_wall(), std::nullopt, RequestKind::Chat).kind,
            MemberReplyKind::Skipped);
  EXPECT_EQ(chat_requests().size(), before);
}

}  // namespace
}  // namespace mirelo::test
