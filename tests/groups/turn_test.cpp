// A user message in a group: the answer before any reply, the waves of replies
// as the selection gives them, the daily cap, a quota failure, and the crisis
// reply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "fixture.h"
#include "groups/selection.h"
#include "groups/turn.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

#include "commands/chat/texts.inc"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixture for group turns. Some tests send a message and wait for the background replies; others
// call run_group_turn or orchestrate_group_replies directly, so the replies are stored by the time
// the call returns.
class GroupTurn : public ::testing::Test, public GroupEnv {
 protected:
  void SetUp() override {
    a1 = make_oc("阿一");
    a2 = make_oc("阿二", world_of(a1));
    a3 = make_oc("阿三");
  }
  // "author content" of the group's OC rows, in id order.
  std::vector<std::string> oc_rows(const std::string& g) const {
    return column(fmt::format("SELECT author_id || ' ' || content FROM group_messages WHERE group_id = '{}' AND "
                              "author_type = 'oc' ORDER BY id",
                              g));
  }
  // Memory extractions go to the same chat endpoint as replies, so they are filtered out here. The
  // order of the requests is kept.
  std::vector<Json> replies() const {
    std::vector<Json> out;
    for (const Json& r : chat_requests())
      if (!is_extraction(r)) out.push_back(r);
    return out;
  }
  int64_t spoken_today() const { return get_group_spoken_today(db()); }

  // What the loop must store when every reply is `parts` joined by "|||":
  // the selection recomputed wave by wave from the message ids.
  std::vector<std::string> expected_rows(const Group& g, int64_t user_id, const std::string& content,
                                         const std::vector<std::string>& parts) const {
    // The selection takes a message id as its seed, so the ids of rows still to be written have to
    // be predicted as well.
    std::deque<GroupTrigger> queue{{"user", "user", content, user_id, 0}};
    std::string whole;
    for (const auto& p : parts) whole += (whole.empty() ? "" : "|||") + p;
    std::vector<std::string> rows;
    // Assumes that the loop alone writes group messages after the user's, so that ids run on
    // without gaps.
    int64_t next_id = user_id + 1;
    while (!queue.empty()) {
      GroupTrigger t = queue.front();
      queue.pop_front();
      auto candidates = build_speaker_candidates(db(), g, t.author_type, t.author_id, t.content, now_local_wall());
      for (const std::string& s : pick_speakers(candidates, static_cast<uint64_t>(t.message_id))) {
        for (const auto& p : parts) rows.push_back(s + " " + p);
        // Each part is a row of its own and takes one id. After user message 10, a reply of two
        // parts takes 11 and 12, and the trigger made from it carries 12, the id of its last part.
        next_id += static_cast<int64_t>(parts.size());
        // Replies to triggers of depth 0 and 1 are queued again, those to depth 2 are not, which
        // gives three waves at most. The trigger carries the whole reply with its separators.
        if (t.depth < 2) queue.push_back({"oc", s, whole, next_id - 1, t.depth + 1});
      }
    }
    return rows;
  }

  std::string a1, a2, a3;
};

TEST_F(GroupTurn, WavesOfRepliesAsTheSelectionGivesThem) {
  const Group g = group(make_group({a1, a2}, false));
  model_replies([](const Json& r) { return is_extraction(r) ? R"({"memories":[]})" : "嗯|||好"; });
  // The first reply comes late: the command answers before it.
  server.push_reply(late(std::chrono::milliseconds(400), 200, R"({"content":"嗯|||好"})"));

  // Returns while the first model call is still held back for 400 ms, so no OC row can exist yet
  // and the user's row has the highest id.
  const int64_t id = send_group_message(runtime, db(), g.group_id, "阿一 阿二 在吗").value();
  EXPECT_THAT(oc_rows(g.group_id), IsEmpty());
  EXPECT_EQ(id, count("SELECT MAX(id) FROM group_messages"));

  const auto expected = expected_rows(g, id, "阿一 阿二 在吗", {"嗯", "好"});
  ASSERT_GE(expected.size(), 4u);  // both named members answer the user
  ASSERT_TRUE(eventually([&] { return oc_rows(g.group_id).size() >= expected.size(); }));
  std::set<std::string> speakers;
  for (const auto& row : expected) speakers.insert(row.substr(0, row.find(' ')));
  // Requests beyond the replies are extractions; this waits until there is one for every speaker.
  ASSERT_TRUE(eventually([&] { return chat_requests().size() >= replies().size() + speakers.size(); }));
  // Leaves time for a surplus reply to turn up. The wait above ends at the expected number and
  // would miss one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(oc_rows(g.group_id), expected);

  const auto sent = replies();
  // Every reply stores two rows, so there are half as many calls as rows.
  ASSERT_EQ(sent.size(), expected.size() / 2);
  // With two members, three waves can give at most 2 + 4 + 8 replies.
  EXPECT_LE(sent.size(), 14u);
  for (size_t i = 0; i < sent.size(); ++i) {
    // Only the first call of a turn goes out as "chat"; the replies after it are "life".
    EXPECT_EQ(sent[i]["request_kind"], i == 0 ? "chat" : "life") << i;
    EXPECT_EQ(sent[i]["temperature"], 0.85);
    EXPECT_EQ(sent[i]["max_tokens"], 500);
  }
  // The daily count goes by stored parts, not by model calls.
  EXPECT_EQ(spoken_today(), static_cast<int64_t>(expected.size()));
  for (const std::string& oc : speakers) {
    // A speaker's seen mark ends at her own last row.
    EXPECT_EQ(meta(group_oc_seen_key(g.group_id, oc)),
              text(fmt::format("SELECT MAX(id) FROM group_messages WHERE author_id = '{}'", oc)))
        << oc;
  }
  EXPECT_EQ(chat_requests().size() - sent.size(), speakers.size());  // one extraction per speaker
}

TEST_F(GroupTurn, TheDailyCapStopsTheLoop) {
  const Group g = group(make_group({a1, a2}, false));
  model_says("一|||二|||三");
  set(group_spoken_key(local_date_string()), "100");
  // Sending also starts a turn in the background, which must find the cap of 100 reached. The
  // trigger is kept and used again for the direct run below.
  GroupTrigger user{"user", "user", "阿一 在吗", send_group_message(runtime, db(), g.group_id, "阿一 在吗").value(), 0};
  // There is no event to wait for when nothing should happen, so the test gives the turn half a
  // second to go wrong.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(chat_requests().empty());
  EXPECT_THAT(oc_rows(g.group_id), IsEmpty());

  // Two below the cap: two parts, then nothing more.
  set(group_spoken_key(local_date_string()), "98");
  ReplyLoop loop;
  loop.queue.push_back(user);
  loop.now_wall = now_local_wall();
  orchestrate_group_replies(db(), g, loop);
  // The model offers three parts, but 98 + 2 reaches the cap: the third is dropped, and no further
  // speaker is asked.
  EXPECT_EQ(replies().size(), 1u);
  EXPECT_THAT(oc_rows(g.group_id), ElementsAre(a1 + " 一", a1 + " 二"));
  EXPECT_THAT(loop.spoken, ElementsAre(a1));
  EXPECT_EQ(spoken_today(), 100);
}

TEST_F(GroupTurn, AQuotaFailureOfTheFirstCallEndsTheTurn) {
  const Group g = group(make_group({a1, a2}, false));
  LogCapture logs;
  // Queued replies are served before the standing answer, so just the first call gets the 429.
  server.push_reply(answer(429, "{}"));
  model_says("嗯");
  send_group_message(runtime, db(), g.group_id, "阿一 阿二 在吗").value();
  ASSERT_TRUE(eventually([&] {
    return logs.contains(fmt::format("[group_orchestrator] 首次出网调用命中额度上限，编排整体终止（group={}）", g.group_id));
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Both members are named, so a second request would mean that the turn went on after the
  // failure.
  EXPECT_EQ(chat_requests().size(), 1u);
  EXPECT_THAT(oc_rows(g.group_id), IsEmpty());

  // Later in a turn it only skips that speaker.
  ReplyLoop loop;
  loop.queue.push_back({"user", "user", "阿一 阿二", 1, 0});
  loop.now_wall = now_local_wall();
  // This time the first call succeeds and the second meets the 429.
  server.push_reply(answer(200, R"({"content":"嗯"})"));
  server.push_reply(answer(429, "{}"));
  orchestrate_group_replies(db(), g, loop);
  // Only a lower bound, because how many rows follow depends on the selection in later waves.
  EXPECT_GE(oc_rows(g.group_id).size(), 1u);
  // Index 0 is the failed call of the first turn. Index 1 opens the second turn and is "chat"
  // again, so the kind is settled per turn; index 2 is the call that got the 429.
  EXPECT_EQ(replies()[1]["request_kind"], "chat");
  EXPECT_EQ(replies()[2]["request_kind"], "life");
}

TEST_F(GroupTurn, ACrisisGetsOneReplyOutsideTheCount) {
  const Group g = group(make_group({a1, a2}, false));
  // With both members asleep and the AI switched off, a reply must still come: the fixed text,
  // from the first member, without a model call.
  set_schedule(a1, kAlwaysAsleep);
  set_schedule(a2, kAlwaysAsleep);
  set("ai_enabled", "false");
  run_group_turn(runtime, db(), g.group_id, {"user", "user", "我不想活了", 1, 0});
  EXPECT_THAT(oc_rows(g.group_id), ElementsAre(a1 + " " + std::string(kCrisisReply)));
  EXPECT_EQ(spoken_today(), 0);
  EXPECT_TRUE(chat_requests().empty());

  // Awake and named: that member answers, once, and nobody answers it.
  set("ai_enabled", "true");
  set_schedule(a2, kNoSchedule);
  model_says("我在|||别怕");
  // Both are named but a1 still sleeps, so a2 answers. Her reply is split into rows as usual.
  run_group_turn(runtime, db(), g.group_id, {"user", "user", "阿一 阿二，我不想活了", 2, 0});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_THAT(oc_rows(g.group_id), ElementsAre(a1 + " " + std::string(kCrisisReply), a2 + " 我在", a2 + " 别怕"));
  // One request in all: no second speaker, no reaction to her answer and no extraction.
  ASSERT_EQ(chat_requests().size(), 1u);
  EXPECT_EQ(chat_requests()[0]["request_kind"], "chat");
  EXPECT_EQ(spoken_today(), 0);
  // Crisis replies stay out of the daily count, yet the seen mark still moves to the last part.
  EXPECT_EQ(meta(group_oc_seen_key(g.group_id, a2)), text("SELECT MAX(id) FROM group_messages"));
}

// Both members are named, so both answer the user; 阿一 is deleted while the
// model writes her answer.
TEST_F(GroupTurn, AMemberDeletedWhileSheAnswersIsSkippedAndTheOthersGoOn) {
  const Group g = group(make_group({a1, a2}, false));
  // The deletion happens during her own model call, after she was picked, so the answer arrives
  // for an OC that is gone.
  model_replies_deleting(a1, "阿一",
                         [](const Json& r) { return is_extraction(r) ? R"({"memories":[]})" : "嗯|||好"; });
  const int64_t id = insert_user_group_message(db(), g.group_id, "阿一 阿二 在吗").value();
  // Runs on the test's thread, so the turn is over before the shutdown below.
  run_group_turn(runtime, db(), g.group_id, {"user", "user", "阿一 阿二 在吗", id, 0});
  runtime.shutdown();  // the extractions the turn started

  EXPECT_THAT(oc_rows(g.group_id), ElementsAre(a2 + " 嗯", a2 + " 好"));
  // Only the two parts of a2 count; the lost answer uses up nothing.
  EXPECT_EQ(spoken_today(), 2);
  // The deleted member must get neither a seen mark nor an extraction mark, which would be left
  // behind without an owner.
  EXPECT_EQ(meta(group_oc_seen_key(g.group_id, a1)), std::nullopt);
  EXPECT_EQ(meta(group_extract_key(g.group_id, a1, local_date_string())), std::nullopt);
  EXPECT_EQ(meta(group_extract_key(g.group_id, a2, local_date_string())), "1");
  size_t as_a1 = 0;
  size_t extractions = 0;
  for (const Json& r : chat_requests()) {
    // The system prompt opens with the speaker's name, which tells whose reply a request was for.
    // One such request means she was not picked again in later waves.
    as_a1 += !is_extraction(r) && system_text(r).starts_with("你是阿一。");
    extractions += is_extraction(r);
  }
  EXPECT_EQ(as_a1, 1u);
  EXPECT_EQ(extractions, 1u);
}

TEST_F(GroupTurn, AGroupDeletedBeforeTheTurnGetsNoReply) {
  const Group g = group(make_group({a1, a2}, false));
  model_says("嗯");
  ASSERT_TRUE(delete_group(db(), g.group_id));
  // The trigger names a member, so only the missing group can keep the model from being called.
  run_group_turn(runtime, db(), g.group_id, {"user", "user", "阿一", 1, 0});
  EXPECT_TRUE(chat_requests().empty());
}

}  // namespace
}  // namespace mirelo::test
