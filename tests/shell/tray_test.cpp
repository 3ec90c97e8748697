/*
 * Checks what the tray does when its entries or its icon are clicked. The fixture sets up the tray
 * on an in-memory shell, and a click there runs the tray's own code, whose effects are read from
 * the shell's log, its events and the database. Some tests call the menu function directly
 * instead, to pass ids that the shell would refuse or to do without a tray. Quitting has a fixed
 * order: the close time is stored first, then the exit is requested.
 */
#include "app/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/meta.h"
#include "platform/headless_shell.h"
#include "support/test_db.h"
#include "support/time_env.h"

namespace mirelo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The shell is declared last and so destroyed first, before the path that its tray callback reads
// through this fixture.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback looks up the path when it is called, so a test can still clear db_path_ after
    // setup.
    ASSERT_TRUE(setup_tray(shell_, [this] { return db_path_; }).has_value());
    // Drops the create_tray line, leaving only what a test causes itself.
    shell_.clear_ops();
  }
  std::optional<std::string> meta(std::string_view key) {
    // Two levels of absence: a failed read fails the test and is then treated as no value, while a
    // missing key simply gives nullopt.
    auto v = get_meta(db_.path(), key);
    EXPECT_TRUE(v.has_value()) << v.error();
    return v.value_or(std::nullopt);
  }

  test::ScopedTimeZone zone_{"UTC0"};
  // With the clock fixed and the zone at UTC, the stored close time can be compared as exact text.
  test::ScopedClock clock_{*parse_utc("2025-03-01 21:07:45", kDateTimeFmt)};
  test::TestDb db_;
  std::optional<std::filesystem::path> db_path_ = db_.path();
  HeadlessShell shell_;
};

TEST_F(TrayTest, MenuEntriesAndTooltip) {
  auto items = shell_.tray_items();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].id, "show");
  EXPECT_EQ(items[0].label, "显示窗口");
  EXPECT_EQ(items[1].id, "settings");
  EXPECT_EQ(items[1].label, "设置");
  EXPECT_EQ(items[2].id, "");  // separator
  EXPECT_EQ(items[3].id, "quit");
  EXPECT_EQ(items[3].label, "退出");
  EXPECT_EQ(shell_.tray_tooltip(), "岚舟 Mirelo");
}

TEST_F(TrayTest, SetupFailsWithTheShellsError) {
  HeadlessShell other;
  other.fail_operation("create_tray");
  EXPECT_EQ(setup_tray(other, nullptr).error(), "窗口操作失败: create_tray");
  // One tray per process: a second one is refused.
  EXPECT_FALSE(setup_tray(shell_, nullptr).has_value());
}

TEST_F(TrayTest, ShowBringsTheHiddenMainWindowForward) {
  ASSERT_TRUE(shell_.hide("main"));
  // Gives the focus to toast, so main can only have it afterwards because of the click.
  ASSERT_TRUE(shell_.set_focus("toast"));
  shell_.clear_ops();
  ASSERT_TRUE(shell_.click_tray_item("show"));
  auto main = shell_.window("main");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_THAT(shell_.ops(), ElementsAre("show main", "set_focus main"));
  EXPECT_THAT(shell_.events().events(), IsEmpty());
}

TEST_F(TrayTest, SettingsShowsFocusesAndEmits) {
  ASSERT_TRUE(shell_.hide("main"));
  shell_.clear_ops();
  ASSERT_TRUE(shell_.click_tray_item("settings"));
  EXPECT_THAT(shell_.ops(), ElementsAre("show main", "set_focus main"));
  auto events = shell_.events().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "tray-open-settings");
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_TRUE(events[0].target.is_all());
}

TEST_F(TrayTest, SettingsEmitsEvenWithoutAMainWindow) {
  ASSERT_TRUE(shell_.request_close("main"));  // no handler: the window goes away
  shell_.clear_ops();
  ASSERT_TRUE(shell_.click_tray_item("settings"));
  // With the window gone, showing and focusing leave no trace, yet the settings event is still
  // sent.
  EXPECT_THAT(shell_.ops(), IsEmpty());
  EXPECT_EQ(shell_.events().events_named("tray-open-settings").size(), 1u);
  ASSERT_TRUE(shell_.click_tray_item("show"));
  EXPECT_THAT(shell_.ops(), IsEmpty());
}

TEST_F(TrayTest, AFailedShowStillFocuses) {
  shell_.fail_operation("show");
  ASSERT_TRUE(shell_.click_tray_item("settings"));
  // The failed show adds no line, and neither the focus nor the event depends on it.
  EXPECT_THAT(shell_.ops(), ElementsAre("set_focus main"));
  EXPECT_EQ(shell_.events().events_named("tray-open-settings").size(), 1u);
}

TEST_F(TrayTest, QuitStoresTheCloseTimeThenExitsZero) {
  // The active id becomes the prefix of the stored key, giving "oc-a:last_close_time".
  ASSERT_TRUE(set_meta(db_.path(), kActiveOcIdKey, "oc-a"));
  std::optional<std::string> stored_at_exit;
  // Reads the database at the moment of the exit request; a read after the click could not prove
  // the order.
  shell_.set_exit_callback([&](int) { stored_at_exit = meta("oc-a:last_close_time"); });
  ASSERT_TRUE(shell_.click_tray_item("quit"));
  EXPECT_EQ(shell_.exit_code(), 0);
  EXPECT_THAT(shell_.ops(), ElementsAre("exit 0"));
  EXPECT_EQ(stored_at_exit, "2025-03-01 21:07:45");  // written before the exit
}

TEST_F(TrayTest, QuitExitsWithoutOrWithABrokenDatabase) {
  db_path_.reset();
  ASSERT_TRUE(shell_.click_tray_item("quit"));
  EXPECT_EQ(shell_.exit_code(), 0);
  EXPECT_EQ(meta("default:last_close_time"), std::nullopt);

  HeadlessShell other;
  // The "missing" folder does not exist, so the time cannot be stored there, but the exit still
  // happens with code 0.
  std::filesystem::path broken = db_.dir() / "missing" / "mirelo.db";
  on_tray_menu(other, &broken, "quit");
  EXPECT_EQ(other.exit_code(), 0);
}

TEST_F(TrayTest, UnknownIdsDoNothing) {
  // Near misses in case, spacing and wording. They go straight to the menu function because the
  // shell refuses to click ids that are not listed.
  for (const char* id : {"", "Show", "QUIT", "settings ", "exit", "separator"})
    on_tray_menu(shell_, &db_.path(), id);
  EXPECT_THAT(shell_.ops(), IsEmpty());
  EXPECT_THAT(shell_.events().events(), IsEmpty());
  EXPECT_EQ(shell_.exit_code(), std::nullopt);
  EXPECT_EQ(meta("default:last_close_time"), std::nullopt);
}

TEST_F(TrayTest, LeftClickShowsButDoesNotRestoreAMinimizedWindow) {
  ASSERT_TRUE(shell_.user_minimize("main"));
  ASSERT_TRUE(shell_.click_tray_icon());
  auto main = shell_.window("main");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_TRUE(main->minimized);
  // The log has no unminimize line, which is why the window stays minimized while being visible
  // and focused.
  EXPECT_THAT(shell_.ops(), ElementsAre("show main", "set_focus main"));
}

}  // namespace
}  // namespace mirelo
