// The proactive quip step with pinned instants and a pinned clock: the scene
// stretch, its gates in order, the stored row and its settings, the window
// test and the announcement.
#include <gtest/gtest.h>

#include <functional>

#include "base/json_write.h"
#include "db/pool.h"
#include "proactive/quip_tick.h"
#include "proactive_fixture.h"

namespace mirelo::test {
namespace {

#include "proactive/proactive_texts.inc"

// Fixture with one OC, "a", who has a quip on the coding scene for a neutral and for a clingy
// mood. Tests change settings, tables or the pinned draw, run one attempt, then read the stored
// rows, emitted events and log lines.
class QuipTick : public ProactiveTest {
 protected:
  QuipTick() {
    add_oc("a", "小满");
    // Neutral is the mood when no scores are set, so this is the text an unchanged attempt
    // delivers.
    add_quips("a", "coding", "neutral", {"又在写代码啦"});
    add_quips("a", "coding", "clingy", {"陪我聊天嘛"});
  }

  // One attempt: the scene has just held 90 s.
  void attempt(const std::string& scene = "coding") {
    // A new state per call makes every attempt a stretch of its own. The scene is set beforehand
    // so that the tick sees no scene change, which would restart the 90 s.
    ProactiveSceneState state;
    state.scene = scene;
    state.began = t0;
    proactive_quip_tick(ctx, db(), scene, state, t0 + 90s);
    // fired means the stretch's attempt is spent, not that a quip was stored. It holds as well
    // when a gate refuses or the database fails.
    EXPECT_TRUE(state.fired);
  }
  // Counts every chat row, whoever wrote it, so a test that inserts messages itself has to compare
  // against a count taken beforehand.
  int64_t quips() const { return count("SELECT COUNT(*) FROM chat_history"); }
};

TEST_F(QuipTick, OneAttemptPerSceneStretchAfterNinetySeconds) {
  add_quips("a", "coding", "neutral", {"写完了吗"});  // a quip is not shown twice within an hour
  ProactiveSceneState state;  // "unknown" since t0
  state.began = t0;
  // The same state is passed to each tick, so the outcome depends on the ticks before it; the
  // offsets must keep rising.
  auto tick = [&](const char* scene, std::chrono::seconds at) { proactive_quip_tick(ctx, db(), scene, state, t0 + at); };

  tick("unknown", 3s);
  tick("unknown", 3000s);
  EXPECT_FALSE(state.fired) << "an unknown stretch never fires";
  tick("coding", 3003s);  // the stretch begins
  // 3092 - 3003 = 89 s, one second short; the next tick reaches exactly 90 s, which is enough.
  tick("coding", 3092s);
  EXPECT_FALSE(state.fired);
  EXPECT_EQ(quips(), 0);
  tick("coding", 3093s);
  EXPECT_TRUE(state.fired);
  EXPECT_EQ(quips(), 1);

  // The stretch's attempt is spent even when the gates would pass again.
  sql("DELETE FROM app_meta WHERE key = 'a:proactive_last_at'");
  // With the last quip's time deleted, the 20 minute gap cannot be what refuses here; the spent
  // stretch is. The deletion also lets the quip at 4096 s through, since the pinned clock would
  // otherwise put the last one at zero minutes ago.
  tick("coding", 4000s);
  EXPECT_EQ(quips(), 1);

  tick("gaming", 4003s);  // another scene and back: a new 90 s
  // Coming back starts a new stretch at 4006 s and clears fired; the earlier time spent in coding
  // does not count. 4095 s is 89 s into it and 4096 s is 90 s.
  tick("coding", 4006s);
  EXPECT_FALSE(state.fired);
  tick("coding", 4095s);
  EXPECT_EQ(quips(), 1);
  tick("coding", 4096s);
  EXPECT_EQ(quips(), 2);
  EXPECT_EQ(oc_meta("a", "proactive_count_today"), "2");
}

// The two resting conditions are tried apart: a spent stretch well past 90 s, then an unspent one
// at 89 s. Neither may open the database, as ticks come far more often than attempts.
TEST_F(QuipTick, ARestingTickTouchesNoDatabase) {
  ProactiveSceneState state;
  state.scene = "coding";
  state.began = t0;
  state.fired = true;
  const uint64_t before = open_db_calls();
  proactive_quip_tick(ctx, db(), "coding", state, t0 + 500s);
  state.fired = false;
  proactive_quip_tick(ctx, db(), "coding", state, t0 + 89s);
  EXPECT_EQ(open_db_calls(), before);
}

TEST_F(QuipTick, StoresTheQuipWithItsThreeSettingsAndAnnouncesIt) {
  attempt();
  // Joining the columns compares the row as one string. A NULL in any of them would make the whole
  // result NULL and fail the comparison.
  EXPECT_EQ(column("SELECT user_id || '|' || role || '|' || content || '|' || msg_type || '|' || image_status || "
                   "'|' || used_fallback FROM chat_history"),
            (std::vector<std::string>{"a|assistant|又在写代码啦|text|none|0"}));
  // The time is stored in UTC, whereas quiet_until is compared in local time, which is around noon
  // at this instant.
  EXPECT_EQ(oc_meta("a", "proactive_last_at"), "2026-03-10 04:00:00");
  EXPECT_EQ(oc_meta("a", "proactive_date"), "2026-03-10");
  EXPECT_EQ(oc_meta("a", "proactive_count_today"), "1");

  auto events = shell.events().events();
  // The main window is not showing here, so a toast follows the arrival event. The last argument
  // of the log line below, true, records that toast.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "proactive-message-arrived");
  EXPECT_TRUE(events[0].target.is_all());
  EXPECT_EQ(events[0].payload, (Json{{"oc_id", "a"}}));
  EXPECT_EQ(events[1].name, "toast-show");
  EXPECT_EQ(events[1].payload, (Json{{"text", "又在写代码啦"}, {"oc_name", "小满"}, {"oc_id", "a"}}));
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"I [proactive] " + fmt::format(kQuipDeliveredLine, "coding",
                                                                                      "neutral", true)}));
}

// Each row: what the test changes from a setting that passes, and whether a
// quip is stored then.  The pinned draw is 10 (within both chances) unless a
// row pins another.
TEST_F(QuipTick, GatesInOrder) {
  // count_after is compared only where a row sets it; nullopt means the counter is not looked at.
  struct Case {
    const char* name;
    std::function<void(QuipTick&)> arrange;
    bool stored;
    std::optional<std::string> count_after = std::nullopt;
  };
  // Rows mostly come in pairs on both sides of a limit. The quiet_until times lie half an hour
  // either side of local noon; read as UTC, where it is 04:00, the 11:30 row would still be ahead
  // and would refuse.
  const Case cases[] = {
      {"all pass", [](QuipTick&) {}, true, "1"},
      {"proactive_enabled 0", [](QuipTick& t) { t.put_oc("a", "proactive_enabled", "0"); }, false},
      {"proactive_enabled other", [](QuipTick& t) { t.put_oc("a", "proactive_enabled", "false"); }, true},
      {"quiet_until ahead (local)",
       [](QuipTick& t) { t.put_oc("a", "quiet_until", "2026-03-10 12:30:00"); }, false},
      {"quiet_until passed (local)",
       [](QuipTick& t) { t.put_oc("a", "quiet_until", "2026-03-10 11:30:00"); }, true},
      {"five quips today",
       [](QuipTick& t) {
         // Five quips on the current date is the daily limit; the next row shows that the fifth
         // itself is still allowed.
         t.put_oc("a", "proactive_date", "2026-03-10");
         t.put_oc("a", "proactive_count_today", "5");
       },
       false},
      {"four quips today",
       [](QuipTick& t) {
         t.put_oc("a", "proactive_date", "2026-03-10");
         t.put_oc("a", "proactive_count_today", "4");
       },
       true, "5"},
      {"five quips yesterday",
       [](QuipTick& t) {
         // The count belongs to its date. With yesterday's date the five no longer apply and the
         // stored count restarts at 1.
         t.put_oc("a", "proactive_date", "2026-03-09");
         t.put_oc("a", "proactive_count_today", "5");
       },
       true, "1"},
      {"a count that is no decimal",
       [](QuipTick& t) {
         // The leading space makes the count unreadable, so it is taken as zero and becomes 1.
         // Read as 7 it would be over the limit and refuse.
         t.put_oc("a", "proactive_date", "2026-03-10");
         t.put_oc("a", "proactive_count_today", " 7");
       },
       true, "1"},
      {"neutral, last quip 19 minutes ago",
       [](QuipTick& t) { t.put_oc("a", "proactive_last_at", utc_minutes_ago(19)); }, false},
      {"neutral, last quip 20 minutes ago",
       [](QuipTick& t) { t.put_oc("a", "proactive_last_at", utc_minutes_ago(20)); }, true},
      {"spoiled, last quip 12 minutes ago",
       [](QuipTick& t) {
         // These scores give the spoiled mood, whose gap is at most 12 minutes against 20 for
         // neutral. There is no quip tagged spoiled, so one of the two existing texts must serve
         // it.
         t.set_scores("a", 72, 55, 88);
         t.put_oc("a", "proactive_last_at", utc_minutes_ago(12));
       },
       true},
      {"spoiled in cooldown, last quip 12 minutes ago",
       [](QuipTick& t) {
         t.set_scores("a", 72, 55, 88);
         // A cooldown takes the shorter gap away again: the same 12 minutes are now too few.
         t.put_oc("a", "proactive_cooldown", "2");
         t.put_oc("a", "proactive_last_at", utc_minutes_ago(12));
       },
       false},
      {"last quip unparseable", [](QuipTick& t) { t.put_oc("a", "proactive_last_at", "2026-03-10T04:00:00"); }, true},
      {"neutral, draw 60", [](QuipTick& t) { t.pin(60); }, false},
      {"spoiled, draw 60",
       [](QuipTick& t) {
         // A draw of 60 fails for neutral but passes for spoiled, and 90 fails for spoiled too, so
         // the chance depends on the mood.
         t.set_scores("a", 72, 55, 88);
         t.pin(60);
       },
       true},
      {"stored mood clingy, neutral scores, draw 60",
       [](QuipTick& t) {
         // The mood that sets the chance comes from the scores. If the stored label "clingy"
         // counted, this row would not have to match the neutral one above.
         t.set_scores("a", 50, 45, 40, "clingy");
         t.pin(60);
       },
       false},
      {"spoiled, draw 90",
       [](QuipTick& t) {
         t.set_scores("a", 72, 55, 88);
         t.pin(90);
       },
       false},
      {"sleeping slot",
       [](QuipTick& t) {
         // The activity is a nap, which counts as sleep. The awake row contains the same character
         // in "not sleeping", so a plain search for it would wrongly refuse there.
         t.sql(R"(UPDATE oc_personas SET daily_schedule = '{"08:00":{"location":"家","activity":"午睡"}}')");
       },
       false},
      {"awake slot",
       [](QuipTick& t) {
         t.sql(R"(UPDATE oc_personas SET daily_schedule = '{"08:00":{"location":"家","activity":"不睡觉"}}')");
       },
       true},
      {"schedule that does not read", [](QuipTick& t) { t.sql("UPDATE oc_personas SET daily_schedule = 'x'"); }, true},
      {"unread assistant row",
       [](QuipTick& t) {
         // Row ids start above 0, so with this marker the inserted assistant message is unread.
         t.put_oc("a", "last_read_message_id", "0");
         t.sql("INSERT INTO chat_history (user_id, role, content) VALUES ('a', 'assistant', '在吗')");
       },
       false},
      {"read assistant row",
       [](QuipTick& t) {
         // The marker is taken from MAX(id) because ids depend on earlier rows. The plus sign
         // checks that a signed number is accepted.
         t.sql("INSERT INTO chat_history (user_id, role, content) VALUES ('a', 'assistant', '在吗');"
               "INSERT INTO app_meta (key, value) SELECT 'a:last_read_message_id', '+' || MAX(id) FROM chat_history");
       },
       true, "1"},
      {"no read marker",
       [](QuipTick& t) { t.sql("INSERT INTO chat_history (user_id, role, content) VALUES ('a', 'assistant', '在吗')"); },
       true},
      {"odd read marker",
       [](QuipTick& t) {
         t.put_oc("a", "last_read_message_id", "1.0");
         t.sql("INSERT INTO chat_history (user_id, role, content) VALUES ('a', 'assistant', '在吗')");
       },
       true},
      {"pending batch",
       [](QuipTick& t) { t.sql("INSERT INTO message_queue (user_id, scheduled_at, status) VALUES ('a', datetime('now'), 'pending')"); },
       false},
      {"settling batch",
       [](QuipTick& t) { t.sql("INSERT INTO message_queue (user_id, scheduled_at, status) VALUES ('a', datetime('now'), 'settling')"); },
       false},
      {"settled batch",
       [](QuipTick& t) { t.sql("INSERT INTO message_queue (user_id, scheduled_at, status) VALUES ('a', datetime('now'), 'settled')"); },
       true},
      {"crisis flag", [](QuipTick& t) { t.put_oc("a", "crisis_semantic_flag", "1"); }, false},
      {"empty crisis flag", [](QuipTick& t) { t.put_oc("a", "crisis_semantic_flag", ""); }, true},
      {"no quip for the mood",
       [](QuipTick& t) { t.set_scores("a", 15, 15, 55); },  // sad
       false},
  };
  size_t stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous row left behind. quip_history has to go as well, since the same
    // text is not shown twice within an hour, and without emotion_state the mood is neutral again.
    sql("DELETE FROM chat_history; DELETE FROM message_queue; DELETE FROM emotion_state; DELETE FROM quip_history; "
        "DELETE FROM app_meta WHERE key LIKE 'a:%'");
    sql(R"(UPDATE oc_personas SET daily_schedule = '{}')");
    pin(10);
    shell.events().clear();
    // Must follow the reset and pin(10), which would otherwise overwrite what the row arranges.
    c.arrange(*this);
    // Taken after arrange, because some rows insert chat messages of their own.
    const int64_t rows_before = quips();
    attempt();
    EXPECT_EQ(quips() - rows_before, c.stored ? 1 : 0);
    EXPECT_EQ(shell.events().events_named("proactive-message-arrived").size(), c.stored ? 1u : 0u);
    if (c.count_after) {
      EXPECT_EQ(oc_meta("a", "proactive_count_today"), c.count_after);
    }
    stored += c.stored ? 1 : 0;
  }
  // The log is not cleared between rows, so its total must equal the number of stored quips; a
  // refusal by a gate leaves no line.
  EXPECT_EQ(logs.lines().size(), stored) << "one progress line per stored quip, nothing else";
}

TEST_F(QuipTick, TheDrawPicksAmongTheOcsThatTakeProactiveMessages) {
  add_oc("b", "阿布", "{}", "2026-01-02 00:00:00");
  add_oc("c", "小茜", "{}", "2026-01-03 00:00:00");
  add_oc("d", "丁丁", "{}", "2026-01-04 00:00:00");
  for (const char* oc : {"b", "c", "d"}) add_quips(oc, "coding", "neutral", {"在忙吗"});
  put_oc("c", "proactive_enabled", "0");
  // OC c is dropped before the index is taken. Were it still a candidate, 4 % 4 = 0 would pick a
  // instead of b.
  pin(4);  // candidates a, b, d: index 4 % 3 = 1
  attempt();
  EXPECT_EQ(column("SELECT user_id FROM chat_history"), (std::vector<std::string>{"b"}));

  for (const char* oc : {"a", "b", "d"}) put_oc(oc, "proactive_enabled", "0");
  attempt();
  EXPECT_EQ(quips(), 1);
  // The single line is the one from the first attempt.
  EXPECT_EQ(logs.lines().size(), 1u) << "no candidate: silent";
}

TEST_F(QuipTick, RowAndSettingsAreStoredTogetherOrNotAtAll) {
  // The trigger refuses just the counter, so the message row and the other two settings can be
  // absent only if the whole transaction was rolled back.
  sql("CREATE TRIGGER no_count BEFORE INSERT ON app_meta WHEN NEW.key = 'a:proactive_count_today' "
      "BEGIN SELECT RAISE(ABORT, 'count refused'); END;");
  attempt();
  EXPECT_EQ(quips(), 0);
  EXPECT_EQ(oc_meta("a", "proactive_last_at"), std::nullopt);
  EXPECT_EQ(oc_meta("a", "proactive_date"), std::nullopt);
  // Announcing comes after a successful store; otherwise the interface would be told of a message
  // that does not exist.
  EXPECT_TRUE(shell.events().events().empty());
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"E [proactive] " + fmt::format(kQuipFailedLine, "count refused")}));
}

TEST_F(QuipTick, FailuresThatEndTheAttemptAreLogged) {
  sql("ALTER TABLE message_queue RENAME TO message_queue_gone");
  attempt();
  // The queue table is restored first, so that the second failure can come only from the missing
  // registry.
  sql("ALTER TABLE message_queue_gone RENAME TO message_queue; ALTER TABLE oc_registry RENAME TO registry_gone");
  attempt();
  auto lines = log_texts();
  ASSERT_EQ(lines.size(), 2u);
  // Compares the start of the line, since the missing table's name follows and differs between the
  // two.
  for (const auto& line : lines) EXPECT_TRUE(line.starts_with("E [proactive] " + fmt::format(kQuipFailedLine, "no such table: ")));
  EXPECT_EQ(quips(), 0);
}

TEST(MainWindowShowing, VisibleAndNotMinimisedOnly) {
  struct Case {
    const char* name;
    std::function<void(HeadlessShell&)> arrange;
    bool showing;
  };
  const Case cases[] = {
      {"shown", [](HeadlessShell& s) { (void)s.show("main"); }, true},
      {"hidden", [](HeadlessShell& s) { (void)s.hide("main"); }, false},
      {"minimised",
       [](HeadlessShell& s) {
         (void)s.show("main");
         (void)s.user_minimize("main");
       },
       false},
      {"visibility query fails",
       [](HeadlessShell& s) {
         (void)s.show("main");
         // A failed visibility query counts as not showing, even though the window was shown.
         s.fail_operation("is_visible");
       },
       false},
      {"minimised query fails after visible",
       [](HeadlessShell& s) {
         (void)s.show("main");
         (void)s.user_minimize("main");
         // The window really is minimised, so the expected true can come only from the failed
         // query being taken as "not minimised".
         s.fail_operation("is_minimized");
       },
       true},
  };
  for (const Case& c : cases) {
    // A shell per row keeps window state and injected failures from reaching the next one.
    HeadlessShell shell;
    c.arrange(shell);
    EXPECT_EQ(main_window_showing(shell), c.showing) << c.name;
  }
  // An empty configuration defines no main window, which counts as not showing.
  HeadlessShell without_main(AppConfig{});
  EXPECT_FALSE(main_window_showing(without_main));
}

TEST_F(QuipTick, NoToastWhileTheMainWindowShows) {
  shell.show("main");
  attempt();
  EXPECT_EQ(quips(), 1);
  // A visible window suppresses the toast only; the quip is stored and the arrival event is still
  // sent.
  EXPECT_EQ(shell.events().events_named("proactive-message-arrived").size(), 1u);
  EXPECT_TRUE(shell.events().events_named("toast-show").empty());
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"I [proactive] " + fmt::format(kQuipDeliveredLine, "coding",
                                                                                      "neutral", false)}));
}

TEST_F(QuipTick, UnreadFollowsASignedDecimalMarker) {
  // The rows get ids 1 and 2. With marker "1" nothing is unread for a, although id 2 is higher,
  // because that row belongs to b.
  sql("INSERT INTO chat_history (user_id, role, content) VALUES ('a', 'assistant', '一'), ('b', 'assistant', '二')");
  const std::pair<std::optional<const char*>, bool> cases[] = {
      {std::nullopt, false}, {"0", true}, {"1", false}, {"-5", true}, {"+0", true}, {" 0", false}, {"x", false}, {"", false},
  };
  for (const auto& [marker, unread] : cases) {
    // Removes the previous marker, so the first case really has none. Markers that are not plain
    // signed decimals, such as " 0", behave like a missing one: nothing unread.
    sql("DELETE FROM app_meta WHERE key = 'a:last_read_message_id'");
    if (marker) put_oc("a", "last_read_message_id", *marker);
    auto r = has_unread_messages(db(), "a");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, unread) << marker.value_or("<none>");
  }
  sql("ALTER TABLE chat_history RENAME TO gone");
  // A readable marker makes the lookup need the chat table. Its absence must come back as an
  // error, not as "nothing unread".
  put_oc("a", "last_read_message_id", "0");
  EXPECT_FALSE(has_unread_messages(db(), "a").has_value());
}

}  // namespace
}  // namespace mirelo::test
