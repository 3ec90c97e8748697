// The shell's own commands that pages call through invoke as "shell.<name>":
// events, the calling window's state and a few actions on it, the data folder,
// and process exit and restart.  Each runs only when the calling window's label
// is granted its family (app/config.h); a command always acts on the calling
// window, whose label the host took from the window itself.
//
// Positions and sizes on this wire are physical pixels, as the pages expect.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/config.h"
#include "base/json_value.h"
#include "platform/shell.h"

namespace mirelo {

inline constexpr std::string_view kShellCommandPrefix = "shell.";

bool is_shell_command(std::string_view command);

// The family a shell command belongs to; nullopt for a name that is not one.
std::optional<ShellPermission> shell_command_permission(std::string_view command);

// Window actions the Shell interface leaves to the host, and what the path
// command answers.  An unset hook makes its command fail.
struct ShellPageHooks {
  std::filesystem::path app_data;
  // As if the user asked to close the window (the window-event handler decides).
  std::function<ShellStatus(std::string_view label)> close;
  std::function<ShellStatus(std::string_view label)> minimize;
  // Does nothing for a window that cannot be maximized.
  std::function<ShellStatus(std::string_view label)> toggle_maximize;
  std::function<ShellStatus(std::string_view label)> start_dragging;
  // Starts a fresh copy of the program and ends this one.
  std::function<ShellStatus()> relaunch;
};

// "shell.window_hide not allowed on window \"main\"".
std::string shell_not_allowed(std::string_view command, std::string_view label);

// Runs `command` for the page of window `label`.  The value, or the error as a
// JSON string (unknown command, not granted, bad arguments, or the shell's
// error).
std::expected<Json, Json> run_shell_command(Shell& shell, const ShellPageHooks& hooks,
                                            std::string_view label, std::string_view command,
                                            const Json& args);

}  // namespace mirelo
