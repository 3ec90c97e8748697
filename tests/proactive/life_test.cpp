// The life step with pinned instants and a pinned clock: its pacing and the AI
// switch, the delayed events' delivery in one transaction, the activity mark
// and the gates of a life share; the share task against the fake cloud; and
// the line filter.
#include <gtest/gtest.h>

#include <functional>

#include "base/json_read.h"
#include "db/chat.h"
#include "db/pool.h"
#include "deepseek/client.h"
#include "deepseek/guards.h"
#include "deepseek/prompt/side_prompts.h"
#include "proactive/life.h"
#include "proactive_fixture.h"

namespace mirelo::test {
namespace {

#include "proactive/proactive_texts.inc"

// A single slot from 00:00 covers the whole day, so the slot in force does not depend on the
// pinned hour.
constexpr const char* kClassSchedule = R"({"00:00":{"location":"教室","activity":"上课"}})";
constexpr const char* kLunchSchedule = R"({"00:00":{"location":"食堂","activity":"吃午饭"}})";

// Drives the life step by hand: steady instants are offsets from t0 and the wall clock stays
// pinned, so pacing, due times and chance draws are all set by the test.
class LifeTick : public ProactiveTest {
 protected:
  LifeTick() { add_oc("a", "小满", kClassSchedule); }

  // One watcher tick `at` after t0.
  void tick(std::chrono::seconds at) { proactive_life_tick(ctx, db(), last_run, t0 + at); }
  // A run of the step, whatever its pacing did before.
  void run() {
    // Puts the last run back to t0 and ticks 60 s later, the smallest gap that lets a run begin.
    last_run = t0;
    tick(60s);
  }
  std::vector<std::string> rows(std::string_view oc = "a") const {
    return column(fmt::format("SELECT content FROM chat_history WHERE user_id = '{}' ORDER BY id", oc));
  }
  size_t arrivals() { return shell.events().events_named("proactive-message-arrived").size(); }

  SteadyTime last_run = t0;
};

TEST_F(LifeTick, AtMostOneRunAMinuteAndNoneWhileTheAiIsOff) {
  put_oc("a", "delayed_events", R"([{"text":"楼下的猫生了小猫","due_utc":"2000-01-01 00:00:00"}])");
  put("ai_enabled", "false");
  const uint64_t before = open_db_calls();
  tick(59s);
  EXPECT_EQ(open_db_calls(), before) << "a resting step reads nothing";
  tick(60s);
  EXPECT_EQ(last_run, t0) << "the pacing moves only when a run begins";
  EXPECT_TRUE(rows().empty());

  put("ai_enabled", "true");
  // The AI-off tick at 60 s did not use up the minute, so the first tick after switching on runs
  // at once. It sets last_run to 63 s: 122 s is 59 s later and rests, 123 s is 60 s later and
  // runs.
  tick(63s);
  EXPECT_EQ(last_run, t0 + 63s);
  EXPECT_EQ(rows().size(), 1u);
  const uint64_t after_run = open_db_calls();
  tick(122s);
  EXPECT_EQ(open_db_calls(), after_run);
  put("ai_enabled", "False");  // only the exact word switches it off
  put_oc("a", "delayed_events", R"([{"text":"又下雨了","due_utc":"2000-01-01 00:00:00"}])");
  tick(123s);
  EXPECT_EQ(rows().size(), 2u);
}

TEST_F(LifeTick, DueDelayedEventsBecomeMessagesAndTheRestStays) {
  add_oc("b", "阿布", "{}", "2026-01-02 00:00:00");
  add_oc("c", "小茜", "{}", "2026-01-03 00:00:00");
  // Of the four entries, two are due by the pinned 04:00:00 UTC, one lies in 2999 and one has a
  // date that does not parse. The last two stay in the list, in their order.
  put_oc("a", "delayed_events",
         R"([{"text":"楼下的猫生了小猫","due_utc":"2000-01-01 00:00:00"},)"
         R"({"text":"明天要考试","due_utc":"2999-01-01 00:00:00"},)"
         R"({"text":"又下雨了","due_utc":"2026-03-10 04:00:00"},)"
         R"({"text":"某天","due_utc":"昨天"}])");
  const std::string unreadable = R"([{"text":"x"}])";
  // A rewritten list comes out in compact form, as the rest of OC a's list does below. This one
  // has a space after its first comma, so an exact match later shows that it was not written back.
  const std::string future = R"([{"text":"明天要考试", "due_utc":"2999-01-01 00:00:00"}])";
  put_oc("b", "delayed_events", unreadable);
  put_oc("c", "delayed_events", future);
  pin(10);  // opener 10 % 3 = 1
  run();

  EXPECT_EQ(rows(), (std::vector<std::string>{"跟你说，楼下的猫生了小猫", "跟你说，又下雨了"}));
  EXPECT_EQ(column("SELECT role || msg_type || image_status || used_fallback FROM chat_history"),
            (std::vector<std::string>{"assistanttextnone0", "assistanttextnone0"}));
  EXPECT_EQ(oc_meta("a", "delayed_events"), R"([{"text":"明天要考试","due_utc":"2999-01-01 00:00:00"},)"
                                            R"({"text":"某天","due_utc":"昨天"}])");
  EXPECT_EQ(oc_meta("b", "delayed_events"), unreadable);
  EXPECT_EQ(oc_meta("c", "delayed_events"), future);

  auto events = shell.events().events();
  ASSERT_EQ(events.size(), 2u);
  // One run announces an OC once however many rows it stored, and the toast carries the first of
  // them.
  EXPECT_EQ(events[0].name, "proactive-message-arrived");
  EXPECT_EQ(events[0].payload, (Json{{"oc_id", "a"}}));
  EXPECT_EQ(events[1].name, "toast-show");
  EXPECT_EQ(events[1].payload, (Json{{"text", "跟你说，楼下的猫生了小猫"}, {"oc_name", "小满"}, {"oc_id", "a"}}));
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"I [proactive_life] " + fmt::format(kDelayedDeliveredLine, 2, "a")}));
  EXPECT_EQ(oc_meta("a", "life_last_activity"), "上课") << "the life share's first sighting in the same run";
}

TEST_F(LifeTick, EachEventDrawsItsOpener) {
  // The opener is the sub-second part modulo 3: 30 gives 0, 31 gives 1, and 32 gives 2, which adds
  // no opener.
  const std::pair<int, std::string> cases[] = {{30, "对了，"}, {31, "跟你说，"}, {32, ""}};
  for (const auto& [nanos, opener] : cases) {
    put_oc("a", "delayed_events", R"([{"text":"好困","due_utc":"2000-01-01 00:00:00"}])");
    pin(nanos);
    run();
    EXPECT_EQ(rows().back(), opener + "好困");
    EXPECT_EQ(oc_meta("a", "delayed_events"), "[]");
  }
}

TEST_F(LifeTick, AFailedInsertStoresNothingOfTheOcAndKeepsItsEvents) {
  const std::string list = R"([{"text":"第一件","due_utc":"2000-01-01 00:00:00"},)"
                           R"({"text":"第二件","due_utc":"2000-01-01 00:00:00"}])";
  put_oc("a", "delayed_events", list);
  // The pattern starts with % because an opener may stand before the text. The first insert
  // succeeds and the second aborts, so an empty table afterwards shows that both were in one
  // transaction and the first was rolled back.
  sql("CREATE TRIGGER no_second BEFORE INSERT ON chat_history WHEN NEW.content LIKE '%第二件' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  run();
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(oc_meta("a", "delayed_events"), list);
  EXPECT_EQ(arrivals(), 0u);
  EXPECT_TRUE(log_texts().empty());

  sql("DROP TRIGGER no_second");
  shell.show("main");
  pin(32);
  run();
  EXPECT_EQ(rows(), (std::vector<std::string>{"第一件", "第二件"}));
  EXPECT_EQ(oc_meta("a", "delayed_events"), "[]");
  EXPECT_EQ(arrivals(), 1u);
  EXPECT_TRUE(shell.events().events_named("toast-show").empty()) << "the main window shows";
}

TEST_F(LifeTick, TheActivityMarkFollowsTheSlotInForce) {
  env.server.set_reply("/chat", model_answer("午饭吃什么好呢"));
  run();
  EXPECT_EQ(oc_meta("a", "life_last_activity"), "上课") << "first sighting";
  run();
  EXPECT_EQ(oc_meta("a", "life_last_activity"), "上课");

  // Two ways to have no activity: b's empty schedule leaves the mark unset, and c's unparsable one
  // leaves the older mark standing.
  add_oc("b", "阿布", "{}", "2026-01-02 00:00:00");
  add_oc("c", "小茜", "x", "2026-01-03 00:00:00");
  put_oc("c", "life_last_activity", "旧的");
  run();
  EXPECT_EQ(oc_meta("b", "life_last_activity"), std::nullopt) << "no slot";
  EXPECT_EQ(oc_meta("c", "life_last_activity"), "旧的") << "a schedule that does not read";
  // A share would run on the runtime, apart from the tick, so the requests are counted only after
  // it was shut down.
  runtime.shutdown();
  EXPECT_TRUE(env.server.requests().empty());
  EXPECT_TRUE(log_texts().empty());
}

// Each row changes one thing from a change "上课" → "吃午饭" that passes every
// gate; the change is spent either way, and only a passing one asks the model.
TEST_F(LifeTick, EveryGateSpendsTheChange) {
  env.server.set_reply("/chat", model_answer("午饭吃什么好呢|||食堂人好多"));
  struct Case {
    const char* name;
    std::function<void(LifeTick&)> arrange;
    bool shared;
    std::string count_after = "1";
  };
  const Case cases[] = {
      {"all pass", [](LifeTick&) {}, true},
      {"two shares today",
       [](LifeTick& t) {
         t.put_oc("a", "life_date", "2026-03-10");
         // Two is the daily limit: with 1 stored for today the next row still shares and ends at
         // 2.
         t.put_oc("a", "life_count_today", "2");
       },
       false},
      {"one share today",
       [](LifeTick& t) {
         t.put_oc("a", "life_date", "2026-03-10");
         t.put_oc("a", "life_count_today", "1");
       },
       true, "2"},
      {"two shares yesterday",
       [](LifeTick& t) {
         // The count belongs to life_date. Yesterday's 2 no longer binds, and the share starts
         // today's count again at 1.
         t.put_oc("a", "life_date", "2026-03-09");
         t.put_oc("a", "life_count_today", "2");
       },
       true},
      {"last proactive message 10 minutes ago",
       [](LifeTick& t) { t.put_oc("a", "proactive_last_at", utc_minutes_ago(10)); }, false},
      {"50 minutes ago", [](LifeTick& t) { t.put_oc("a", "proactive_last_at", utc_minutes_ago(50)); }, true},
      {"50 minutes ago in cooldown",
       [](LifeTick& t) {
         t.put_oc("a", "proactive_last_at", utc_minutes_ago(50));
         // The row above passes with the same 50 minutes, so the cooldown alone lengthens the
         // required gap.
         t.put_oc("a", "proactive_cooldown", "2");
       },
       false},
      {"draw 40", [](LifeTick& t) { t.pin(40); }, false},
      {"unread message",
       [](LifeTick& t) {
         t.put_oc("a", "last_read_message_id", "0");
         t.sql("INSERT INTO chat_history (user_id, role, content) VALUES ('a', 'assistant', '在吗')");
       },
       false},
      {"open batch",
       [](LifeTick& t) { t.sql("INSERT INTO message_queue (user_id, scheduled_at, status) VALUES ('a', datetime('now'), 'pending')"); },
       false},
      {"crisis flag", [](LifeTick& t) { t.put_oc("a", "crisis_semantic_flag", "1"); }, false},
      {"quiet_until ahead", [](LifeTick& t) { t.put_oc("a", "quiet_until", "2026-03-10 13:00:00"); }, false},
      {"stored current mood and quip count play no part",
       [](LifeTick& t) {
         // Neither the stored mood clingy nor a quip count of 5, which would stop a quip for the
         // day, holds back a life share.
         t.set_scores("a", 20, 20, 20, "clingy");
         t.put_oc("a", "proactive_date", "2026-03-10");
         t.put_oc("a", "proactive_count_today", "5");
       },
       true},
  };
  size_t shares = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings each row back to the same state; this must come before arrange(), which writes into
    // the same tables. The pattern a:% takes the per-OC settings and leaves the global ones such
    // as the cloud address.
    sql("DELETE FROM chat_history; DELETE FROM message_queue; DELETE FROM emotion_state; "
        "DELETE FROM app_meta WHERE key LIKE 'a:%'");
    sql(fmt::format("UPDATE oc_personas SET daily_schedule = '{}'", kLunchSchedule));
    put_oc("a", "life_last_activity", "上课");
    // 10 is under the 40 % chance and so passes; the row named draw 40 replaces it with the first
    // value that does not.
    pin(10);
    c.arrange(*this);
    run();
    EXPECT_EQ(oc_meta("a", "life_last_activity"), "吃午饭");
    // A stopped row is not checked for requests here, but one that asked anyway would upset the
    // request count in the next shared row or after the shutdown.
    if (!c.shared) continue;
    ++shares;
    // Each share logs the same line, so wait until it was seen as often as there were shares. The
    // share runs beside the test; going on earlier would let the next row's deletes mix with its
    // writes.
    ASSERT_TRUE(
        wait_for_log("[proactive_life] " + fmt::format(kLifeDeliveredLine, "上课", "吃午饭", 2, true), shares));
    EXPECT_EQ(env.server.requests().size(), shares);
    EXPECT_EQ(oc_meta("a", "life_count_today"), c.count_after);
    EXPECT_EQ(oc_meta("a", "life_date"), "2026-03-10");
  }
  runtime.shutdown();
  EXPECT_EQ(env.server.requests().size(), shares) << "no stopped change asked the model";
}

TEST(FilterCleanLines, KeepsTextsWithContentAndNoAiVoice) {
  ASSERT_TRUE(contains_ai_phrase("作为AI我不能出门"));
  // Text of only spaces and bars is dropped, and U+3000, the ideographic space, counts as a space.
  // What is kept stays untouched: neither the bars of |好| nor the blanks round 午饭 are trimmed.
  const std::vector<std::string> in = {"好", "  ", "|||", " | ", "|好|", "  午饭 ", "作为AI我不能出门", "", "\u3000|\u3000"};
  EXPECT_EQ(filter_clean_lines(in), (std::vector<std::string>{"好", "|好|", "  午饭 "}));
  EXPECT_TRUE(filter_clean_lines({}).empty());
}

// The share task on its own, with a job as the tick makes it.
class LifeShareTask : public ProactiveTest {
 protected:
  LifeShareTask() {
    add_oc("a", "小满", kLunchSchedule);
    // Roles run user, user, assistant, user, user. The last four rows are 二, 三 and 四 with 五, which
    // fold into three turns.
    for (const char* m : {"一", "二", "三", "四", "五"}) {
      sql(fmt::format("INSERT INTO chat_history (user_id, role, content) VALUES ('a', '{}', '{}')",
                      std::string(m) == "三" ? "assistant" : "user", m));
    }
    // Remember the highest id before the share, so that later queries skip these rows, one of
    // which is an assistant row too.
    last_old_row_ = count("SELECT MAX(id) FROM chat_history");
  }
  LifeShareJob job(int64_t count_today = 0) {
    auto persona = load_persona(db(), "a");
    return LifeShareJob{shell, db(), "a", **persona, "上课", "吃午饭", "食堂", "2026-03-10", count_today};
  }
  std::vector<std::string> assistant_rows() const {
    return column(fmt::format("SELECT content FROM chat_history WHERE id > {} ORDER BY id", last_old_row_));
  }
  void expect_counters_untouched() const {
    EXPECT_EQ(oc_meta("a", "life_count_today"), std::nullopt);
    EXPECT_EQ(oc_meta("a", "life_date"), std::nullopt);
    EXPECT_EQ(oc_meta("a", "proactive_last_at"), std::nullopt);
  }

  int64_t last_old_row_ = 0;
};

TEST_F(LifeShareTask, AsksTheModelOnceAndStoresEachLine) {
  // The prompt as it should be: the OC's last four rows, the local time.
  LifeTransitionInput input{**load_persona(db(), "a"), "上课", "吃午饭", "食堂", "12:00", {}};
  auto turns = load_chat_context(db(), "a", 4);
  ASSERT_TRUE(turns);
  for (auto& turn : *turns) input.recent_messages.push_back({turn.role, turn.content});
  ASSERT_EQ(input.recent_messages.size(), 3u) << "rows two to five, folded by role";

  // The trailing ||| makes a third, empty part, which must not become a row.
  env.server.set_reply("/chat", model_answer("午饭吃什么好呢|||食堂人好多|||"));
  deliver_life_share(job(1));
  auto requests = env.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, chat_request_body(build_life_transition_prompt(input), 0.85, 150, RequestKind::Life));
  auto body = parse_json(requests[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["request_kind"], "life");
  EXPECT_EQ((*body)["max_tokens"], 150);
  EXPECT_EQ((*body)["temperature"], 0.85);

  EXPECT_EQ(assistant_rows(), (std::vector<std::string>{"午饭吃什么好呢", "食堂人好多"}));
  EXPECT_EQ(column(fmt::format("SELECT role || msg_type || image_status || used_fallback FROM chat_history "
                               "WHERE id > {}",
                               last_old_row_)),
            (std::vector<std::string>{"assistanttextnone0", "assistanttextnone0"}));
  // The job came with a count of 1 and the share adds one. life_date is the job's local date,
  // while proactive_last_at is UTC: 12:00 local is 04:00.
  EXPECT_EQ(oc_meta("a", "life_count_today"), "2");
  EXPECT_EQ(oc_meta("a", "life_date"), "2026-03-10");
  EXPECT_EQ(oc_meta("a", "proactive_last_at"), "2026-03-10 04:00:00");
  auto events = shell.events().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "proactive-message-arrived");
  EXPECT_EQ(events[1].payload, (Json{{"text", "午饭吃什么好呢"}, {"oc_name", "小满"}, {"oc_id", "a"}}));
  EXPECT_EQ(log_texts(),
            (std::vector<std::string>{"I [proactive_life] " + fmt::format(kLifeDeliveredLine, "上课", "吃午饭", 2, true)}));
}

TEST_F(LifeShareTask, NoToastWhileTheMainWindowShows) {
  env.server.set_reply("/chat", model_answer("好饿"));
  shell.show("main");
  deliver_life_share(job());
  EXPECT_EQ(assistant_rows(), (std::vector<std::string>{"好饿"}));
  EXPECT_TRUE(shell.events().events_named("toast-show").empty());
  EXPECT_EQ(log_texts(),
            (std::vector<std::string>{"I [proactive_life] " + fmt::format(kLifeDeliveredLine, "上课", "吃午饭", 1, false)}));
}

TEST_F(LifeShareTask, FailedInsertsStillCountTheShare) {
  env.server.set_reply("/chat", model_answer("好饿|||好困"));
  // Every insert is refused, yet the count goes up and the toast appears: the task does not make
  // them depend on stored rows.
  sql("CREATE TRIGGER no_rows BEFORE INSERT ON chat_history BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  deliver_life_share(job());
  EXPECT_TRUE(assistant_rows().empty());
  EXPECT_EQ(oc_meta("a", "life_count_today"), "1");
  EXPECT_EQ(shell.events().events_named("toast-show").size(), 1u);
}

TEST_F(LifeShareTask, NothingUsableOrAFailedCallChangesNothing) {
  ASSERT_TRUE(contains_ai_phrase("作为AI，我不能吃饭") && contains_ai_phrase("我是语言模型"));
  // Replies are used up in order: two lines that both fall to the filter, then the 500 for the
  // second job. The third goes to a direct call, made only to learn the error text that the log
  // line must contain.
  env.server.push_reply(model_answer("作为AI，我不能吃饭|||我是语言模型"));
  deliver_life_share(job());
  env.server.push_reply(answer(500));
  deliver_life_share(job());
  env.server.push_reply(answer(500));
  auto failed = call_chat_api_text(db(), {}, 0.85, 150, RequestKind::Life);
  ASSERT_FALSE(failed);

  EXPECT_TRUE(assistant_rows().empty());
  expect_counters_untouched();
  EXPECT_TRUE(shell.events().events().empty());
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"I [proactive_life] " + std::string(kLifeAllFilteredLine),
                                                    "E [proactive_life] " + fmt::format(kLifeModelFailedLine,
                                                                                        failed.error())}));
}

}  // namespace
}  // namespace mirelo::test
