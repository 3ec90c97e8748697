/*
 * Checks what the application does on window, tray and second-instance events, using a headless
 * shell that records operations instead of opening windows. A close request or tray click goes
 * through the installed handler, which may write a close time to the database and then tells the
 * shell what to do. The tests read both ends: window state or the operation log, and the stored
 * key of the active OC. Time zone and clock are fixed, so stored times can be compared as text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "app/handlers.h"
#include "app/tray.h"
#include "base/time.h"
#include "db/meta.h"
#include "dispatch_fixture.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// The base class registers the states on ctx_ first, then tz_ and clock_ are set, and the window
// events are installed last, so no handler runs on the real clock.
class HandlersTest : public DispatchTest {
 protected:
  HandlersTest() : tz_("UTC") { install_window_events(ctx_); }

  // Returns nullopt when no close time was ever stored for this OC, which the tests use to show
  // that nothing was written.
  std::optional<std::string> close_time(std::string_view oc) {
    return get_meta(db_.path(), oc_meta_key(oc, "last_close_time")).value();
  }

  ScopedTimeZone tz_;
  ScopedClock clock_{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + 21h + 7min + 45s};
};

TEST_F(HandlersTest, ClosingTheMainWindowStoresTheCloseTimeAndHides) {
  ASSERT_TRUE(shell_.show("main"));
  // kPrevent keeps the window in existence: it is hidden but can still be looked up on the next
  // line.
  EXPECT_EQ(shell_.request_close("main").value(), CloseAction::kPrevent);
  EXPECT_FALSE(shell_.window("main")->visible);
  EXPECT_EQ(close_time("default"), "2025-03-01 21:07:45");

  // A second close a minute later, after switching OC, writes only the new OC's key.
  ASSERT_TRUE(set_meta(db_.path(), "active_oc_id", "oc-b"));
  // One minute on from 21:07:45 gives 21:08:45 for oc-b, while the key of the earlier OC keeps its
  // old time.
  clock_.advance(1min);
  EXPECT_EQ(shell_.request_close("main").value(), CloseAction::kPrevent);
  EXPECT_EQ(close_time("oc-b"), "2025-03-01 21:08:45");
  EXPECT_EQ(close_time("default"), "2025-03-01 21:07:45");
}

TEST_F(HandlersTest, RecordCloseTimeWritesTheSameKey) {
  EXPECT_EQ(outcome("record_close_time", Json::object(), "toast"), "ok null");
  EXPECT_EQ(close_time("default"), "2025-03-01 21:07:45");
}

TEST_F(HandlersTest, CloseBeforeTheDatabaseIsRegisteredOnlyHides) {
  HeadlessShell shell;
  // No database state is registered on this context, so the handler has nowhere to write but must
  // still hide the window.
  AppContext early(shell, runtime_);
  install_window_events(early);
  EXPECT_EQ(shell.request_close("main").value(), CloseAction::kPrevent);
  EXPECT_FALSE(shell.window("main")->visible);
  EXPECT_EQ(close_time("default"), std::nullopt);
}

TEST_F(HandlersTest, ToastWindowClosesNormally) {
  EXPECT_EQ(shell_.request_close("toast").value(), CloseAction::kClose);
  EXPECT_FALSE(shell_.has_window("toast"));
  EXPECT_EQ(close_time("default"), std::nullopt);
}

TEST_F(HandlersTest, TraySettingsShowsMainAndEmitsToAllWindows) {
  ASSERT_TRUE(setup_tray(shell_, [this]() -> std::optional<std::filesystem::path> { return db_.path(); }));
  ASSERT_TRUE(shell_.hide("main"));
  shell_.clear_ops();
  ASSERT_TRUE(shell_.click_tray_item("settings"));
  EXPECT_TRUE(shell_.window("main")->visible);
  auto events = shell_.events().events_named("tray-open-settings");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_TRUE(events[0].target.is_all());
}

TEST_F(HandlersTest, TrayQuitStoresTheCloseTimeThenExitsWithZero) {
  ASSERT_TRUE(setup_tray(shell_, [this]() -> std::optional<std::filesystem::path> { return db_.path(); }));
  ASSERT_TRUE(shell_.click_tray_item("quit"));
  EXPECT_EQ(shell_.exit_code(), 0);
  EXPECT_EQ(close_time("default"), "2025-03-01 21:07:45");
}

TEST_F(HandlersTest, SecondInstanceShowsRestoresAndFocusesMain) {
  ASSERT_TRUE(shell_.hide("main"));
  // Hidden and minimized together, so that show alone would not bring the window back.
  ASSERT_TRUE(shell_.user_minimize("main"));
  shell_.clear_ops();
  on_second_instance(shell_);
  EXPECT_THAT(shell_.ops(), ElementsAre("show main", "unminimize main", "set_focus main"));
  auto main = shell_.window("main");
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
}

TEST_F(HandlersTest, SecondInstanceGoesOnPastAFailingStep) {
  // The failed operation leaves no entry in the log, and the two steps after it must still run.
  shell_.fail_operation("show");
  shell_.clear_ops();
  on_second_instance(shell_);
  EXPECT_THAT(shell_.ops(), ElementsAre("unminimize main", "set_focus main"));
}

TEST_F(HandlersTest, SecondInstanceWithoutMainDoesNothing) {
  ASSERT_EQ(shell_.request_close("toast").value(), CloseAction::kClose);
  HeadlessShell shell;
  // Without a handler nothing prevents the close, so the main window is really gone before the
  // second instance arrives.
  shell.set_window_event_handler(nullptr);
  ASSERT_EQ(shell.request_close("main").value(), CloseAction::kClose);
  shell.clear_ops();
  on_second_instance(shell);
  EXPECT_TRUE(shell.ops().empty());
}

}  // namespace
}  // namespace mirelo::test
