/*
 * Runs whole switches between phone and desktop mode on a headless shell and a scratch database,
 * then checks the final rectangle, the saved sizes and mode, and the order of window operations. A
 * successful switch saves the size being left, lifts the size limits, animates in 12 steps, places
 * the window exactly, applies the new mode's limits and stores the mode. The failure cases break
 * single shell operations to show which ones stop the switch and what has been stored by then.
 */
#include "app/window_mode_switch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/window_mode.h"
#include "db/meta.h"
#include "platform/headless_shell.h"
#include "support/log_capture.h"
#include "support/test_db.h"

namespace mirelo {
namespace {

using ::testing::ElementsAre;

class WindowModeSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Main starts at (100, 100) and measures 480 x 800, so its centre is (340, 500); the expected
    // positions build on that. Clearing the record afterwards keeps this move out of the operation
    // lists.
    ASSERT_TRUE(shell_.set_position("main", {100, 100}));
    shell_.clear_ops();
  }

  std::expected<void, std::string> to(std::string_view mode) {
    // The counter restarts with each switch, so it covers the latest call alone. The callback
    // counts instead of sleeping, which keeps the animation instant.
    pauses_ = 0;
    return switch_window_mode(shell_, db_.path(), mode, [this] { ++pauses_; });
  }
  // A database error reads as unset here.
  std::optional<std::string> meta(std::string_view key) { return get_meta(db_.path(), key).value_or(std::nullopt); }
  LogicalRect main_rect() {
    auto w = shell_.window("main");
    return {w->position.x, w->position.y, w->size.width, w->size.height};
  }
  std::vector<std::string> ops_starting(std::string_view prefix) {
    std::vector<std::string> out;
    for (auto& op : shell_.ops())
      if (op.starts_with(prefix)) out.push_back(op);
    return out;
  }
  // The operations after the animation steps.
  std::vector<std::string> ops_after_animation() {
    auto ops = shell_.ops();
    auto last_step = std::find_if(ops.rbegin(), ops.rend(), [](const std::string& op) { return op.ends_with(" step"); });
    // The base of a reverse iterator is the element after the one found, so the copy starts right
    // behind the last step. Without any step it is the beginning, and the whole list comes back.
    return {last_step.base(), ops.end()};
  }

  test::TestDb db_;
  HeadlessShell shell_;  // work area 1920 x 1040 at (0, 0), scale 1
  int pauses_ = 0;
};

TEST_F(WindowModeSwitchTest, FirstSwitchToDesktopOnA1920x1040WorkArea) {
  ASSERT_TRUE(to("desktop"));
  // Centre (340, 500) less half of 1100 x 760 gives (-210, 120); the left edge is then clamped to
  // 0.
  EXPECT_EQ(main_rect(), (LogicalRect{0, 120, 1100, 760}));
  EXPECT_EQ(meta(kWinPhoneSizeKey), "480x800");
  EXPECT_EQ(meta(kWinModeKey), "desktop");

  auto steps = ops_starting("set_bounds main");
  ASSERT_EQ(steps.size(), 13u);  // 12 animation steps, then the final placement
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(steps[i].ends_with(" step")) << steps[i];
  EXPECT_EQ(steps[11], "set_bounds main 0,120 1100x760 step");
  EXPECT_EQ(steps[12], "set_bounds main 0,120 1100x760");
  // There is one pause for each animation step and none for the final placement.
  EXPECT_EQ(pauses_, 12);

  // Limits off before moving; the desktop limits and the maximize button after.
  auto ops = shell_.ops();
  // The phone maximum of 600 x 1000 would conflict with a 1100 wide window, so both limits have to
  // be gone before the first step.
  auto first_step = std::find_if(ops.begin(), ops.end(), [](const std::string& op) { return op.ends_with(" step"); });
  EXPECT_THAT(std::vector<std::string>(ops.begin(), first_step),
              ElementsAre("set_min_size main none", "set_max_size main none"));
  // Size and position are set once more after the new minimum. No maximum is set here because
  // desktop mode has none and the old one was removed before the animation.
  EXPECT_THAT(ops_after_animation(),
              ElementsAre("set_bounds main 0,120 1100x760", "set_min_size main 900x600",
                          "set_size main 1100x760", "set_position main 0,120", "set_maximizable main true"));
  EXPECT_EQ(shell_.window("main")->min_size, (LogicalSize{900, 600}));
  EXPECT_EQ(shell_.window("main")->max_size, std::nullopt);
}

TEST_F(WindowModeSwitchTest, BackToPhoneRestoresTheSavedSizeAroundTheCentre) {
  ASSERT_TRUE(to("desktop"));
  EXPECT_EQ(meta(kWinPhoneSizeKey), "480x800");
  // A size the window never had shows that the way back reads the stored value.
  ASSERT_TRUE(set_meta(db_.path(), kWinPhoneSizeKey, "500x900"));  // as if saved at another size
  ASSERT_TRUE(shell_.set_bounds("main", {1000, 200, 1200, 700}, false));
  shell_.clear_ops();

  ASSERT_TRUE(to("phone"));
  // Centre (1600, 550) → a 500 x 900 window at (1350, 100).
  EXPECT_EQ(main_rect(), (LogicalRect{1350, 100, 500, 900}));
  // Leaving desktop mode saves the size the window had at that moment, 1200 x 700, not the 1100 x
  // 760 it was first given.
  EXPECT_EQ(meta(kWinDesktopSizeKey), "1200x700");
  EXPECT_EQ(meta(kWinModeKey), "phone");
  EXPECT_EQ(shell_.window("main")->min_size, (LogicalSize{440, 720}));
  EXPECT_EQ(shell_.window("main")->max_size, (LogicalSize{600, 1000}));
  EXPECT_FALSE(shell_.window("main")->maximizable);
  EXPECT_THAT(ops_after_animation(),
              ElementsAre("set_bounds main 1350,100 500x900", "set_min_size main 440x720",
                          "set_max_size main 600x1000", "set_size main 500x900", "set_position main 1350,100",
                          "set_maximizable main false"));
}

TEST_F(WindowModeSwitchTest, StoredPhoneSizeIsClampedAndKeptOnScreen) {
  ASSERT_TRUE(to("desktop"));
  // The width rises to the phone minimum of 440 and the height drops to the maximum of 1000. The
  // corner is then 550 - 220 = 330 and 500 - 500 = 0.
  ASSERT_TRUE(set_meta(db_.path(), kWinPhoneSizeKey, "300x2000"));
  ASSERT_TRUE(to("phone"));
  // 440 x 1000 around the desktop window's centre (550, 500), clamped into
  // the 1040-high work area: y from 0 to 40.
  EXPECT_EQ(main_rect(), (LogicalRect{330, 0, 440, 1000}));
}

TEST_F(WindowModeSwitchTest, DesktopWithoutAWorkAreaKeepsTheCorner) {
  // With no work area there is nothing to centre within, so the corner stays at (100, 100) and
  // just the size changes.
  shell_.set_work_area(std::nullopt);
  ASSERT_TRUE(to("desktop"));
  EXPECT_EQ(main_rect(), (LogicalRect{100, 100, 1100, 760}));
}

TEST_F(WindowModeSwitchTest, MaximizedDesktopIsRestoredBeforeShrinking) {
  ASSERT_TRUE(to("desktop"));
  ASSERT_TRUE(shell_.user_maximize("main"));
  ASSERT_TRUE(shell_.window("main")->maximized);
  ASSERT_TRUE(to("phone"));
  EXPECT_FALSE(shell_.window("main")->maximized);
  EXPECT_EQ(meta(kWinDesktopSizeKey), "1920x1040");  // the maximized size
  // The centre comes from the maximized rectangle: (960, 520) less half of 480 x 800 gives (720,
  // 120). The size before maximizing would have led to (310, 100).
  EXPECT_EQ(main_rect(), (LogicalRect{720, 120, 480, 800}));
}

TEST_F(WindowModeSwitchTest, SameModeOrWrongCaseDoesNothing) {
  ASSERT_TRUE(to("phone"));  // nothing stored counts as phone
  // A name other than exact "desktop" means phone, which is already the current mode, so nothing
  // is moved or stored.
  ASSERT_TRUE(to("Desktop"));
  EXPECT_TRUE(shell_.ops().empty());
  EXPECT_EQ(meta(kWinModeKey), std::nullopt);
  EXPECT_EQ(meta(kWinPhoneSizeKey), std::nullopt);

  // The stored mode decides, not the window's shape: main still has its phone size, yet a switch
  // to desktop does nothing.
  ASSERT_TRUE(set_meta(db_.path(), kWinModeKey, "desktop"));
  ASSERT_TRUE(to("desktop"));
  EXPECT_TRUE(shell_.ops().empty());
}

TEST_F(WindowModeSwitchTest, NoMainWindow) {
  // A shell and database of its own keep the destroyed main window out of the fixture.
  HeadlessShell shell;
  test::TestDb db;
  // Without a handler a close request destroys the window.
  ASSERT_TRUE(shell.request_close("main"));
  ASSERT_FALSE(shell.has_window("main"));
  test::LogCapture log;
  auto r = switch_window_mode(shell, db.path(), "desktop", [] {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "主窗口未找到");
  // A missing window is returned as an error but not logged, unlike the failed operation in the
  // next test.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(get_meta(db.path(), kWinModeKey).value(), std::nullopt);
}

TEST_F(WindowModeSwitchTest, FailureThatStopsTheSwitchIsLoggedAndLeavesTheMode) {
  // Lifting the minimum size is the first window operation of a switch, so this failure comes
  // before any movement.
  shell_.fail_operation("set_min_size");
  test::LogCapture log;
  auto r = to("desktop");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "窗口操作失败: set_min_size");
  EXPECT_TRUE(log.contains("[window_mode] 切换到 desktop 失败: 窗口操作失败: set_min_size"));
  // The mode is stored after the window operations succeed, so a later attempt is not mistaken for
  // a switch to the same mode.
  EXPECT_EQ(meta(kWinModeKey), std::nullopt);
  EXPECT_EQ(meta(kWinPhoneSizeKey), "480x800");  // saved before the failure
}

TEST_F(WindowModeSwitchTest, DirectPlacementFailingFallsBackToSizeAndPosition) {
  shell_.fail_operation("set_bounds");
  ASSERT_TRUE(to("desktop"));
  EXPECT_EQ(main_rect(), (LogicalRect{0, 120, 1100, 760}));
  // Every step went through set_size and set_position instead, so the animation still ran to its
  // end.
  EXPECT_EQ(pauses_, 12);
  EXPECT_EQ(meta(kWinModeKey), "desktop");
}

TEST_F(WindowModeSwitchTest, AnimationStopsWhenTheFallbackFailsButTheFinalPlacementDecides) {
  shell_.fail_operation("set_bounds");
  shell_.fail_operation("set_position");
  auto r = to("desktop");
  // The pause follows a successful step, so a failed first step leaves the count at zero.
  EXPECT_EQ(pauses_, 0);  // the first step failed outright
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "窗口操作失败: set_position");
  EXPECT_EQ(meta(kWinModeKey), std::nullopt);
}

}  // namespace
}  // namespace mirelo
