// Rows of the gone-OC table for the group chats: a member deleted while the
// model answers her turn line, her crisis reply, her topic start, her wake-up
// catch-up, her back-filled opening or her memory extraction.  The other member
// may go on being asked; only a call made as her counts against the row.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "base/json_read.h"
#include "base/time.h"
#include "commands/groups/groups.h"
#include "db/groups.h"
#include "gone_oc.h"
#include "group_memory/extraction.h"
#include "groups/backfill.h"
#include "groups/scheduler.h"
#include "groups/turn.h"
#include "platform/events.h"

namespace mirelo::test {
namespace {

// The table's test names her so; a member call made as her opens its system
// prompt with her name.
constexpr std::string_view kGroupRowHerName = "Sayaka";

// What a stored reply of hers would leave: two lines, one naming the other
// member so that she would draw an answer.
FakeReply group_row_reply() { return says("Keiko 你也说说|||好呀"); }

void group_row_sql(const GoneOcEnv& env, const std::string& text) {
  auto conn = open_db(env.db()).value();
  ASSERT_TRUE(conn.exec(text)) << text;
}

// A group of her and `other`, in that order, with a word of the user's in it.
void arrange_group_row(GoneOcEnv& env, const std::string& her, const std::string& other) {
  const std::string group = create_group(env.db(), "茶话会", {her, other}, false).value();
  ASSERT_TRUE(insert_user_group_message(env.db(), group, "大家好"));
}

Group group_of_row(const GoneOcEnv& env) { return query_groups(env.db()).value().at(0); }

bool group_call_as_her(const RecordedRequest& request, const std::string&) {
  auto body = parse_json(request.body);
  if (!body || !body->contains("messages") || (*body)["messages"].empty()) return true;
  const Json& system = (*body)["messages"][0]["content"];
  return !system.is_string() ||
         system.get<std::string>().starts_with(fmt::format("你是{}。", kGroupRowHerName));
}

// The turn of the user's message `content`, stored first.
void run_group_row_turn(GoneOcEnv& env, const std::string& content) {
  const Group g = group_of_row(env);
  const int64_t id = insert_user_group_message(env.db(), g.group_id, content).value();
  run_group_turn(env.runtime, env.db(), g.group_id, {"user", "user", content, id, 0});
}

std::vector<GoneOcJob> group_gone_oc_jobs() {
  std::vector<GoneOcJob> rows;

  GoneOcJob turn;
  turn.name = "GroupTurnSpeaker";
  turn.answer = group_row_reply();
  turn.arrange = arrange_group_row;
  turn.run = [](GoneOcEnv& env, const std::string&) { run_group_row_turn(env, "Sayaka 在吗"); };
  turn.asks_for_her = group_call_as_her;
  rows.push_back(turn);

  GoneOcJob crisis = turn;
  crisis.name = "GroupCrisisReply";
  crisis.run = [](GoneOcEnv& env, const std::string&) { run_group_row_turn(env, "Sayaka，我不想活了"); };
  rows.push_back(crisis);

  GoneOcJob topic = turn;
  topic.name = "GroupTopicStart";
  topic.run = [](GoneOcEnv& env, const std::string& her) {
    RecordingEventSink events;
    run_topic_starter(AppHandle{env.runtime, events}, env.db(), group_of_row(env).group_id, her);
  };
  rows.push_back(topic);

  GoneOcJob wakeup = turn;
  wakeup.name = "GroupWakeUpCatchUp";
  wakeup.run = [](GoneOcEnv& env, const std::string& her) {
    RecordingEventSink events;
    const std::string g = group_of_row(env).group_id;
    run_wakeup_catchup(AppHandle{env.runtime, events}, env.db(), g, her, 0,
                       group_catchup_key(g, her, local_date_string()));
  };
  rows.push_back(wakeup);

  // She opens the conversation: the lively one of two always outscores the
  // quiet one, and wins a tie as the first member.  The user's word is two
  // hours old, so the whole window is there to fill.
  GoneOcJob backfill = turn;
  backfill.name = "GroupBackfillOpening";
  backfill.arrange = [](GoneOcEnv& env, const std::string& her, const std::string& other) {
    arrange_group_row(env, her, other);
    group_row_sql(env, fmt::format("UPDATE oc_personas SET core_personality = '话痨' WHERE user_id = '{}'", her));
    group_row_sql(env, fmt::format("UPDATE oc_personas SET core_personality = '内向' WHERE user_id = '{}'", other));
    group_row_sql(env, fmt::format("UPDATE group_messages SET timestamp = '{}'",
                                   format_utc(now() - std::chrono::hours(2), kDateTimeFmt)));
  };
  backfill.run = [](GoneOcEnv& env, const std::string&) {
    RecordingEventSink events;
    backfill_group(AppHandle{env.runtime, events}, env.db(), group_of_row(env).group_id);
  };
  rows.push_back(backfill);

  // Her memory and the day's count of her passes would be written after the
  // answer.
  GoneOcJob extraction;
  extraction.name = "GroupMemoryExtraction";
  extraction.answer = says(
      R"({"memories":[{"memory":"Sayaka 想去海边","speaker":"Sayaka","tags":"海","importance":7}],)"
      R"("suggestion":{"oc_a":"Sayaka","oc_b":"Keiko","direction":"closer","reason":"约好一起去海边"}})");
  extraction.arrange = [](GoneOcEnv& env, const std::string& her, const std::string& other) {
    arrange_group_row(env, her, other);
    const std::string g = group_of_row(env).group_id;
    ASSERT_TRUE(insert_group_message(env.db(), g, "oc", her, "想去海边", "text"));
    ASSERT_TRUE(insert_group_message(env.db(), g, "oc", other, "我也去", "text"));
  };
  extraction.run = [](GoneOcEnv& env, const std::string& her) {
    extract_group_memories(env.db(), group_of_row(env), her);
  };
  rows.push_back(extraction);

  return rows;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Groups, GoneOcJobs, ::testing::ValuesIn(group_gone_oc_jobs()), gone_oc_job_name);

}  // namespace mirelo::test
