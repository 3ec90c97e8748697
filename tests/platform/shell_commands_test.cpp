/*
 * Exercises run_shell_command, which takes the label of the calling window, a command name and
 * JSON arguments, checks whether that window may use the command, and then carries it out. Some
 * commands act on the shell itself, such as showing, moving, exiting and sending events. Others,
 * such as closing, dragging and relaunching, go through the ShellPageHooks given by the host. The
 * tests therefore look for effects in two places: the state recorded by HeadlessShell and the
 * calls recorded by HookLog.
 */
#include "platform/shell_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless_shell.h"

namespace mirelo {
namespace {

using ::testing::ElementsAre;

// Hooks that record what the host was asked to do.
struct HookLog {
  // Entries in call order: the action, then the window label where there is one, such as "close
  // main".
  std::vector<std::string> calls;
  // The returned hooks capture this, so the HookLog must outlive them.
  ShellPageHooks hooks() {
    ShellPageHooks h;
    h.app_data = "/home/u/.local/share/com.mirelo.desktop";
    // Builds one recording hook per action. The name is copied into the inner lambda, because the
    // parameter is gone once rec returns, while the label arrives only with each call.
    auto rec = [this](std::string what) {
      return [this, what](std::string_view label) -> ShellStatus {
        calls.push_back(what + " " + std::string(label));
        return {};
      };
    };
    h.close = rec("close");
    h.minimize = rec("minimize");
    h.toggle_maximize = rec("toggle_maximize");
    h.start_dragging = rec("start_dragging");
    // Relaunching concerns the whole process, so this hook takes no window label.
    h.relaunch = [this]() -> ShellStatus {
      calls.push_back("relaunch");
      return {};
    };
    return h;
  }
};

// Which windows may call each command, as the grants say.
TEST(ShellCommands, GrantsPerWindow) {
  // One row per command: the flags say which of the four known windows must be allowed to call it.
  struct Case {
    std::string command;
    bool main, pet, toast, goose;
  } cases[] = {
      {"shell.event_emit", true, true, true, true},
      {"shell.window_close", true, false, false, false},
      {"shell.window_minimize", true, false, false, false},
      {"shell.window_toggle_maximize", true, false, false, false},
      {"shell.window_start_dragging", true, true, false, false},
      {"shell.window_set_position", false, true, false, false},
      {"shell.window_show", false, false, true, false},
      {"shell.window_hide", false, false, true, false},
      {"shell.window_outer_position", true, true, true, true},
      {"shell.window_outer_size", true, true, true, true},
      {"shell.window_inner_size", true, true, true, true},
      {"shell.window_scale_factor", true, true, true, true},
      {"shell.window_is_visible", true, true, true, true},
      {"shell.window_is_maximized", true, true, true, true},
      {"shell.path_app_data_dir", true, false, false, false},
      {"shell.process_exit", true, false, false, false},
      {"shell.process_relaunch", true, false, false, false},
  };
  for (const auto& c : cases) {
    // The label "other" stands for a window without grants. It must be refused even for commands
    // that all four known windows may call.
    const std::pair<const char*, bool> labels[] = {
        {"main", c.main}, {"pet", c.pet}, {"toast", c.toast}, {"goose", c.goose}, {"other", false}};
    for (auto [label, allowed] : labels) {
      // A new shell and log for each of the 17 x 5 = 85 combinations, so an effect seen below can
      // only come from this call.
      HeadlessShell shell;
      HookLog log;
      Json args = Json::object();
      // These two commands get well-formed arguments, so that an allowed call is not stopped by
      // its input.
      if (c.command == "shell.event_emit") args = {{"event", "ping"}};
      if (c.command == "shell.window_set_position") args = {{"x", 10}, {"y", 20}};
      auto r = run_shell_command(shell, log.hooks(), label, c.command, args);
      // Compares the exact refusal and not just failure, because an allowed call can fail for
      // other reasons: the pet window, for one, does not exist in a new shell.
      bool refused = !r && r.error() == Json(shell_not_allowed(c.command, label));
      EXPECT_EQ(refused, !allowed) << c.command << " on " << label;
      // A refused command has no effect at all.
      if (!allowed) {
        EXPECT_TRUE(shell.ops().empty()) << c.command << " on " << label;
        EXPECT_TRUE(log.calls.empty()) << c.command << " on " << label;
        EXPECT_TRUE(shell.events().events().empty()) << c.command << " on " << label;
      }
    }
  }
}

TEST(ShellCommands, UnknownAndMalformed) {
  HeadlessShell shell;
  HookLog log;
  // A command outside the "shell." group is not claimed here.
  EXPECT_FALSE(is_shell_command("get_app_state"));
  EXPECT_TRUE(is_shell_command("shell.window_hide"));
  EXPECT_EQ(shell_command_permission("shell.webview_create"), std::nullopt);

  // The prefix alone is not enough: a name that is not in the list gives an error that repeats it.
  auto unknown = run_shell_command(shell, log.hooks(), "main", "shell.window_create", Json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), Json("unknown shell command shell.window_create"));

  // The main window is allowed to emit events, so these four calls fail on their arguments: an
  // array instead of an object, no event name, a numeric name and a numeric target.
  EXPECT_FALSE(run_shell_command(shell, log.hooks(), "main", "shell.event_emit", Json::array()));
  EXPECT_FALSE(run_shell_command(shell, log.hooks(), "main", "shell.event_emit", Json::object()));
  EXPECT_FALSE(run_shell_command(shell, log.hooks(), "main", "shell.event_emit", {{"event", 5}}));
  EXPECT_FALSE(
      run_shell_command(shell, log.hooks(), "main", "shell.event_emit", {{"event", "a"}, {"target", 3}}));
  EXPECT_FALSE(run_shell_command(shell, log.hooks(), "main", "shell.process_exit", {{"code", 1.5}}));
  // 1LL << 40 does not fit a 32-bit int, and its low 32 bits are all zero. Cutting it down would
  // turn it into exit code 0, which means success, so it must be refused.
  EXPECT_FALSE(run_shell_command(shell, log.hooks(), "main", "shell.process_exit", {{"code", 1LL << 40}}));
  // None of the rejected calls may leave a trace, neither an exit code nor an event.
  EXPECT_EQ(shell.exit_code(), std::nullopt);
  EXPECT_TRUE(shell.events().events().empty());
}

TEST(ShellCommands, EventsGoToAllOrToOneWindow) {
  HeadlessShell shell;
  HookLog log;
  // Without a target the event goes to all windows, and the payload is passed on as given.
  ASSERT_TRUE(run_shell_command(shell, log.hooks(), "pet", "shell.event_emit",
                                {{"event", "pet-moved"}, {"payload", {{"x", 1}}}}));
  // With a target it goes to that window alone. The payload is left out here and arrives as JSON
  // null.
  ASSERT_TRUE(run_shell_command(shell, log.hooks(), "toast", "shell.event_emit",
                                {{"event", "toast-closed"}, {"target", "main"}}));
  auto events = shell.events().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "pet-moved");
  EXPECT_EQ(events[0].payload, (Json{{"x", 1}}));
  EXPECT_TRUE(events[0].target.is_all());
  EXPECT_EQ(events[1].name, "toast-closed");
  EXPECT_EQ(events[1].payload, Json(nullptr));
  EXPECT_EQ(events[1].target, EventTarget::window("main"));
}

TEST(ShellCommands, QueriesAnswerPhysicalPixelsOfTheCallingWindow) {
  HeadlessShell shell;
  HookLog log;
  shell.set_scale(1.5);
  // Positions are set in logical units, while the queries answer in physical ones: at scale 1.5,
  // (100, 40) reads back as (150, 60).
  ASSERT_TRUE(shell.set_position("main", {100, 40}));
  // Records a failed command and returns null, so the comparison at the call fails too instead of
  // reading a value that is not there.
  auto run = [&](std::string_view label, std::string_view cmd) {
    auto r = run_shell_command(shell, log.hooks(), label, cmd, Json::object());
    EXPECT_TRUE(r) << cmd;
    return r ? *r : Json();
  };
  EXPECT_EQ(run("main", "shell.window_outer_position"), (Json{{"x", 150}, {"y", 60}}));
  // 720 x 1200 physical pixels at scale 1.5 are 480 x 800 logical units.
  EXPECT_EQ(run("main", "shell.window_inner_size"), (Json{{"width", 720}, {"height", 1200}}));
  EXPECT_EQ(run("main", "shell.window_outer_size"), (Json{{"width", 720}, {"height", 1200}}));
  EXPECT_EQ(run("main", "shell.window_scale_factor"), Json(1.5));
  EXPECT_EQ(run("main", "shell.window_is_visible"), Json(true));
  // The toast window exists from the start but is hidden until it is shown.
  EXPECT_EQ(run("toast", "shell.window_is_visible"), Json(false));
  EXPECT_EQ(run("toast", "shell.window_inner_size"), (Json{{"width", 720}, {"height", 330}}));
  EXPECT_EQ(run("main", "shell.window_is_maximized"), Json(false));
  EXPECT_EQ(run("main", "shell.path_app_data_dir"), Json("/home/u/.local/share/com.mirelo.desktop"));

  // The pet page may ask, but there is no pet window.
  auto pet = run_shell_command(shell, log.hooks(), "pet", "shell.window_inner_size", Json::object());
  EXPECT_FALSE(pet);
}

TEST(ShellCommands, ActionsOnTheCallingWindow) {
  HeadlessShell shell;
  HookLog log;
  auto hooks = log.hooks();
  ASSERT_TRUE(run_shell_command(shell, hooks, "toast", "shell.window_show", Json::object()));
  EXPECT_TRUE(shell.window("toast")->visible);
  ASSERT_TRUE(run_shell_command(shell, hooks, "toast", "shell.window_hide", Json::object()));
  EXPECT_FALSE(shell.window("toast")->visible);

  // The loop order is the order that ElementsAre expects below. Each call must reach exactly one
  // hook.
  for (const char* cmd : {"shell.window_close", "shell.window_minimize", "shell.window_toggle_maximize",
                          "shell.window_start_dragging", "shell.process_relaunch"})
    ASSERT_TRUE(run_shell_command(shell, hooks, "main", cmd, Json::object())) << cmd;
  EXPECT_THAT(log.calls, ElementsAre("close main", "minimize main", "toggle_maximize main",
                                     "start_dragging main", "relaunch"));

  // The pet's move is in physical pixels; the shell takes logical units.
  ASSERT_TRUE(shell.create_window("pet"));
  // From here on, one logical unit is two physical pixels.
  shell.set_scale(2);
  ASSERT_TRUE(run_shell_command(shell, hooks, "pet", "shell.window_set_position", {{"x", 300}, {"y", -40}}));
  // 300 / 2 = 150 and -40 / 2 = -20. Negative coordinates are valid and keep their sign.
  EXPECT_EQ(shell.window("pet")->position, (LogicalPoint{150, -20}));
  // A number written as a string is refused and not converted.
  EXPECT_FALSE(run_shell_command(shell, hooks, "pet", "shell.window_set_position", {{"x", "1"}, {"y", 2}}));

  ASSERT_TRUE(run_shell_command(shell, hooks, "main", "shell.process_exit", {{"code", 3}}));
  // HeadlessShell only records the code, so the test carries on after the exit command.
  EXPECT_EQ(shell.exit_code(), 3);
}

TEST(ShellCommands, MissingHooksFailInsteadOfPretending) {
  HeadlessShell shell;
  // Nothing is filled in: no functions to call and no data folder.
  ShellPageHooks none;
  // The main window is granted all four commands, so the failures come from the missing hooks. A
  // page must see an error and not a success that did nothing.
  for (const char* cmd : {"shell.window_close", "shell.window_start_dragging", "shell.process_relaunch",
                          "shell.path_app_data_dir"})
    EXPECT_FALSE(run_shell_command(shell, none, "main", cmd, Json::object())) << cmd;
}

}  // namespace
}  // namespace mirelo
