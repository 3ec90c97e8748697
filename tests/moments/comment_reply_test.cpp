// Who answers a user's comment, how the model's answer is read, and the whole
// reply task through the dispatcher against a fake cloud.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "base/text.h"
#include "commands/moments/comment_reply.h"
#include "db/chat.h"
#include "db/persona.h"
#include "deepseek/client.h"
#include "deepseek/prompt/system_prompt.h"
#include "moments/moments_fixture.h"

namespace mirelo::test {
namespace {

using namespace std::chrono_literals;

// The draws depend on the two ids alone, so a test picks its outcome by picking ids. They count in
// ten-thousandths: 9380 for moment 1, comment 1 is the 0.938 quoted further down. If these numbers
// change, the ids used in the later tests no longer give the outcomes they rely on.
TEST(CommentReplyDraws, FollowTheSeedOfTheMomentAndCommentIds) {
  struct Case {
    int64_t moment, comment;
    uint32_t host;
    std::array<uint32_t, 4> npcs;
  } cases[] = {
      {12, 345, 1315, {9347, 5231, 3765, 2408}},
      {7, 7, 4894, {2012, 9610, 7739, 3586}},
      {1, 1, 9380, {9967, 8807, 2469, 9588}},
  };
  for (const Case& c : cases) {
    const uint64_t seed = comment_reply_seed(c.moment, c.comment);
    EXPECT_EQ(host_reply_draw(seed), c.host) << c.moment << "/" << c.comment;
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(npc_reply_draw(seed, i), c.npcs[i]) << c.moment << "/" << c.comment << " #" << i;
  }
}

NpcProfileView npc(std::string name, int32_t affinity) {
  NpcProfileView v;
  v.id = "id-" + name;
  v.personality = name + "的性格";
  v.role = name + "的身份";
  // The name is moved last, since the lines above still read it.
  v.npc_name = std::move(name);
  v.affinity = affinity;
  return v;
}

MomentRow moment_by(std::string author_type, std::string author_name) {
  MomentRow m;
  m.author_type = std::move(author_type);
  m.author_name = std::move(author_name);
  return m;
}

// NPCs are ranked by affinity, and the draw for an NPC's place must be below its chance. The
// chances quoted in this file, 0.05 at affinity 0, 0.17 at 40 and 0.35 at 100, fit 0.05 + 0.003 *
// affinity. For moment 7, comment 7 the first draw is 0.2012: affinity 51 gives 0.203 and is
// chosen, 50 gives 0.200 and is not.
TEST(CommentRepliers, TheDrawsPickTheHostAndUpToTwoNpcsByAffinity) {
  struct Case {
    const char* what;
    int64_t moment, comment;
    std::vector<NpcProfileView> npcs;  // most recently seen first
    bool host;
    std::vector<std::string> chosen;
  };
  // In the first case the ranking is 甲, 乙, 丙, 丁 with chances 0.35, 0.29, 0.26 and 0.20 against
  // draws 0.9347, 0.5231, 0.3765 and 0.2408, so nobody is chosen. For third place the draw is
  // 0.2469, between the chances for 65 (0.245) and 66 (0.248).
  const Case cases[] = {
      {"all passed over", 12, 345, {npc("丁", 50), npc("甲", 100), npc("丙", 70), npc("乙", 80)}, true, {}},
      {"affinity 51 beats the draw", 7, 7, {npc("甲", 51)}, true, {"甲"}},
      {"affinity 50 does not", 7, 7, {npc("甲", 50)}, true, {}},
      {"a draw equal to the chance does not", 6, 3, {npc("甲", 40)}, true, {}},  // both 0.17
      {"equal affinity keeps recency", 7, 7, {npc("甲", 51), npc("乙", 51)}, true, {"甲"}},
      {"third place from 66", 1, 1, {npc("甲", 90), npc("乙", 80), npc("丙", 66), npc("丁", 10)}, false, {"丙"}},
      {"third place not at 65", 1, 1, {npc("甲", 90), npc("乙", 80), npc("丙", 65), npc("丁", 10)}, false, {}},
      {"the walk stops after two", 4, 1, {npc("甲", 120), npc("乙", 120), npc("丙", 120), npc("丁", 120)}, true,
       {"甲", "乙"}},
      {"nobody to ask", 1, 1, {}, false, {}},
  };
  for (const Case& c : cases) {
    CommentRepliers who = choose_comment_repliers(moment_by("oc", "Mio"), c.npcs, comment_reply_seed(c.moment, c.comment));
    std::vector<std::string> names;
    for (const NpcBrief& n : who.npcs) names.push_back(n.name);
    EXPECT_EQ(who.host_answers, c.host) << c.what;
    EXPECT_EQ(names, c.chosen) << c.what;
    EXPECT_FALSE(who.npc_host) << c.what;
    EXPECT_EQ(who.anyone(), c.host || !c.chosen.empty()) << c.what;
  }
  // The draw belongs to the place, not to the NPC. Alone, 丙 stands first and meets 0.9967; behind
  // 甲 and 乙 it stands third, meets 0.2469 and is chosen.
  ASSERT_EQ(choose_comment_repliers(moment_by("oc", "Mio"), {npc("丙", 66)}, comment_reply_seed(1, 1)).npcs.size(), 0u);
  const auto third = choose_comment_repliers(moment_by("oc", "Mio"), {npc("甲", 90), npc("乙", 80), npc("丙", 66)},
                                             comment_reply_seed(1, 1));
  ASSERT_EQ(third.npcs.size(), 1u);
  EXPECT_EQ(third.npcs[0].personality, "丙的性格");
  EXPECT_EQ(third.npcs[0].role, "丙的身份");
}

// For an NPC's moment, host_answers speaks for that NPC, whose details are in npc_host. Other NPCs
// are left out whatever their affinity, here 200 for 乙.
TEST(CommentRepliers, AnNpcsMomentIsAnsweredByItsAuthorAlone) {
  const std::vector<NpcProfileView> npcs = {npc("乙", 200), npc("阿杰", 10)};
  const uint64_t answers = comment_reply_seed(2, 1);  // host draw 0.0633
  CommentRepliers who = choose_comment_repliers(moment_by("npc", "阿杰"), npcs, answers);
  EXPECT_TRUE(who.host_answers);
  ASSERT_TRUE(who.npc_host);
  EXPECT_EQ(who.npc_host->name, "阿杰");
  EXPECT_EQ(who.npc_host->personality, "阿杰的性格");
  EXPECT_EQ(who.npc_host->role, "阿杰的身份");
  EXPECT_TRUE(who.npcs.empty());

  const uint64_t silent = comment_reply_seed(1, 1);  // host draw 0.938
  who = choose_comment_repliers(moment_by("npc", "阿杰"), npcs, silent);
  // npc_host is set even when the draw keeps the author silent, so ask anyone() whether a reply is
  // due.
  EXPECT_TRUE(who.npc_host);
  EXPECT_FALSE(who.anyone());
  // The author has to match an NPC's name exactly; a trailing space is enough to leave nobody to
  // answer, although the draw would allow it.
  for (const char* author : {"阿杰 ", "小林", ""}) {
    who = choose_comment_repliers(moment_by("npc", author), npcs, answers);
    EXPECT_FALSE(who.npc_host) << author;
    EXPECT_FALSE(who.anyone()) << author;
  }
  // Any other author kind is the OC's, without NPCs.
  who = choose_comment_repliers(moment_by("system", "Mio"), {npc("甲", 120)}, comment_reply_seed(4, 1));
  EXPECT_TRUE(who.host_answers);
  EXPECT_FALSE(who.npc_host);
  // These ids choose 甲 at affinity 120 in the table above, so the empty list comes from the author
  // kind and not from the draw.
  EXPECT_TRUE(who.npcs.empty());
}

// The payload may be an object or an array, with blank space or a code fence around it, and the
// closing fence may be missing. Unknown keys are ignored, and a missing or null host means no host
// text. Prose around the JSON, a repeated key, null npcs or a wrong type refuses the whole reply.
// An empty payload is a valid result and differs from nullopt.
TEST(ParseCommentReply, ReadsOneWholeReplyPayload) {
  const ReplyPayload both{"好呀", {{"阿杰", "同去"}}};
  struct Case {
    std::string reply;
    std::optional<ReplyPayload> payload;
  } cases[] = {
      {R"({"host":"好呀","npcs":[{"name":"阿杰","text":"同去","mood":1}],"extra":true})", both},
      {" \n" R"({"host":"好呀","npcs":[{"name":"阿杰","text":"同去"}]})" "\u3000", both},
      {"```json\n{\"host\":\"好呀\",\"npcs\":[{\"name\":\"阿杰\",\"text\":\"同去\"}]}\n```", both},
      {"```\r\n[\"好呀\",\r\n[[\"阿杰\",\"同去\"]]]\r\n```", both},
      {"```json\n{\"host\":\"好呀\",\"npcs\":[[\"阿杰\",\"同去\"]]}", both},
      {R"(["好呀",[["阿杰","同去"]]])", both},
      {R"({"host":null})", ReplyPayload{}},
      {R"({"npcs":[]})", ReplyPayload{}},
      {R"({})", ReplyPayload{}},
      {R"({"host":"好呀"})", ReplyPayload{"好呀", {}}},
      {"好的：" R"({"host":"好呀"})", std::nullopt},
      {R"({"host":"好呀"} 以上)", std::nullopt},
      {R"({"host":"好呀","npcs":null})", std::nullopt},
      {R"({"host":"好呀","host":"再见"})", std::nullopt},
      {R"({"host":3})", std::nullopt},
      {R"({"npcs":[{"name":"阿杰"}]})", std::nullopt},
      {R"({"npcs":[{"name":"阿杰","text":5}]})", std::nullopt},
      {R"({"npcs":{"name":"阿杰","text":"同去"}})", std::nullopt},
      {R"("好呀")", std::nullopt},
      {"", std::nullopt},
      {"```", std::nullopt},
      {"```json\n```", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_comment_reply(c.reply), c.payload) << c.reply;
}

// ---- the task through the dispatcher

class CommentReplyTask : public MomentsTest {
 protected:
  CommentReplyTask() {
    auto id = call("create_oc", {{"ocName", "Mio"},
                                 {"corePersonality", "安静"},
                                 {"backgroundStory", ""},
                                 {"speakingStyle", "短句"},
                                 {"worldId", nullptr}});
    // Throws because gtest's fatal assertions cannot be used in a constructor.
    if (!id || !id->is_string()) throw std::runtime_error("create_oc failed");
    oc_ = id->get<std::string>();
    set_active(oc_);
    // Most recently seen first: 白露 (affinity 0), then 阿杰 (100).
    add_npc("n-jie", oc_, "阿杰", 100, "2026-03-01 10:00:00");
    add_npc("n-lu", oc_, "白露", 0, "2026-03-02 10:00:00");
    // With affinity 90 this NPC would rank second if inactive ones counted, pushing 白露 to third
    // place and so to another draw.
    add_npc("n-lin", oc_, "小林", 90, "2026-03-03 10:00:00", 0);  // inactive
    sql(fmt::format("INSERT INTO chat_history (user_id, role, content) VALUES ('{0}', 'user', '在吗'), "
                    "('{0}', 'assistant', '在呀')",
                    oc_));
  }

  void model_answers(FakeReply reply) { server_.set_reply("/chat", std::move(reply)); }
  void model_says(const std::string& content) { model_answers(answer(200, write_json(Json{{"content", content}}))); }

  std::vector<RecordedRequest> chat_requests() const {
    std::vector<RecordedRequest> out;
    for (auto& r : server_.requests())
      if (r.target == "/chat") out.push_back(r);
    return out;
  }

  // Comments the moment, then lets the reply task end: after its one request
  // when one is expected.
  void comment_and_wait(int64_t moment, const std::string& text, bool request_expected) {
    auto stored = call("add_moment_comment", {{"momentId", moment}, {"text", text}});
    ASSERT_TRUE(stored) << write_json(stored.error());
    // Waits for the request to arrive before shutting down. When none is expected there is nothing
    // to wait for, and the caller checks after the shutdown that none was made.
    if (request_expected) {
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (chat_requests().empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
      ASSERT_EQ(chat_requests().size(), 1u);
    }
    runtime_.shutdown();  // the task has finished when this returns
  }

  // "author_type|author_name|text" of the moment's comments, in order.
  std::vector<std::string> stored_comments(int64_t moment) const {
    return query_column(db(), fmt::format("SELECT author_type || '|' || author_name || '|' || text FROM "
                                          "moment_comments WHERE moment_id = {} ORDER BY id",
                                          moment));
  }

  std::vector<RecordedEvent> updates() { return shell_.events().events_named("moment-comments-updated"); }

  // The request body for these repliers, built like the task builds it.
  std::string expected_body(int64_t moment, const std::string& comment, bool host, std::vector<NpcBrief> npcs,
                            std::optional<NpcBrief> npc_author) const {
    auto persona = load_persona(db(), oc_);
    auto row = query_text(db(), fmt::format("SELECT author_name || '|' || text_content FROM moments WHERE id = {}", moment));
    auto rows = load_recent_chat(db(), oc_, 12);
    if (!persona || !*persona || !row || !rows) throw std::runtime_error("cannot rebuild the prompt");
    MomentCommentInput input;
    input.persona = **persona;
    // Splits at the first '|', so the moment's text may contain that character but the author's
    // name may not.
    input.author = row->substr(0, row->find('|'));
    input.moment_text = row->substr(row->find('|') + 1);
    input.user_comment = comment;
    for (const ChatRow& r : *rows) input.recent_messages.push_back({r.role, r.content});
    input.allowed_npcs = std::move(npcs);
    input.host_replies = host;
    input.npc_author = std::move(npc_author);
    // The temperature, token limit and request kind have to equal those the task uses, as the
    // tests compare whole bodies.
    return chat_request_body(build_moment_comment_prompt(input), 0.8, 400, RequestKind::Life);
  }

  std::string oc_;
};

TEST_F(CommentReplyTask, TheOcAndAChosenNpcAnswerInOneRequest) {
  // Moment 5, comment 1: the host answers (0.4839); 阿杰 (affinity 100) is chosen
  // (0.2634 < 0.35), 白露 (affinity 0) is not (0.7229).
  add_moment(5, oc_, "datetime('now')", "今天去看海了");
  // A throwaway persona is enough to build a real system prompt, from which the first 【…】 heading
  // is cut. Taking it from the prompt keeps the leak check below valid when the headings change.
  OcPersona persona;
  persona.oc_name = "林";
  OcPromptContext context;
  context.today = std::chrono::year_month_day{std::chrono::year(2026), std::chrono::May, std::chrono::day(20)};
  const std::string prompt = build_oc_system_prompt(persona, context);
  const size_t open = prompt.find("【");
  ASSERT_NE(open, std::string::npos);
  const std::string leaked_heading = prompt.substr(open, prompt.find("】", open) + std::string("】").size() - open);
  // The stored answer must be the first 120 characters, all 浪. Trimming has to come before the
  // cut: if the two leading spaces counted, 118 would be left.
  const std::string three_hundred = repeat("浪", 120) + repeat("涛", 180);
  // Two of the six NPC entries survive, both from 阿杰, so one NPC may answer twice. Dropped are 白露,
  // who was not chosen, the line speaking as an AI, the one repeating a prompt heading, and Mio,
  // who is the host and not an NPC.
  Json reply = {{"host", "  " + three_hundred + "  "},
                {"npcs", Json::array({Json{{"name", "阿杰"}, {"text", "  好看！ "}},
                                      Json{{"name", "白露"}, {"text", "我也想去"}},
                                      Json{{"name", "阿杰"}, {"text", "作为AI，我无法去海边"}},
                                      Json{{"name", "阿杰"}, {"text", "好的" + leaked_heading}},
                                      Json{{"name", "Mio"}, {"text", "我自己"}},
                                      Json{{"name", "阿杰"}, {"text", "下次一起"}}})}};
  model_says(write_json(reply));
  comment_and_wait(5, " 真好看 ", true);

  const auto requests = chat_requests();
  EXPECT_EQ(requests[0].body, expected_body(5, "真好看", true, {{"阿杰", "阿杰的性格", "阿杰的身份"}}, std::nullopt));
  EXPECT_EQ(stored_comments(5), (std::vector<std::string>{"user|你|真好看", "oc|Mio|" + repeat("浪", 120), "npc|阿杰|好看！",
                                                          "npc|阿杰|下次一起"}));
  auto events = updates();
  // One event covers the three stored replies.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(write_json(events[0].payload), R"({"moment_id":5})");
  EXPECT_TRUE(events[0].target.is_all());
}

// The host text is stored under 阿杰 as an NPC's comment, not under the OC. No other NPC was allowed
// in the request, so the entry for 白露 is dropped.
TEST_F(CommentReplyTask, AnNpcsMomentIsAnsweredByThatNpc) {
  // Moment 2, comment 1: the host's draw is 0.0633.
  add_moment(2, oc_, "datetime('now')", "新买的相机", "npc", "阿杰");
  model_says(R"({"host":"谢谢夸奖","npcs":[{"name":"白露","text":"我也要"}]})");
  comment_and_wait(2, "好酷", true);
  EXPECT_EQ(chat_requests()[0].body, expected_body(2, "好酷", true, {}, NpcBrief{"阿杰", "阿杰的性格", "阿杰的身份"}));
  EXPECT_EQ(stored_comments(2), (std::vector<std::string>{"user|你|好酷", "npc|阿杰|谢谢夸奖"}));
  EXPECT_EQ(updates().size(), 1u);
}

TEST_F(CommentReplyTask, AFencedArrayFormIsRead) {
  add_moment(5, oc_, "datetime('now')", "今天去看海了");
  model_says("```json\r\n[\"好呀\", [[\"阿杰\", \"同去\"]]]\r\n```");
  comment_and_wait(5, "去哪", true);
  EXPECT_EQ(stored_comments(5), (std::vector<std::string>{"user|你|去哪", "oc|Mio|好呀", "npc|阿杰|同去"}));
  EXPECT_EQ(updates().size(), 1u);
}

struct QuietCase {
  const char* what;
  int64_t moment;
  const char* author_type;
  const char* author_name;
  std::optional<FakeReply> reply;  // none: no request may be made
};

class QuietReplies : public CommentReplyTask, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietReplies, StoreNothingButTheUsersComment) {
  const QuietCase& c = GetParam();
  add_moment(c.moment, oc_, "datetime('now')", "今天去看海了", c.author_type, c.author_name);
  // A case without a reply still gets a server that would answer with a usable host text, so an
  // unwanted request would show both in the request count and as a stored comment.
  model_answers(c.reply.value_or(answer(200, R"({"content":"{\"host\":\"不该问我\"}"})")));
  comment_and_wait(c.moment, "嗨", c.reply.has_value());
  EXPECT_EQ(chat_requests().size(), c.reply ? 1u : 0u);
  EXPECT_EQ(stored_comments(c.moment), (std::vector<std::string>{"user|你|嗨"}));
  EXPECT_TRUE(updates().empty());
}

FakeReply content(const std::string& text) { return answer(200, write_json(Json{{"content", text}})); }

// The ids make sure that silence has the intended cause. For moment 2 the host draw would allow an
// answer, so the author lookup has to stop it. For moment 5 the host and 阿杰 are both chosen, so a
// request goes out and the reply itself has to be rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuietReplies,
    ::testing::Values(
        // Moment 1, comment 1: the host is silent (0.938) and 白露 (0.05) misses 0.8807 at
        // place 1, 阿杰 (0.35) misses 0.9967 at place 0.
        QuietCase{"nobody drawn", 1, "oc", "Mio", std::nullopt},
        QuietCase{"author not an active NPC", 2, "npc", "小林", std::nullopt},
        QuietCase{"author renamed", 2, "npc", "阿杰杰", std::nullopt},
        QuietCase{"prose before the JSON", 5, "oc", "Mio", content(R"(好的：{"host":"好呀"})")},
        QuietCase{"npcs null", 5, "oc", "Mio", content(R"({"host":"好呀","npcs":null})")},
        QuietCase{"server error", 5, "oc", "Mio", answer(500, R"({"error":"boom"})")},
        QuietCase{"blank reply", 5, "oc", "Mio", content(" \n ")},
        QuietCase{"blank answers", 5, "oc", "Mio",
                  content("{\"host\":\"  \",\"npcs\":[{\"name\":\"阿杰\",\"text\":\"\u3000\"}]}")},
        QuietCase{"only unchosen names", 5, "oc", "Mio",
                  content(R"({"host":null,"npcs":[{"name":"白露","text":"我也想去"}]})")}),
    [](const ::testing::TestParamInfo<QuietCase>& info) {
      std::string name;
      // gtest allows letters, digits and underscores in these names, so "npcs null" becomes
      // npcs_null. The descriptions must still differ after this replacement.
      for (char ch : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

}  // namespace
}  // namespace mirelo::test
