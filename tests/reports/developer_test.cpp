// Developer mode: the switch, its gate, and the two debug commands.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "app/config.h"
#include "app/dispatch_fixture.h"
#include "app/network.h"
#include "app/setup.h"
#include "app/window_guard.h"
#include "commands/developer/developer.h"
#include "db/meta.h"
#include "migrations/runner.h"
#include "support/log_capture.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace mirelo::test {
namespace {

#include "commands/developer/developer_texts.inc"

// Drives the developer switch and the debug commands through the dispatcher against a migrated
// database and a headless shell. Tests set a scene, fill the quip pool, unlock developer mode and
// then look at three places: the answer, the stored rows and the events the shell recorded. The
// switch lives both in app_meta and as a flag in the context, and the tests check that the two
// agree after success, refusal and failure. A second fixture goes through application start, where
// the stored value sets the flag.
class DeveloperTest : public MigratedDb, public Dispatching {
 protected:
  // The migrated database comes with the seed quips of "default"; each test
  // brings its own.
  DeveloperTest() : Dispatching(db()) { sql("DELETE FROM quip_pool"); }

  void set_scene(const std::string& tag) {
    // The scene is not an argument of the trigger command; it is taken from this shared watcher
    // state, which is guarded by its mutex.
    auto watcher = ctx_.states.watcher();
    std::lock_guard lock(watcher->mutex);
    watcher->scene.scene_tag = tag;
  }

  void add_quips(const std::string& scene, const std::string& mood, std::initializer_list<const char*> texts) {
    // Stores one row per text. The values are placed in the SQL as they are, so they must not
    // contain a single quote.
    for (const char* t : texts) {
      sql(fmt::format("INSERT INTO quip_pool (user_id, scene_tag, mood, content) VALUES ('default', '{}', '{}', '{}')",
                      scene, mood, t));
    }
  }

  // Returns the answer as text; tests that need developer mode first assert that it is "ok null".
  std::string unlock() { return outcome("set_dev_unlocked", Json{{"enable", true}}); }
};

TEST_F(DeveloperTest, OnlyTheMainWindowSwitchesDeveloperMode) {
  // The expected text is taken from the guard itself, so the test does not depend on its wording.
  const std::string refusal = require_main_window("pet").error();
  EXPECT_EQ(error_text("set_dev_unlocked", Json{{"enable", true}}, "pet"), refusal);
  // Reading the switch is allowed from any window tried here; only changing it is refused.
  EXPECT_EQ(outcome("get_dev_unlocked", Json::object(), "pet"), "ok false");
  // No row at all: a refused call writes nothing, whereas switching off later leaves a row with an
  // empty value.
  EXPECT_EQ(text("SELECT value FROM app_meta WHERE key = 'dev_unlocked'"), std::nullopt);

  EXPECT_EQ(unlock(), "ok null");
  EXPECT_EQ(text("SELECT value FROM app_meta WHERE key = 'dev_unlocked'"), "1");
  EXPECT_EQ(outcome("get_dev_unlocked"), "ok true");
  EXPECT_EQ(error_text("set_dev_unlocked", Json{{"enable", false}}, "toast"), require_main_window("toast").error());
  EXPECT_EQ(outcome("get_dev_unlocked"), "ok true");

  EXPECT_EQ(outcome("set_dev_unlocked", Json{{"enable", false}}), "ok null");
  // Off is stored as an empty string in the existing row, which is not deleted.
  EXPECT_EQ(text("SELECT value FROM app_meta WHERE key = 'dev_unlocked'"), "");
  EXPECT_EQ(outcome("get_dev_unlocked"), "ok false");
}

TEST_F(DeveloperTest, TheBodyRechecksTheCallerItself) {
  // Called directly, past the dispatcher, so this refusal comes from the function's own check.
  EXPECT_EQ(set_dev_unlocked(ctx_, "pet", db(), true).error(), require_main_window("pet").error());
  EXPECT_FALSE(ctx_.developer_mode.load());
  EXPECT_EQ(text("SELECT value FROM app_meta WHERE key = 'dev_unlocked'"), std::nullopt);
}

TEST_F(DeveloperTest, AFailedStoreLeavesTheFlag) {
  // The trigger makes every insert of this key fail, which stands for a database that cannot store
  // the switch.
  sql("CREATE TRIGGER no_dev BEFORE INSERT ON app_meta WHEN NEW.key = 'dev_unlocked' "
      "BEGIN SELECT RAISE(ABORT, 'dev store refused'); END;");
  EXPECT_EQ(error_text("set_dev_unlocked", Json{{"enable", true}}), "dev store refused");
  // The flag in memory may change only once the store has succeeded; otherwise developer mode
  // would be on now and gone after a restart.
  EXPECT_EQ(outcome("get_dev_unlocked"), "ok false");
}

TEST_F(DeveloperTest, DebugCommandsAreGatedWhileLocked) {
  // With a fitting quip and scene in place the trigger would otherwise work, so the lock alone
  // explains the refusal.
  add_quips("coding", "neutral", {"写代码呢"});
  set_scene("coding");
  EXPECT_EQ(error_text("debug_add_hidden_event", Json{{"text", "x"}}), kDeveloperOnlyText);
  EXPECT_EQ(error_text("debug_trigger_proactive"), kDeveloperOnlyText);
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_graph"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM quip_history"), 0);
  EXPECT_TRUE(shell_.events().events().empty());
}

TEST_F(DeveloperTest, AHiddenEventIsPlantedForTheActiveOc) {
  ASSERT_EQ(unlock(), "ok null");
  sql("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', 'oc-7')");
  // The text is kept with its spaces, and an empty text is accepted too, unlike names or feedback,
  // which are trimmed.
  EXPECT_EQ(outcome("debug_add_hidden_event", Json{{"text", " 昨晚偷偷哭过 "}}), "ok null");
  EXPECT_EQ(outcome("debug_add_hidden_event", Json{{"text", ""}}), "ok null");
  // Each IS NULL test yields 1, so the 111 at the end of a row means that all three optional
  // columns were left NULL.
  EXPECT_EQ(text("SELECT group_concat(user_id || '|' || event_text || '|' || status || '|' || visibility || '|' || "
                 "(parent_event_id IS NULL) || (npc_involved IS NULL) || (event_type IS NULL), ';') "
                 "FROM (SELECT * FROM event_graph ORDER BY id)"),
            "oc-7| 昨晚偷偷哭过 |open|hidden|111;oc-7||open|hidden|111");
  EXPECT_EQ(error_text("debug_add_hidden_event", Json{{"text", 3}}).empty(), false);
}

TEST_F(DeveloperTest, TriggerStoresTheQuipAndAnnouncesIt) {
  ASSERT_EQ(unlock(), "ok null");
  sql("INSERT INTO oc_personas (user_id, oc_name, core_personality) VALUES ('default', '小满', '')");
  add_quips("coding", "neutral", {"又在写代码呀"});
  add_quips("gaming", "happy", {"带我一起玩"});
  // With no emotion stored the mood is neutral, and only "coding" has a neutral quip. The unknown
  // scene is therefore replaced by "coding", and the gaming quip cannot be picked.
  set_scene("unknown");

  EXPECT_EQ(outcome("debug_trigger_proactive"), R"(ok "又在写代码呀")")
      << "no emotion state: the neutral quips, in a scene that has them";
  EXPECT_EQ(text("SELECT role || '|' || content || '|' || msg_type || '|' || image_status || '|' || used_fallback "
                 "FROM chat_history"),
            "assistant|又在写代码呀|text|none|0");
  // The history holds the scene the quip came from, not the "unknown" that was set.
  EXPECT_EQ(text("SELECT scene_tag FROM quip_history"), "coding");

  auto events = shell_.events().events();
  // The order matters: every window first hears that a message was stored, then the toast window
  // alone gets the text to show.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "proactive-message-arrived");
  EXPECT_TRUE(events[0].target.is_all());
  EXPECT_EQ(events[0].payload, (Json{{"oc_id", "default"}}));
  EXPECT_EQ(events[1].name, "toast-show");
  EXPECT_EQ(events[1].target.label, "toast");
  EXPECT_EQ(events[1].payload, (Json{{"text", "又在写代码呀"}, {"oc_name", "小满"}, {"oc_id", "default"}}));
  auto toast = shell_.outer_position("toast");
  ASSERT_TRUE(toast);
  // Works out at x 1528 and y 964.
  EXPECT_EQ(*toast, (LogicalPoint{1920 - 392, 1040 - 76}));
  EXPECT_EQ(shell_.is_visible("toast"), true);
}

TEST_F(DeveloperTest, TriggerRefusalsNameSceneAndMood) {
  ASSERT_EQ(unlock(), "ok null");
  add_quips("gaming", "happy", {"带我一起玩"});
  set_scene("unknown");
  // The pool has only a happy quip, so no scene can replace the unknown one, and the text names
  // just the mood.
  EXPECT_EQ(error_text("debug_trigger_proactive"), fmt::format(kEmptyPoolText, "neutral"));

  // Three quips leave one unused after two triggers, so the third refusal comes from the limit and
  // not from an empty pool.
  add_quips("coding", "neutral", {"一", "二", "三"});
  set_scene("coding");
  EXPECT_TRUE(outcome("debug_trigger_proactive").starts_with("ok "));
  EXPECT_TRUE(outcome("debug_trigger_proactive").starts_with("ok "));
  EXPECT_EQ(error_text("debug_trigger_proactive"), fmt::format(kNoQuipText, "coding", "neutral"))
      << "two quips of the scene in ten minutes";
  // A known scene without quips is refused as it is; only "unknown" is replaced by another scene.
  set_scene("late_night");
  EXPECT_EQ(error_text("debug_trigger_proactive"), fmt::format(kNoQuipText, "late_night", "neutral"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history"), 2);
}

TEST_F(DeveloperTest, WithoutAToastWindowTheMessageStaysStored) {
  ASSERT_EQ(unlock(), "ok null");
  // This shell comes from an empty configuration and so has no toast window. debug_fire_quip is
  // called directly because the dispatcher would use the fixture's own shell.
  HeadlessShell bare(AppConfig{});
  add_quips("coding", "neutral", {"在吗"});
  LogCapture logs;
  auto fired = debug_fire_quip(bare, db(), "coding");
  ASSERT_TRUE(fired) << fired.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history"), 1);
  bool logged = false;
  // One error line with this prefix is enough; its exact wording and position do not matter.
  for (const auto& l : logs.lines()) logged = logged || (l.is_error && l.text.starts_with("[proactive] "));
  EXPECT_TRUE(logged);
  EXPECT_EQ(bare.events().events_named("toast-show").size(), 0u);
}

// The stored switch is read once at start: exactly "1" turns developer mode on.
class DeveloperStart : public ::testing::Test {
 protected:
  // Must stay the first member: members are built in the order they are declared, and both
  // overrides below take their paths from it.
  TempDir root_;
  EnvOverride data_home_{"XDG_DATA_HOME", (root_ / "data").string()};
  EnvOverride config_home_{"XDG_CONFIG_HOME", (root_ / "config").string()};
};

TEST_F(DeveloperStart, OnlyTheTextOneTurnsItOn) {
  const auto db = root_ / "data" / "com.mirelo.desktop" / "mirelo.db";
  std::filesystem::create_directories(db.parent_path());
  make_db_at(db, kTargetVersion);
  // The value is compared as text, neither trimmed nor read as a number, so "01" and " 1" both
  // leave the mode off.
  for (auto [stored, on] : std::initializer_list<std::pair<const char*, bool>>{
           {"1", true}, {"01", false}, {" 1", false}, {"true", false}, {"", false}}) {
    ASSERT_TRUE(set_meta(db, "dev_unlocked", stored));
    // A new shell, runtime and context for each value, so no flag carries over from the round
    // before.
    HeadlessShell shell;
    Runtime runtime;
    {
      AppContext ctx(shell, runtime);
      ASSERT_TRUE(setup_app(ctx));
      EXPECT_EQ(ctx.developer_mode.load(), on) << "dev_unlocked = \"" << stored << "\"";
      // Shut down while the context still exists, so that no task is left running against one that
      // has been destroyed.
      runtime.shutdown();
    }
  }
  // The network flag is global to the process and would otherwise keep its value for the tests
  // that follow.
  network_enabled.store(false);
}

}  // namespace
}  // namespace mirelo::test
