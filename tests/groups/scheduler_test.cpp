// The group scheduler step: its cadence and the AI switch, the awake records
// and the wake-up catch-up, the topic start with its shared budget, and the
// group-activity event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/core.h>

#include "base/hash.h"
#include "fixture.h"
#include "groups/scheduler.h"
#include "groups/selection.h"
#include "platform/events.h"

namespace mirelo::test {
namespace {

#include "groups/groups_texts.inc"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// The date is 20513 days after 1970-01-01 and the time of day is 45296 seconds. With the 789
// nanoseconds that makes three 32-bit words, hashed as twelve bytes, lowest byte first.
TEST(GroupSeed, DaysSecondsAndNanosecondsAsThreeWords) {
  const TimePoint t = parse_utc("2026-03-01 12:34:56", kDateTimeFmt).value() + 789ns;
  std::string bytes;
  for (uint32_t w : {uint32_t{20513}, uint32_t{12 * 3600 + 34 * 60 + 56}, uint32_t{789}})
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((w >> (8 * i)) & 0xff));
  EXPECT_EQ(hash_datetime_seed(t), siphash13(bytes));
  // Two moments one nanosecond apart must give different seeds, so the last word has to take part
  // in the hash.
  EXPECT_NE(hash_datetime_seed(t), hash_datetime_seed(t + 1ns));
}

TEST(GroupSeed, TheTopicRollHashesDateGroupAndTick) {
  int passed = 0;
  for (uint64_t tick = 1; tick <= 400; ++tick) {
    // A 0xFF byte closes the date and the group id. It cannot occur in UTF-8 text, so the end of
    // one string cannot run into the start of the next. The tick follows as eight bytes, lowest
    // first.
    std::string bytes = "2026-03-01\xff" "g1\xff";
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((tick >> (8 * i)) & 0xff));
    const bool pass = siphash13(bytes) % 100 < 15;
    EXPECT_EQ(topic_roll_passes("2026-03-01", "g1", tick), pass) << tick;
    passed += pass;
  }
  // A chance of 15 in 100 over 400 ticks gives about 60 passes. The bounds are wide, and since the
  // inputs are fixed the count is the same on every run.
  EXPECT_GT(passed, 30);
  EXPECT_LT(passed, 90);
}

// Drives the step by hand: the tests own the state and pass the time in, so a whole period goes by
// without waiting. Replies, topics and extractions finish in the background, so tests wait for
// their rows, requests or events.
class GroupScheduler : public ::testing::Test, public GroupEnv {
 protected:
  void SetUp() override {
    a1 = make_oc("阿一");
    a2 = make_oc("阿二", world_of(a1));
    // The last run is set to the start time, so the first step is due one full period later and
    // not at once.
    state.last_run = start;
  }
  AppHandle app() { return AppHandle{runtime, events}; }
  // One run: the step at the next due time.
  void run() {
    // The clock is moved on for good, so `start` also serves as the time of the latest run in
    // later checks.
    start += kGroupSchedulerPeriod;
    run_group_scheduler_step(app(), db(), state, start);
  }
  std::vector<std::string> oc_rows(const std::string& g) const {
    return column(fmt::format("SELECT author_id || ' ' || content FROM group_messages WHERE group_id = '{}' AND "
                              "author_type = 'oc' ORDER BY id",
                              g));
  }
  // The first tick from `from` at which the group's roll passes (or fails).
  uint64_t tick_where(const std::string& g, bool passes, uint64_t from = 1) const {
    // The date is part of the hash, so the tick has to be searched for and cannot be a constant.
    // The loop has no upper bound; with 15 in 100 passing, either outcome turns up after a few
    // ticks.
    for (uint64_t t = from;; ++t)
      if (topic_roll_passes(local_date_string(), g, t) == passes) return t;
  }
  // Used before checks that something did not happen. There is no event to wait for in that case,
  // so background work simply gets time to show itself.
  void settle() const { std::this_thread::sleep_for(400ms); }

  RecordingEventSink events;
  SteadyTime start = std::chrono::steady_clock::now();
  GroupSchedulerState state;
  std::string a1, a2;
};

TEST_F(GroupScheduler, AtRestOrWithAiOffNothingIsReadOrWritten) {
  // Opening an SQLite database for writing would create the file, so its absence shows that a step
  // that is not due returns before it touches the database.
  const std::filesystem::path missing = db().parent_path() / "never-opened.db";
  run_group_scheduler_step(app(), missing, state, start + 599s);
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(state.tick_count, 0u);

  const std::string g = make_group({a1}, false);
  set("ai_enabled", "false");
  run();
  EXPECT_EQ(state.tick_count, 0u);
  EXPECT_EQ(meta(group_oc_awake_key(g, a1)), std::nullopt);

  set("ai_enabled", "true");
  // The same moment is used again and the step now runs. The step with AI off therefore did not
  // use up the period: it left both the tick count and the last run alone.
  run_group_scheduler_step(app(), db(), state, start);
  EXPECT_EQ(state.tick_count, 1u);
  EXPECT_EQ(state.last_run, start);
  EXPECT_EQ(meta(group_oc_awake_key(g, a1)), "awake");
  run_group_scheduler_step(app(), db(), state, start + 599s);
  EXPECT_EQ(state.tick_count, 1u);
}

TEST_F(GroupScheduler, AMemberThatWakesUpCatchesUpOnceADay) {
  const std::string g = make_group({a1}, false);
  // The fake model serves two kinds of request: memory extraction gets an empty list, anything
  // else gets a reply of two parts, which are stored as two rows.
  model_replies([](const Json& r) { return is_extraction(r) ? R"({"memories":[]})" : "早|||刚醒"; });
  ASSERT_TRUE(insert_user_group_message(db(), g, "有人吗"));

  // The first look records, and never catches up.
  run();
  settle();
  EXPECT_EQ(meta(group_oc_awake_key(g, a1)), "awake");
  EXPECT_TRUE(chat_requests().empty());

  // Asleep before, awake now, with an unseen message.
  set(group_oc_awake_key(g, a1), "asleep");
  run();
  // Waits for the extraction request as well as the two rows. Otherwise it could arrive later and
  // upset the count of 2 that is checked again further down.
  ASSERT_TRUE(eventually([&] { return oc_rows(g).size() == 2 && chat_requests().size() == 2; }));
  const Json call = chat_requests()[0];
  EXPECT_TRUE(system_text(call).ends_with("\n" + std::string(kWakeupInstruction) + "\n"));
  EXPECT_EQ(call["request_kind"], "life");
  EXPECT_THAT(oc_rows(g), ElementsAre(a1 + " 早", a1 + " 刚醒"));
  EXPECT_EQ(meta(group_catchup_key(g, a1, local_date_string())), "1");
  // The daily count goes by stored lines, not by replies: one reply in two parts adds 2.
  EXPECT_EQ(get_group_spoken_today(db()), 2);
  EXPECT_TRUE(events.events().empty());

  // Again asleep and awake on the same day, with news: the day's catch-up is done.
  ASSERT_TRUE(insert_user_group_message(db(), g, "还在吗"));
  set(group_oc_awake_key(g, a1), "asleep");
  run();
  settle();
  EXPECT_EQ(chat_requests().size(), 2u);

  // A member asleep now is recorded so.
  set_schedule(a1, kAlwaysAsleep);
  run();
  EXPECT_EQ(meta(group_oc_awake_key(g, a1)), "asleep");
}

TEST_F(GroupScheduler, NothingUnseenNoCatchUp) {
  const std::string g = make_group({a1}, false);
  const int64_t id = insert_user_group_message(db(), g, "有人吗").value();
  // The seen mark is raised to the id of the newest message, so nothing lies above it. The wake-up
  // is still recorded, as the last check shows.
  ASSERT_TRUE(bump_group_oc_seen(db(), g, a1, id));
  set(group_oc_awake_key(g, a1), "asleep");
  set(group_catchup_key(g, a1, local_date_string()), "-1");
  run();
  settle();
  EXPECT_TRUE(chat_requests().empty());
  EXPECT_EQ(meta(group_oc_awake_key(g, a1)), "awake");
}

TEST_F(GroupScheduler, ARollThatPassesStartsATopicAndTellsTheWindows) {
  const std::string g = make_group({a1, a2}, false, "茶话会");
  model_replies([](const Json& r) { return is_extraction(r) ? R"({"memories":[]})" : "聊点什么"; });
  // The step raises the count before it rolls, so the count is set one below the wanted tick. For
  // tick 1 it would be 0.
  state.tick_count = tick_where(g, false) - 1;
  run();
  settle();
  EXPECT_TRUE(chat_requests().empty());

  state.tick_count = tick_where(g, true) - 1;
  run();
  // The topic runs in the background, so rows and requests are read after its event, when the
  // opening must have been stored.
  auto event = events.wait_for("group-activity", 20s);
  ASSERT_TRUE(event);
  const Json first = chat_requests()[0];
  EXPECT_TRUE(system_text(first).ends_with("\n" + std::string(kTopicStartInstruction) + "\n"));
  for (const Json& r : chat_requests()) {
    if (!is_extraction(r)) {
      EXPECT_EQ(r["request_kind"], "life");
    }
  }
  // A row reads as id, space, content, so the text before the first space is the author. Which of
  // the two opens depends on the seed, so both are accepted, but the opener must come first in the
  // event's names.
  const std::string starter = oc_rows(g).at(0).substr(0, oc_rows(g).at(0).find(' '));
  EXPECT_EQ(event->payload["group_id"], g);
  EXPECT_EQ(event->payload["kind"], "live");
  EXPECT_EQ(event->payload["oc_names"][0], starter == a1 ? "阿一" : "阿二");
  EXPECT_LE(oc_rows(g).size(), 4u);  // the topic's budget
}

TEST_F(GroupScheduler, ALongOpeningUsesTheWholeBudget) {
  const std::string g = make_group({a1, a2}, false);
  model_replies([](const Json& r) { return is_extraction(r) ? R"({"memories":[]})" : "一|||二|||三|||四|||五"; });
  run_topic_starter(app(), db(), g, a2);
  // The budget is four lines and the reply has five parts, so the last line takes the remaining
  // two, joined by a space. Nothing is left for the other member, who is neither asked nor named
  // in the event.
  EXPECT_THAT(oc_rows(g), ElementsAre(a2 + " 一", a2 + " 二", a2 + " 三", a2 + " 四 五"));
  auto event = events.wait_for("group-activity", 5s);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload["oc_names"], Json::array({"阿二"}));
  EXPECT_TRUE(eventually([&] { return chat_requests().size() == 2; }));  // the opening and one extraction
}

TEST_F(GroupScheduler, SleepersAndLoneMembersStartNoTopic) {
  const std::string lone = make_group({a1}, false);
  const std::string sleepy = make_group({a1, a2}, false);
  set_schedule(a2, kAlwaysAsleep);
  // The roll is made to pass for both groups in turn, so the silence comes from the members: one
  // group has a single OC, the other a single OC awake.
  for (const std::string& g : {lone, sleepy}) {
    state.tick_count = tick_where(g, true) - 1;
    run();
  }
  settle();
  EXPECT_TRUE(chat_requests().empty());
  EXPECT_THAT(list_awake_members(db(), sleepy, now_local_wall()), ElementsAre(a1));
}

TEST_F(GroupScheduler, TheStarterIsTheMostTalkative) {
  const std::string a3 = make_oc("阿三", std::nullopt, "话痨");
  // A topic starts without a message, so the score is taken with no interest and the middle
  // affinity of 50. Personality and the seed are what is left to decide.
  auto score = [](const std::string& id, const std::string& personality, uint64_t seed) {
    return talkativeness_score({id, personality, "", 0, 50, false, false}, seed);
  };
  for (uint64_t seed : {uint64_t{1}, uint64_t{2}, uint64_t{3}}) {
    // On equal scores the member listed first wins. The id without a persona drops out, and alone
    // it yields no starter.
    const std::string best = score(a1, "温柔", seed) >= score(a2, "温柔", seed) ? a1 : a2;
    EXPECT_EQ(pick_topic_starter(db(), {a1, a2, "ghost"}, seed), best) << seed;
  }
  EXPECT_EQ(pick_topic_starter(db(), {"ghost"}, 1), std::nullopt);
  // 话痨 scores at least 48, the others below 60: not always, but for some seed.
  bool lively_won = false;
  // The lively one gets 1.2 x 50 = 60 times a factor from 0.8, so 48 or more; the other gets 50
  // times a factor below 1.2. The ranges overlap between 48 and 60.
  for (uint64_t seed = 1; seed < 20; ++seed) lively_won |= pick_topic_starter(db(), {a1, a3}, seed) == a3;
  EXPECT_TRUE(lively_won);
}

TEST_F(GroupScheduler, TheEventNamesEachOcOnce) {
  emit_group_activity(app(), db(), "g", "live", {});
  // The call before this one has no speakers and sends nothing, hence the single event. Names keep
  // the order of first appearance, the repeated id is dropped, and an id without an OC stands for
  // itself.
  emit_group_activity(app(), db(), "g", "backfill", {a1, a2, a1, "ghost"});
  auto sent = events.events_named("group-activity");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(write_json(sent[0].payload), R"({"group_id":"g","kind":"backfill","oc_names":["阿一","阿二","ghost"]})");
  EXPECT_TRUE(sent[0].target.is_all());
}

}  // namespace
}  // namespace mirelo::test
