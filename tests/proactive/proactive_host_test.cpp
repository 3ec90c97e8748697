// The proactive steps inside mirelo-headless (null window system, UTC+8, a fake
// cloud): the watcher's clock is moved forward instead of waited for, the main
// window is hidden where a toast is wanted.  Each scenario is a suite of its own
// (ctest runs suites as separate processes with their own time limit).
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <fstream>
#include <future>
#include <mutex>

#include "app/dispatcher.h"
#include "app/headless_host.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/time.h"
#include "db/chat.h"
#include "db/persona.h"
#include "deepseek/client.h"
#include "deepseek/prompt/side_prompts.h"
#include "support/cloud_env.h"
#include "support/migration_db.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

#include "commands/developer/developer_texts.inc"
#include "proactive/proactive_texts.inc"

// Runs the headless host as a separate process against a fake cloud in the test process.
// start_with_oc() prepares the database and logs in; script() then names the text whose requests
// get the scripted replies. Tests change settings straight in the host's database and watch the
// result there, in /events and in host.err. The mutex guards the marker, the replies, the hold
// flag and the recorded bodies, which the responder shares with the test.
class ProactiveHost : public HeadlessHostTest {
 protected:
  ProactiveHost() {
    // The host gets its zone from the environment it is started with; tz_ sets the same one in the
    // test process, so local dates and times agree on both sides.
    env_.push_back("TZ=CST-8");
    // Only the requests that name `marker_` get the scripted replies; every
    // other model request (the quip refresh) fails.
    cloud_.set_responder("/chat", [this](const RecordedRequest& r) {
      std::unique_lock lock(mutex_);
      // An empty marker has to be ruled out first, because find() reports an empty string as found
      // in every body.
      if (marker_.empty() || r.body.find(marker_) == std::string::npos) return answer(500);
      asked_.push_back(r.body);
      // While held, the answer waits for let_answers_go() (the request is
      // already counted in asked()).
      released_.wait_for(lock, 60s, [this] { return !holding_; });
      // A script that has run out fails the request, so an unexpected extra request shows up as a
      // 500 and not as a repeated reply.
      if (replies_.empty()) return answer(500);
      FakeReply next = replies_.front();
      replies_.pop_front();
      return next;
    });
  }
  void TearDown() override {
    // A held responder would keep its request open for up to 60 s, so release it before asking the
    // host to quit.
    let_answers_go();
    if (host_) quit_and_expect_exit_zero();
  }

  // A first start makes the database; the second runs with the cloud address,
  // logged in, with one OC (active) whose schedule is `schedule`.
  void start_with_oc(const std::string& schedule) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Stop the host before writing cloud_base_url, so that the second start finds the address
    // already in place.
    quit_and_expect_exit_zero();
    exec(db(), fmt::format("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('cloud_base_url', '{}')",
                           cloud_.base_url()));
    ASSERT_NO_FATAL_FAILURE(start());
    cloud_.set_reply("/account/login",
                     answer(200, R"({"token":"tok-1","account":{"email":"me@example.com","usage_today":)"
                                 R"({"requests":0,"rounds":0,"tokens_in":0,"tokens_out":0}}})"));
    ASSERT_TRUE(ipc("cloud_login", R"({"email":"me@example.com","password":"pw"})").body.starts_with(R"({"ok":)"));
    oc_ = ok(ipc("create_oc", write_json(Json{{"ocName", "小满"},
                                               {"corePersonality", "温柔"},
                                               {"backgroundStory", ""},
                                               {"speakingStyle", ""},
                                               {"worldId", nullptr}})))
              .get<std::string>();
    ok(ipc("switch_active_oc", write_json(Json{{"ocId", oc_}})));
    set_schedule(schedule);
    // Without quips (its refresh fails) no quip comes between.
    exec(db(), fmt::format("DELETE FROM quip_pool WHERE user_id = '{}'", oc_));
  }

  // Unwraps a successful reply. A reply without ok is reported with its body but does not stop the
  // test; the caller then gets a null value.
  static Json ok(const Reply& r) {
    auto body = parse_json(r.body);
    EXPECT_TRUE(body && body->contains("ok")) << r.body;
    return body && body->contains("ok") ? (*body)["ok"] : Json();
  }
  void set_schedule(const std::string& schedule) {
    exec(db(), fmt::format("UPDATE oc_personas SET daily_schedule = '{}' WHERE user_id = '{}'", schedule, oc_));
  }
  void put(const std::string& key, const std::string& value) {
    exec(db(), fmt::format("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('{}', '{}')", key, value));
  }
  // Per-OC settings share app_meta with the global ones; the id and a colon in front keep them
  // apart.
  void put_oc(const std::string& key, const std::string& value) { put(oc_ + ":" + key, value); }
  void drop_oc(const std::string& key) { exec(db(), fmt::format("DELETE FROM app_meta WHERE key = '{}:{}'", oc_, key)); }
  std::optional<std::string> oc_meta(const std::string& key) { return meta(db(), oc_ + ":" + key); }
  std::vector<std::string> rows() {
    return query_column(db(), fmt::format("SELECT content FROM chat_history WHERE user_id = '{}' AND role = "
                                          "'assistant' ORDER BY id",
                                          oc_));
  }

  void hide_main() { ASSERT_EQ(post("/__test/close/main").body, R"({"ok":"hidden"})"); }
  void advance(int seconds) { ASSERT_EQ(post(fmt::format("/__test/watcher/advance/{}", seconds)).status, 200); }
  // Waits until `done` holds; false after `limit`.  A watcher tick comes every
  // 3 s, and at once after advance().
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    // Only the sleeps are counted, 15 s being 75 checks 200 ms apart, so slow checks stretch the
    // real wait. The default leaves room for about five watcher ticks.
    for (auto waited = 0ms; waited < limit; waited += 200ms) {
      if (done()) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  // Every event so far (name, target label or "*", payload).
  std::vector<std::string> events(std::string_view name) {
    // after=0 asks for the log from its beginning, so counts add up over a whole test and an
    // expected number includes earlier deliveries.
    auto all = parse_json(get("/events?after=0").body);
    std::vector<std::string> out;
    if (!all) return out;
    for (const auto& e : *all) {
      if (e["event"].get<std::string>() != name) continue;
      // An entry reads as target, blank, payload: a star stands for an event without a target,
      // toast for one sent to that window.
      out.push_back((e["target"].is_null() ? std::string("*") : e["target"].get<std::string>()) + " " +
                    write_json(e["payload"]));
    }
    return out;
  }
  std::int64_t host_count(const std::string& line) {
    // The file is opened anew on each call, so lines the host wrote since the last poll are seen.
    // The whole line must match.
    std::ifstream in(root_ / "host.err");
    std::int64_t n = 0;
    for (std::string l; std::getline(in, l);) n += l == line ? 1 : 0;
    return n;
  }
  std::vector<std::string> host_lines_starting(const std::string& prefix) {
    std::ifstream in(root_ / "host.err");
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }
  size_t asked() {
    std::lock_guard lock(mutex_);
    return asked_.size();
  }
  void script(std::string marker, std::vector<FakeReply> replies) {
    std::lock_guard lock(mutex_);
    marker_ = std::move(marker);
    // assign() throws away replies left from an earlier script; asked_ is kept, so asked() goes on
    // counting through the whole test.
    replies_.assign(replies.begin(), replies.end());
  }
  void hold_answers() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void let_answers_go() {
    {
      std::lock_guard lock(mutex_);
      // Change the flag under the mutex, or a responder between its check and its sleep could miss
      // the wake-up. The inner block ends before notify_all(), so the woken thread does not find
      // the mutex still held here.
      holding_ = false;
    }
    released_.notify_all();
  }
  void delete_oc() { EXPECT_EQ(ipc("delete_oc", write_json(Json{{"ocId", oc_}})).body, R"({"ok":null})"); }

  ScopedTimeZone tz_{"CST-8"};  // for the local times the test writes
  FakeHttpServer cloud_;
  std::string oc_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool holding_ = false;
  std::string marker_;
  std::deque<FakeReply> replies_;
  std::vector<std::string> asked_;
};

// One slot from midnight is in force at any hour, which the host needs because its wall clock is
// the real one.
constexpr const char* kClass = R"({"00:00":{"location":"教室","activity":"上课"}})";
constexpr const char* kLunch = R"({"00:00":{"location":"食堂","activity":"吃午饭"}})";

// ---- delayed events ----------------------------------------------------------

class DelayedEventsHost : public ProactiveHost {};

// Goes through four states of the list: AI off, one due entry, two due entries, and lists from
// which nothing may be taken. The host's wall clock is not pinned, so due dates lie far in the
// past or in 2999.
TEST_F(DelayedEventsHost, DeliveredOnlyWhileTheAiIsOnAndOnlyWhenDue) {
  ASSERT_NO_FATAL_FAILURE(start_with_oc(kClass));
  hide_main();
  put("ai_enabled", "false");
  const std::string list = R"([{"text":"楼下的猫生了小猫","due_utc":"2000-01-01 00:00:00"},)"
                           R"({"text":"明天要考试","due_utc":"2999-01-01 00:00:00"}])";
  put_oc("delayed_events", list);
  advance(120);
  std::this_thread::sleep_for(4s);  // a tick or more past the first minute
  EXPECT_EQ(oc_meta("delayed_events"), list);
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(oc_meta("life_last_activity"), std::nullopt) << "no run at all";

  // No further advance is needed: while the AI was off the minute was not used up, so the next
  // tick runs.
  put("ai_enabled", "true");
  ASSERT_TRUE(eventually([&] { return !rows().empty(); }));
  auto delivered = rows();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(delivered[0] == std::string(kOpenerZero) + "楼下的猫生了小猫" ||
              delivered[0] == std::string(kOpenerOne) + "楼下的猫生了小猫" || delivered[0] == "楼下的猫生了小猫")
      << delivered[0];
  EXPECT_EQ(oc_meta("delayed_events"), R"([{"text":"明天要考试","due_utc":"2999-01-01 00:00:00"}])");
  // The row is committed before the events go out; the log line comes last.
  EXPECT_TRUE(eventually([&] {
    return host_count("[proactive_life] " + fmt::format(kDelayedDeliveredLine, 1, oc_)) == 1;
  }));
  EXPECT_EQ(events("proactive-message-arrived"), (std::vector<std::string>{"* " + write_json(Json{{"oc_id", oc_}})}));
  EXPECT_EQ(events("toast-show"),
            (std::vector<std::string>{
                "toast " + write_json(Json{{"text", delivered[0]}, {"oc_name", "小满"}, {"oc_id", oc_}})}));

  // Two due events come in list order; a future list and one that does not
  // read stay as they were.
  put_oc("delayed_events", R"([{"text":"第一件","due_utc":"2001-01-01 00:00:00"},)"
                           R"({"text":"第二件","due_utc":"2002-01-01 00:00:00"}])");
  drop_oc("life_last_activity");
  advance(60);
  ASSERT_TRUE(eventually([&] { return rows().size() == 3; }));
  delivered = rows();
  EXPECT_TRUE(delivered[1].ends_with("第一件") && delivered[2].ends_with("第二件"));
  EXPECT_EQ(oc_meta("delayed_events"), "[]");

  // The first list is valid but not due, the second is not JSON. Both must come back exactly as
  // written.
  for (const std::string& stays :
       {std::string(R"([{"text":"明天要考试","due_utc":"2999-01-01 00:00:00"}])"), std::string("[oops")}) {
    put_oc("delayed_events", stays);
    // With the mark gone, its return is the sign that a run took place; without it an unchanged
    // list could just mean that no run had come yet.
    drop_oc("life_last_activity");
    advance(60);
    // The run's life step marks the activity after the delayed events.
    ASSERT_TRUE(eventually([&] { return oc_meta("life_last_activity").has_value(); }));
    EXPECT_EQ(oc_meta("delayed_events"), stays);
  }
  EXPECT_EQ(rows().size(), 3u);
  EXPECT_EQ(events("proactive-message-arrived").size(), 2u);
}

// ---- life shares -------------------------------------------------------------

class LifeShareHost : public ProactiveHost {
 protected:
  // One run of the life step on a change "上课" → "吃午饭"; true once the run
  // has spent the change.
  bool run_change() {
    // Writing the old activity back makes the unchanged lunch slot look like a fresh change each
    // time, so the schedule need not be touched.
    put_oc("life_last_activity", "上课");
    advance(60);
    return eventually([&] { return oc_meta("life_last_activity") == "吃午饭"; });
  }
  // Runs changes until one passes the 40 % chance and asks the model.
  bool change_until_asked(size_t asked_before) {
    // Twenty tries that each pass with 40 % all fail with probability 0.6^20, about 0.00004.
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (!run_change()) return false;
      // The mark is spent before the share asks the model, so give the request time to arrive
      // before deciding that the draw failed.
      std::this_thread::sleep_for(300ms);
      if (asked() > asked_before) return true;
    }
    return false;
  }
  // The request bodies for every minute the share may have been asked in: the
  // prompt carries the time of day, and the asking can take seconds under load.
  std::vector<std::string> prompts_between(TimePoint from, TimePoint to) {
    // The empty last member means no recent messages, so the bodies match only while the OC's chat
    // is empty. The time text is filled in by the loop.
    LifeTransitionInput input{**load_persona(db(), oc_), "上课", "吃午饭", "食堂", "", {}};
    std::vector<std::string> bodies;
    // From 11:59:30 to 12:01:10 this gives 11:59, 12:00 and, through min(), 12:01; without the
    // clamp the last step would be formatted from 12:01:30, past the end.
    for (TimePoint t = from;; t += std::chrono::minutes(1)) {
      input.time_text = format_local(std::min(t, to), kHourMinFmt);
      bodies.push_back(chat_request_body(build_life_transition_prompt(input), 0.85, 150, RequestKind::Life));
      if (t >= to) break;
    }
    return bodies;
  }
};

// Sends one change through each closed gate and then through open ones. Each case must undo its
// own settings, because the final share counts on an untouched state: no counters, no chat rows,
// no queue.
TEST_F(LifeShareHost, EveryGateSpendsTheChangeAndAPassingOneAsksOnce) {
  ASSERT_NO_FATAL_FAILURE(start_with_oc(kClass));
  hide_main();
  // The marker is the new activity, which the share's prompt contains. Only one reply is scripted:
  // a second request would get a 500 and raise asked() above 1.
  script("吃午饭", {model_answer("午饭吃什么好呢|||食堂人好多")});
  advance(60);
  ASSERT_TRUE(eventually([&] { return oc_meta("life_last_activity") == "上课"; })) << "first sighting";
  set_schedule(kLunch);

  const std::string today = format_local(now(), kDateFmt);
  const auto utc_ago = [](int minutes) { return format_utc(now() - std::chrono::minutes(minutes), kDateTimeFmt); };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
  };
  const Case cases[] = {
      {"two shares today",
       [&] {
         put_oc("life_date", today);
         put_oc("life_count_today", "2");
       },
       [&] {
         drop_oc("life_date");
         drop_oc("life_count_today");
       }},
      {"10 minutes", [&] { put_oc("proactive_last_at", utc_ago(10)); }, [&] { drop_oc("proactive_last_at"); }},
      {"50 minutes in cooldown",
       [&] {
         put_oc("proactive_last_at", utc_ago(50));
         put_oc("proactive_cooldown", "2");
       },
       [&] {
         drop_oc("proactive_last_at");
         drop_oc("proactive_cooldown");
       }},
      {"unread",
       [&] {
         put_oc("last_read_message_id", "0");
         exec(db(), fmt::format("INSERT INTO chat_history (user_id, role, content) VALUES ('{}', 'assistant', '在吗')",
                                oc_));
       },
       [&] {
         drop_oc("last_read_message_id");
         // Removing the row also matters for later: rows() must hold just the two shared lines,
         // and the expected prompts assume an empty chat.
         exec(db(), fmt::format("DELETE FROM chat_history WHERE user_id = '{}'", oc_));
       }},
      {"open batch",
       [&] {
         exec(db(), fmt::format("INSERT INTO message_queue (user_id, scheduled_at, status) VALUES "
                                "('{}', datetime('now', '+1 day'), 'pending')",
                                oc_));
       },
       [&] { exec(db(), "DELETE FROM message_queue"); }},
      {"crisis flag", [&] { put_oc("crisis_semantic_flag", "1"); }, [&] { drop_oc("crisis_semantic_flag"); }},
      {"quiet_until ahead",
       [&] { put_oc("quiet_until", format_local(now() + std::chrono::hours(1), kDateTimeFmt)); },
       [&] { drop_oc("quiet_until"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    ASSERT_TRUE(run_change());
    // The gates are decided within the run, but a request would arrive a little later; look too
    // early and a wrong one would be missed.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(asked(), 0u);
    c.undo();
  }

  const TimePoint before = now() - std::chrono::minutes(1);
  ASSERT_TRUE(change_until_asked(0));
  ASSERT_TRUE(eventually([&] { return rows().size() == 2; }));
  EXPECT_EQ(asked(), 1u);
  {
    // Build the bodies before taking the lock: this reads the database, and the responder needs
    // the same mutex.
    const std::vector<std::string> expected_bodies = prompts_between(before, now());
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(std::find(expected_bodies.begin(), expected_bodies.end(), asked_[0]) != expected_bodies.end())
        << asked_[0];
  }
  EXPECT_EQ(rows(), (std::vector<std::string>{"午饭吃什么好呢", "食堂人好多"}));
  EXPECT_TRUE(eventually([&] {
    return host_count("[proactive_life] " + fmt::format(kLifeDeliveredLine, "上课", "吃午饭", 2, true)) == 1;
  }));
  EXPECT_EQ(oc_meta("life_count_today"), "1");
  EXPECT_EQ(oc_meta("life_date"), today);
  EXPECT_TRUE(oc_meta("proactive_last_at").has_value());
  EXPECT_EQ(events("toast-show").size(), 1u);
}

TEST_F(LifeShareHost, AnAiOnlyReplyAndAFailedCallStoreNothing) {
  ASSERT_NO_FATAL_FAILURE(start_with_oc(kClass));
  advance(60);
  ASSERT_TRUE(eventually([&] { return oc_meta("life_last_activity") == "上课"; }));
  set_schedule(kLunch);

  script("吃午饭", {model_answer("作为AI，我不能吃饭|||我是语言模型"), answer(500)});
  ASSERT_TRUE(change_until_asked(0));
  ASSERT_TRUE(eventually([&] { return host_count("[proactive_life] " + std::string(kLifeAllFilteredLine)) == 1; }));
  ASSERT_TRUE(change_until_asked(1));
  // Formatting with an empty error leaves the fixed part of the line, which then serves as the
  // prefix to search for.
  const std::string failed = "[proactive_life] " + fmt::format(kLifeModelFailedLine, "");
  ASSERT_TRUE(eventually([&] { return host_lines_starting(failed).size() == 1; }));
  EXPECT_GT(host_lines_starting(failed)[0].size(), failed.size()) << "the model service's text follows";
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(oc_meta("life_count_today"), std::nullopt);
  EXPECT_EQ(oc_meta("life_date"), std::nullopt);
  EXPECT_EQ(oc_meta("proactive_last_at"), std::nullopt);
  EXPECT_TRUE(events("proactive-message-arrived").empty());
}

// The order hold, ask, delete, release puts the deletion between the request and its answer.
// asked() counts a request before the wait, so change_until_asked() returns while the answer is
// still held.
TEST_F(LifeShareHost, AnOcDeletedWhileTheModelAnswersGetsNothing) {
  ASSERT_NO_FATAL_FAILURE(start_with_oc(kLunch));
  hide_main();
  script("吃午饭", {model_answer("午饭吃什么好呢|||食堂人好多")});
  hold_answers();
  ASSERT_TRUE(change_until_asked(0));
  delete_oc();
  let_answers_go();

  const std::string dropped = "[proactive_life] " + std::string(kLifeOcDeletedLine);
  const std::string delivered = "[proactive_life] " + fmt::format(kLifeDeliveredLine, "上课", "吃午饭", 2, true);
  // Wait for either outcome: a wrong delivery then fails the next checks at once instead of after
  // the time limit.
  ASSERT_TRUE(eventually([&] { return host_count(dropped) + host_count(delivered) > 0; }));
  EXPECT_EQ(host_count(dropped), 1);
  EXPECT_EQ(host_count(delivered), 0);
  EXPECT_EQ(asked(), 1u);
  EXPECT_TRUE(rows().empty());
  for (const char* key : {"life_count_today", "life_date", "proactive_last_at"}) {
    EXPECT_EQ(oc_meta(key), std::nullopt) << key;
  }
  EXPECT_TRUE(events("proactive-message-arrived").empty());
  EXPECT_TRUE(events("toast-show").empty());
}

// ---- quips -------------------------------------------------------------------

class QuipHost : public ProactiveHost {
 protected:
  // The OC at the "spoiled" scores with the three idle_long/clingy quips of the
  // built-in pool; the model stays off.
  void prepare_spoiled_oc() {
    ASSERT_NO_FATAL_FAILURE(start_with_oc("{}"));
    put("ai_enabled", "false");
    // The stored mood is neutral, yet the log line later names clingy: the mood for choosing a
    // quip comes from the scores.
    exec(db(), fmt::format("INSERT OR REPLACE INTO emotion_state (user_id, current_mood, v_score, a_score, "
                           "mood_score) VALUES ('{}', 'neutral', 72, 55, 88)",
                           oc_));
    // start_with_oc() emptied this OC's pool; these copies are the only quips it can send, which
    // lets a test check the stored text against pool_.
    exec(db(), fmt::format("INSERT INTO quip_pool (user_id, scene_tag, mood, content) SELECT '{}', scene_tag, mood, "
                           "content FROM quip_pool WHERE user_id = 'default' AND scene_tag = 'idle_long' AND mood = "
                           "'clingy'",
                           oc_));
    pool_ = query_column(db(), fmt::format("SELECT content FROM quip_pool WHERE user_id = '{}'", oc_));
    ASSERT_EQ(pool_.size(), 3u);
  }
  // 300 s to "idle_long", then its 90 s; true when a quip was stored.  Where
  // none is expected, `limit` keeps the wait short: the tick after advance()
  // comes at once.
  bool idle_long_stretch(std::chrono::milliseconds limit = 15s) {
    // Two jumps, not one of 390 s: the 90 s count from the change to idle_long, so wait for that
    // event first.
    advance(300);
    EXPECT_TRUE(eventually([&] { return !events("scene-changed").empty(); }));
    advance(90);
    return eventually([&] { return !rows().empty(); }, limit);
  }
  std::vector<std::string> pool_;
};

TEST_F(QuipHost, AnIdleLongStretchBringsOneQuipAndTheToast) {
  ASSERT_NO_FATAL_FAILURE(prepare_spoiled_oc());
  hide_main();
  const bool stored = idle_long_stretch();
  if (!stored) {  // the 85 % draw failed: nothing at all
    EXPECT_TRUE(events("proactive-message-arrived").empty());
    EXPECT_EQ(oc_meta("proactive_count_today"), std::nullopt);
    GTEST_SKIP() << "the chance draw failed this time";
  }
  auto quip = rows();
  ASSERT_EQ(quip.size(), 1u);
  EXPECT_NE(std::find(pool_.begin(), pool_.end(), quip[0]), pool_.end()) << quip[0];
  EXPECT_EQ(oc_meta("proactive_count_today"), "1");
  EXPECT_EQ(oc_meta("proactive_date"), format_local(now(), kDateFmt));
  // The row is committed before the events go out; the log line comes last.
  EXPECT_TRUE(eventually([&] {
    return host_count("[proactive] " + fmt::format(kQuipDeliveredLine, "idle_long", "clingy", true)) == 1;
  }));
  EXPECT_EQ(events("proactive-message-arrived"), (std::vector<std::string>{"* " + write_json(Json{{"oc_id", oc_}})}));
  EXPECT_EQ(events("toast-show").size(), 1u);
  // The switch was off throughout: a quip comes from the stored pool and needs no model.
  EXPECT_EQ(meta(db(), "ai_enabled"), "false");
}

TEST_F(QuipHost, NoToastWhileTheMainWindowShows) {
  ASSERT_NO_FATAL_FAILURE(prepare_spoiled_oc());
  const bool stored = idle_long_stretch();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(events("toast-show").empty());
  if (!stored) {
    EXPECT_TRUE(events("proactive-message-arrived").empty());
    GTEST_SKIP() << "the chance draw failed this time";
  }
  EXPECT_TRUE(eventually([&] {
    return host_count("[proactive] " + fmt::format(kQuipDeliveredLine, "idle_long", "clingy", false)) == 1;
  }));
  EXPECT_EQ(events("proactive-message-arrived").size(), 1u);
}

TEST_F(QuipHost, TheDailyCapAndASleepingSlotKeepItQuiet) {
  ASSERT_NO_FATAL_FAILURE(prepare_spoiled_oc());
  hide_main();
  put_oc("proactive_date", format_local(now(), kDateFmt));
  // Together with today's date above, five reaches the daily cap, so the first OC is silent
  // whatever the draw.
  put_oc("proactive_count_today", "5");
  // A second OC with the same pool, asleep.
  const std::string other = ok(ipc("create_oc", write_json(Json{{"ocName", "阿布"},
                                                                {"corePersonality", "安静"},
                                                                {"backgroundStory", ""},
                                                                {"speakingStyle", ""},
                                                                {"worldId", nullptr}})))
                                .get<std::string>();
  // Doubled braces are fmt's escape for literal ones, so the schedule becomes a normal JSON object
  // whose midnight slot is 睡觉. {0} is the second OC, {1} the first, whose copied pool both then
  // have.
  exec(db(), fmt::format("UPDATE oc_personas SET daily_schedule = '{{\"00:00\":{{\"location\":\"家\",\"activity\":"
                         "\"睡觉\"}}}}' WHERE user_id = '{0}'; INSERT INTO quip_pool (user_id, scene_tag, mood, "
                         "content) SELECT '{0}', scene_tag, mood, content FROM quip_pool WHERE user_id = '{1}'",
                         other, oc_));
  EXPECT_FALSE(idle_long_stretch(4s));
  // Looks at all rows, not just those of oc_, so that a quip from the second OC would be seen too.
  EXPECT_TRUE(query_column(db(), "SELECT content FROM chat_history").empty());
  EXPECT_TRUE(events("proactive-message-arrived").empty());
}

// ---- the developer trigger ----------------------------------------------------

class DebugLifeHost : public ProactiveHost {
 protected:
  std::string trigger() { return ipc("debug_trigger_life").body; }
  static std::string err(std::string_view text) { return write_json(Json{{"err", std::string(text)}}); }
};

TEST_F(DebugLifeHost, AnswersTheLinesOrTheReason) {
  // The model client's own texts for AI off and an HTTP 500, from a probe.
  CloudEnv probe;
  probe.login();
  probe.server.push_reply(answer(500));
  const std::string broken = call_chat_api_text(probe.db(), {}, 0.85, 150, RequestKind::Life).error();
  // Only now, because with the AI off the call above would fail with another text.
  probe.set("ai_enabled", "false");
  const std::string ai_off = ensure_ai_enabled(probe.db()).error();

  ASSERT_NO_FATAL_FAILURE(start_with_oc(R"({"07:00":{"location":"食堂","activity":"吃早饭"}})"));
  EXPECT_EQ(trigger(), err(kDeveloperOnlyText));
  ok(ipc("set_dev_unlocked", R"({"enable":true})"));

  put("ai_enabled", "false");
  EXPECT_EQ(trigger(), err(ai_off));
  put("ai_enabled", "true");

  script("吃早饭", {model_answer("a|||b"), model_answer("作为AI我不饿"), answer(500)});
  EXPECT_EQ(trigger(), write_json(Json{{"ok", "a\nb"}}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(events("proactive-message-arrived").size(), 1u);
  // The main window was not hidden, and the toast comes all the same: the developer trigger does
  // not look at it.
  EXPECT_EQ(events("toast-show"), (std::vector<std::string>{"toast " + write_json(Json{
                                                                           {"text", "a"}, {"oc_name", "小满"}, {"oc_id", oc_}})}));
  auto windows = parse_json(get("/__test/windows").body);
  ASSERT_TRUE(windows);
  bool found = false;
  for (const auto& w : *windows) {
    if (w["label"] != "toast") continue;
    found = true;
    EXPECT_EQ(w["visible"], true);
    EXPECT_EQ(w["position"], (Json{{"x", 1528}, {"y", 964}}));
    EXPECT_EQ(w["size"], (Json{{"width", 480}, {"height", 220}}));
  }
  EXPECT_TRUE(found);

  EXPECT_EQ(trigger(), err(kLifeAllFilteredText));
  EXPECT_EQ(trigger(), err(broken));
  EXPECT_EQ(asked(), 3u);

  set_schedule("{}");
  EXPECT_EQ(trigger(), err(kNoScheduleText));
  put("active_oc_id", "nobody");
  EXPECT_EQ(trigger(), err(kNoPersonaText));
  EXPECT_EQ(asked(), 3u);
  EXPECT_EQ(rows().size(), 2u);
}

TEST_F(DebugLifeHost, AnOcDeletedWhileTheModelAnswersGetsAnErrorAndNoLines) {
  ASSERT_NO_FATAL_FAILURE(start_with_oc(R"({"07:00":{"location":"食堂","activity":"吃早饭"}})"));
  ok(ipc("set_dev_unlocked", R"({"enable":true})"));
  script("吃早饭", {model_answer("a|||b")});
  hold_answers();
  // trigger() returns only once the model has answered, which is held back, so it runs on another
  // thread while this one deletes the OC.
  auto answered = std::async(std::launch::async, [this] { return trigger(); });
  // Wait for the request first; deleting earlier would test the missing persona before the call
  // rather than after it.
  ASSERT_TRUE(eventually([&] { return asked() == 1; }));
  delete_oc();
  let_answers_go();

  // get() must come after the release, or both sides would wait for each other until the hold
  // times out.
  EXPECT_EQ(answered.get(), err(kNoPersonaText));
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(events("proactive-message-arrived").empty());
  EXPECT_TRUE(events("toast-show").empty());
}

}  // namespace
}  // namespace mirelo::test
