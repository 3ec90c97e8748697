/*
 * Exercises a shell that keeps its windows, tray and events in memory, so that other tests can run
 * without a desktop. Each test drives its own shell, then reads back the window state and the text
 * lines in ops(). Successful changes made through the shell's interface add a line, while failed
 * calls, plain reads and simulated user clicks or minimizing add none. The lines hold what was
 * asked for, which can differ from the resulting state when size limits apply. Handlers set by a
 * test run during the call that triggers them.
 */
#include "platform/headless_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mirelo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(HeadlessShell, StartsWithTheConfiguredWindows) {
  HeadlessShell shell;
  auto windows = shell.windows();
  // Two of the three configured windows exist at first; pet is configured but not created at
  // start.
  ASSERT_EQ(windows.size(), 2u);

  const auto& main = windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "岚舟 Mirelo");
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  EXPECT_FALSE(main.always_on_top);
  EXPECT_FALSE(main.maximizable);
  EXPECT_EQ(main.size, (LogicalSize{480, 800}));
  EXPECT_EQ(main.position, (LogicalPoint{0, 0}));
  EXPECT_EQ(main.min_size, (LogicalSize{440, 720}));
  EXPECT_EQ(main.max_size, (LogicalSize{600, 1000}));

  const auto& toast = windows[1];
  EXPECT_EQ(toast.label, "toast");
  EXPECT_FALSE(toast.visible);
  EXPECT_FALSE(toast.focused);
  EXPECT_TRUE(toast.always_on_top);
  EXPECT_EQ(toast.size, (LogicalSize{480, 220}));

  EXPECT_FALSE(shell.has_window("pet"));
  EXPECT_FALSE(shell.window("pet"));
  EXPECT_EQ(shell.work_area(), (LogicalRect{0, 0, 1920, 1040}));
  EXPECT_EQ(shell.scale_factor("main"), 1.0);
  EXPECT_THAT(shell.ops(), IsEmpty());
  EXPECT_FALSE(shell.has_tray());
  EXPECT_EQ(shell.exit_code(), std::nullopt);
}

TEST(HeadlessShell, EveryOperationOnAMissingWindowFails) {
  HeadlessShell shell;
  // The message ends with the label asked for, so one text serves all the calls below.
  const std::string error = "窗口不存在: pet";
  EXPECT_EQ(shell.show("pet").error(), error);
  EXPECT_EQ(shell.hide("pet").error(), error);
  EXPECT_EQ(shell.set_focus("pet").error(), error);
  EXPECT_EQ(shell.unminimize("pet").error(), error);
  EXPECT_EQ(shell.unmaximize("pet").error(), error);
  EXPECT_EQ(shell.is_visible("pet").error(), error);
  EXPECT_EQ(shell.is_maximized("pet").error(), error);
  EXPECT_EQ(shell.is_minimized("pet").error(), error);
  EXPECT_EQ(shell.scale_factor("pet").error(), error);
  EXPECT_EQ(shell.outer_position("pet").error(), error);
  EXPECT_EQ(shell.outer_size("pet").error(), error);
  EXPECT_EQ(shell.inner_size("pet").error(), error);
  EXPECT_EQ(shell.set_size("pet", {1, 1}).error(), error);
  EXPECT_EQ(shell.set_position("pet", {1, 1}).error(), error);
  EXPECT_EQ(shell.set_bounds("pet", {1, 1, 1, 1}, false).error(), error);
  EXPECT_EQ(shell.set_min_size("pet", std::nullopt).error(), error);
  EXPECT_EQ(shell.set_max_size("pet", std::nullopt).error(), error);
  EXPECT_EQ(shell.set_maximizable("pet", true).error(), error);
  EXPECT_EQ(shell.set_always_on_top("pet", true).error(), error);
  // These two are only checked for failure, not for a message.
  EXPECT_FALSE(shell.request_close("pet"));
  EXPECT_FALSE(shell.user_minimize("pet"));
  // Labels compare exactly.
  EXPECT_FALSE(shell.show("Main"));
  EXPECT_THAT(shell.ops(), IsEmpty());
}

TEST(HeadlessShell, RecordsWindowActionsAndKeepsState) {
  HeadlessShell shell;
  ASSERT_TRUE(shell.show("toast"));
  ASSERT_TRUE(shell.set_position("toast", {1430, 810}));
  // A fraction is written only where there is one: 480.5 keeps it, while 220 is logged without
  // decimals.
  ASSERT_TRUE(shell.set_size("toast", {480.5, 220}));
  ASSERT_TRUE(shell.set_always_on_top("toast", false));
  // Main starts with the focus, so this call has to take it away from main as well as give it to
  // toast.
  ASSERT_TRUE(shell.set_focus("toast"));
  ASSERT_TRUE(shell.hide("main"));
  EXPECT_THAT(shell.ops(), ElementsAre("show toast", "set_position toast 1430,810",
                                       "set_size toast 480.5x220",
                                       "set_always_on_top toast false", "set_focus toast",
                                       "hide main"));
  auto toast = shell.window("toast");
  EXPECT_TRUE(toast->visible);
  EXPECT_TRUE(toast->focused);
  EXPECT_FALSE(toast->always_on_top);
  EXPECT_EQ(shell.outer_position("toast"), (LogicalPoint{1430, 810}));
  EXPECT_EQ(shell.outer_size("toast"), (LogicalSize{480.5, 220}));
  // Outer and inner sizes agree, which fits windows configured without decorations.
  EXPECT_EQ(shell.inner_size("toast"), (LogicalSize{480.5, 220}));
  // One window has the focus at a time; a hidden window has none.
  auto main = shell.window("main");
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->focused);
  EXPECT_EQ(shell.is_visible("main"), false);

  shell.clear_ops();
  EXPECT_THAT(shell.ops(), IsEmpty());
}

TEST(HeadlessShell, SizesStayWithinTheLimits) {
  HeadlessShell shell;
  // Each side is limited on its own, with 440x720 to 600x1000 in force. Here the width drops from
  // 1100 to 600 while 760 is kept; in the next call 300 rises to 440 and 2000 drops to 1000.
  ASSERT_TRUE(shell.set_size("main", {1100, 760}));
  EXPECT_EQ(shell.inner_size("main"), (LogicalSize{600, 760}));
  ASSERT_TRUE(shell.set_size("main", {300, 2000}));
  EXPECT_EQ(shell.inner_size("main"), (LogicalSize{440, 1000}));

  // Passing nullopt lifts a limit. Both are lifted so that set_bounds can reach 1100 wide, which
  // the old maximum of 600 would have cut.
  ASSERT_TRUE(shell.set_min_size("main", std::nullopt));
  ASSERT_TRUE(shell.set_max_size("main", std::nullopt));
  ASSERT_TRUE(shell.set_bounds("main", {0, 120, 1100, 760}, true));
  EXPECT_EQ(shell.inner_size("main"), (LogicalSize{1100, 760}));
  EXPECT_EQ(shell.outer_position("main"), (LogicalPoint{0, 120}));

  // A new limit pulls the current size inside it, as a window manager does.
  ASSERT_TRUE(shell.set_min_size("main", LogicalSize{1200, 600}));
  EXPECT_EQ(shell.inner_size("main"), (LogicalSize{1200, 760}));
  // The minimum width of 1200 is still set, yet the width becomes 1150: where the two limits
  // conflict, the maximum wins.
  ASSERT_TRUE(shell.set_max_size("main", LogicalSize{1150, 700}));
  EXPECT_EQ(shell.inner_size("main"), (LogicalSize{1150, 700}));

  // The log keeps the sizes as requested, so the first entry says 1100x760 although the window
  // became 600x760. A lifted limit is written as "none", and the true flag of set_bounds as
  // "step".
  EXPECT_THAT(shell.ops(),
              ElementsAre("set_size main 1100x760", "set_size main 300x2000",
                          "set_min_size main none", "set_max_size main none",
                          "set_bounds main 0,120 1100x760 step", "set_min_size main 1200x600",
                          "set_max_size main 1150x700"));
}

TEST(HeadlessShell, MinimizeAndMaximizeAsTheUser) {
  HeadlessShell shell;
  // Moves the window off the origin first, so that the position restored at the end can be told
  // apart from the 0,0 of the maximized state.
  ASSERT_TRUE(shell.set_position("main", {100, 100}));
  ASSERT_TRUE(shell.user_minimize("main"));
  auto main = shell.window("main");
  EXPECT_TRUE(main->minimized);
  EXPECT_EQ(shell.is_minimized("main"), true);
  // Minimizing also takes the focus away.
  EXPECT_FALSE(main->focused);
  ASSERT_TRUE(shell.unminimize("main"));
  EXPECT_FALSE(shell.window("main")->minimized);
  EXPECT_EQ(shell.is_minimized("main"), false);

  // The main window starts without a maximize button: maximizing does nothing.
  ASSERT_TRUE(shell.user_maximize("main"));
  EXPECT_EQ(shell.is_maximized("main"), false);

  // Turns maximizing on and lifts the 600x1000 maximum before the window is asked to fill the
  // 1920x1040 work area.
  ASSERT_TRUE(shell.set_maximizable("main", true));
  ASSERT_TRUE(shell.set_max_size("main", std::nullopt));
  ASSERT_TRUE(shell.user_maximize("main"));
  EXPECT_EQ(shell.is_maximized("main"), true);
  EXPECT_EQ(shell.inner_size("main"), (LogicalSize{1920, 1040}));
  EXPECT_EQ(shell.outer_position("main"), (LogicalPoint{0, 0}));
  // Brings back both the size and the position held before maximizing, 480x800 at 100,100.
  ASSERT_TRUE(shell.unmaximize("main"));
  EXPECT_EQ(shell.is_maximized("main"), false);
  EXPECT_EQ(shell.inner_size("main"), (LogicalSize{480, 800}));
  EXPECT_EQ(shell.outer_position("main"), (LogicalPoint{100, 100}));
}

TEST(HeadlessShell, PetWindowOnlyWhenCreated) {
  HeadlessShell shell;
  // The label selects the configuration, which supplies the size, the title and the hidden start
  // state.
  ASSERT_TRUE(shell.create_window("pet"));
  auto pet = shell.window("pet");
  ASSERT_TRUE(pet);
  EXPECT_FALSE(pet->visible);
  EXPECT_FALSE(pet->focused);
  EXPECT_TRUE(pet->always_on_top);
  EXPECT_EQ(pet->size, (LogicalSize{360, 500}));
  EXPECT_EQ(pet->title, "");
  // The main window keeps the focus: the pet is created hidden.
  EXPECT_TRUE(shell.window("main")->focused);

  // The two refusals differ: pet is already there, while goose has no configuration to build from.
  // Neither adds a line or a window.
  EXPECT_EQ(shell.create_window("pet").error(), "窗口已存在: pet");
  EXPECT_EQ(shell.create_window("goose").error(), "没有窗口配置: goose");
  EXPECT_THAT(shell.ops(), ElementsAre("create_window pet"));
  EXPECT_EQ(shell.windows().size(), 3u);
}

TEST(HeadlessShell, CloseRequestsAskTheHandler) {
  HeadlessShell shell;
  // Without a handler a close request closes.
  EXPECT_EQ(shell.request_close("toast"), CloseAction::kClose);
  EXPECT_FALSE(shell.has_window("toast"));

  std::vector<std::string> seen;
  // The handler's answer decides whether the window survives. It hides the window through the same
  // shell, so the shell must not hold a non-recursive lock while calling it.
  shell.set_window_event_handler([&](std::string_view label, WindowEvent event) {
    EXPECT_EQ(event, WindowEvent::kCloseRequested);
    seen.emplace_back(label);
    // Handlers may call back into the shell.
    (void)shell.hide(label);
    return CloseAction::kPrevent;
  });
  EXPECT_EQ(shell.request_close("main"), CloseAction::kPrevent);
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_THAT(seen, ElementsAre("main"));
  // The prevented close leaves only the line of the handler's own hide, with no destroy line for
  // main.
  EXPECT_THAT(shell.ops(), ElementsAre("destroy toast", "hide main"));
}

TEST(HeadlessShell, RecordsEventsAndExit) {
  HeadlessShell shell;
  // Emits through the base interface, the way code that knows only an event sink would.
  EventSink& sink = shell;
  sink.emit("tray-open-settings", Json(nullptr), EventTarget::all());
  sink.emit("toast-show", Json{{"text", "你好"}}, EventTarget::window("toast"));
  auto events = shell.events().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "tray-open-settings");
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_TRUE(events[0].target.is_all());
  EXPECT_EQ(events[1].target, EventTarget::window("toast"));

  std::vector<int> exits;
  shell.set_exit_callback([&](int code) { exits.push_back(code); });
  // Exit does not end the test process: it records the code and runs the callback. The callback
  // runs for both calls, though the stored code stays at the first.
  shell.exit(0);
  shell.exit(3);
  EXPECT_EQ(shell.exit_code(), 0);  // the first request is the one that ends the process
  EXPECT_THAT(exits, ElementsAre(0, 3));
  EXPECT_THAT(shell.ops(), ElementsAre("exit 0", "exit 3"));
}

TEST(HeadlessShell, TrayMenuAndIcon) {
  HeadlessShell shell;
  EXPECT_EQ(shell.click_tray_item("show").error(), "托盘不存在");
  EXPECT_EQ(shell.click_tray_icon().error(), "托盘不存在");

  std::vector<std::string> picked;
  int clicks = 0;
  TraySpec spec;
  // The middle entry, with an empty id, is a separator. It counts towards the three items but
  // cannot be clicked.
  spec.items = {{"show", "显示窗口"}, {"", ""}, {"quit", "退出"}};
  spec.tooltip = "tip";
  spec.on_menu = [&](std::string_view id) { picked.emplace_back(id); };
  spec.on_left_click = [&] { ++clicks; };
  ASSERT_TRUE(shell.create_tray(spec));
  // The refused second tray adds no line, so the log at the end holds a single create_tray.
  EXPECT_EQ(shell.create_tray(spec).error(), "托盘已存在");
  EXPECT_TRUE(shell.has_tray());
  EXPECT_EQ(shell.tray_tooltip(), "tip");
  ASSERT_EQ(shell.tray_items().size(), 3u);

  ASSERT_TRUE(shell.click_tray_item("quit"));
  ASSERT_TRUE(shell.click_tray_icon());
  // Only listed entries can be picked; a separator is not an entry.
  EXPECT_FALSE(shell.click_tray_item("settings"));
  EXPECT_FALSE(shell.click_tray_item(""));
  EXPECT_THAT(picked, ElementsAre("quit"));
  EXPECT_EQ(clicks, 1);
  EXPECT_THAT(shell.ops(), ElementsAre("create_tray"));
}

TEST(HeadlessShell, InjectedFailures) {
  HeadlessShell shell;
  // Failures are injected by operation name. The named call returns an error and leaves the state
  // and the log untouched, while other operations go on working.
  shell.fail_operation("hide");
  shell.fail_operation("create_tray");
  EXPECT_EQ(shell.hide("main").error(), "窗口操作失败: hide");
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_EQ(shell.create_tray(TraySpec{}).error(), "窗口操作失败: create_tray");
  EXPECT_FALSE(shell.has_tray());
  EXPECT_TRUE(shell.show("main"));
  EXPECT_THAT(shell.ops(), ElementsAre("show main"));
}

TEST(HeadlessShell, WorkAreaAndScaleAreSettable) {
  HeadlessShell shell;
  // Clears the work area, so callers get nullopt and must cope without one.
  shell.set_work_area(std::nullopt);
  shell.set_scale(1.5);
  EXPECT_EQ(shell.work_area(), std::nullopt);
  // The scale is set without a label and read here through a window.
  EXPECT_EQ(shell.scale_factor("toast"), 1.5);
}

TEST(HeadlessShell, SafeFromManyThreads) {
  HeadlessShell shell;
  std::vector<std::thread> threads;
  // Each of the 4 threads emits 100 events and makes 100 moves, giving 400 of each. The visibility
  // reads add no lines.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shell, t] {
      for (int i = 0; i < 100; ++i) {
        shell.emit("tick", Json(i), EventTarget::all());
        (void)shell.set_position("toast", {double(t), double(i)});
        (void)shell.is_visible("main");
      }
    });
  }
  // All threads must be joined before the counts are read, and before the shell they hold by
  // reference goes away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(shell.events().events().size(), 400u);
  EXPECT_EQ(shell.ops().size(), 400u);
}

}  // namespace
}  // namespace mirelo
