/*
 * Runs the "shell." commands a page sends and turns each outcome into JSON: a value or null on
 * success, a string on failure. A call goes through run_shell_command, which finds the name's
 * permission in kCommands, asks is_granted about the window's label, requires an argument object
 * and then picks a branch by name. The branches use the Shell object or the host's hooks, and no
 * state is kept here between calls. Positions and sizes are converted between the shell's logical
 * units and the page's physical pixels with the window's scale factor.
 */
#include "platform/shell_commands.h"

#include <fmt/core.h>

#include <cmath>
#include <limits>

#include "platform/drag_drop.h"

namespace mirelo {

namespace {

using Reply = std::expected<Json, Json>;

struct CommandEntry {
  std::string_view name;  // without the "shell." prefix
  ShellPermission permission;
};

// Each name here also needs a branch in run_shell_command. A name without a branch ends in that
// function's last error, and a branch without an entry is never reached, because the permission
// lookup refuses the name first. The six window queries share one permission, so granting it opens
// them all.
constexpr CommandEntry kCommands[] = {
    {"event_emit", ShellPermission::kEvents},
    {"window_close", ShellPermission::kWindowClose},
    {"window_minimize", ShellPermission::kWindowMinimize},
    {"window_toggle_maximize", ShellPermission::kWindowToggleMaximize},
    {"window_start_dragging", ShellPermission::kWindowStartDragging},
    {"window_set_position", ShellPermission::kWindowSetPosition},
    {"window_show", ShellPermission::kWindowShow},
    {"window_hide", ShellPermission::kWindowHide},
    {"window_outer_position", ShellPermission::kWindowQueries},
    {"window_outer_size", ShellPermission::kWindowQueries},
    {"window_inner_size", ShellPermission::kWindowQueries},
    {"window_scale_factor", ShellPermission::kWindowQueries},
    {"window_is_visible", ShellPermission::kWindowQueries},
    {"window_is_maximized", ShellPermission::kWindowQueries},
    {"path_app_data_dir", ShellPermission::kPaths},
    {"process_exit", ShellPermission::kProcessExit},
    {"process_relaunch", ShellPermission::kProcessRestart},
};

Reply fail(std::string text) { return std::unexpected(Json(std::move(text))); }

Reply done(const ShellStatus& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

template <typename T>
Reply value_or_fail(const std::expected<T, std::string>& r) {
  if (!r) return fail(r.error());
  return Json(*r);
}

Reply run_hook(const std::function<ShellStatus(std::string_view)>& hook, std::string_view label,
               std::string_view command) {
  // Calling an empty std::function would throw std::bad_function_call, so an unset hook becomes an
  // ordinary error reply.
  if (!hook) return fail(fmt::format("{} 在此环境中不可用", command));
  return done(hook(label));
}

// Logical units to the page's physical pixels.
long long physical(double logical, double scale) { return std::llround(logical * scale); }

// Reads a required number. A missing key, a value of another type (null included) and a non-finite
// number each get their own error text. `args` must already be an object, which run_shell_command
// checks first.
std::expected<double, std::string> number_arg(const Json& args, std::string_view key) {
  auto it = args.find(std::string(key));
  if (it == args.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!it->is_number()) return std::unexpected(fmt::format("invalid type for `{}`, expected a number", key));
  double v = it->get<double>();
  if (!std::isfinite(v)) return std::unexpected(fmt::format("invalid value for `{}`", key));
  return v;
}

Reply emit(Shell& shell, const Json& args) {
  auto event = args.find("event");
  if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty())
    return fail("invalid event name");
  // The host's own events (files dropped on a window) cannot be faked by a page.
  if (is_host_event(event->get_ref<const std::string&>()))
    return fail(fmt::format("event {} is sent by the host only", event->get_ref<const std::string&>()));
  Json payload = nullptr;
  if (auto p = args.find("payload"); p != args.end()) payload = *p;
  // A missing or null target means all windows. A string names one window by its label, which need
  // not be the calling window, and an empty string is refused.
  EventTarget target = EventTarget::all();
  if (auto t = args.find("target"); t != args.end() && !t->is_null()) {
    if (!t->is_string() || t->get_ref<const std::string&>().empty()) return fail("invalid event target");
    target = EventTarget::window(t->get<std::string>());
  }
  shell.emit(event->get<std::string>(), payload, target);
  return Json(nullptr);
}

Reply position_reply(Shell& shell, std::string_view label) {
  auto scale = shell.scale_factor(label);
  if (!scale) return fail(scale.error());
  auto pos = shell.outer_position(label);
  if (!pos) return fail(pos.error());
  // With x = 100.5 and a scale of 1.5 the product is 150.75, which is sent as 151. Halves round
  // away from zero.
  return Json{{"x", physical(pos->x, *scale)}, {"y", physical(pos->y, *scale)}};
}

Reply size_reply(Shell& shell, std::string_view label, bool outer) {
  auto scale = shell.scale_factor(label);
  if (!scale) return fail(scale.error());
  auto size = outer ? shell.outer_size(label) : shell.inner_size(label);
  if (!size) return fail(size.error());
  return Json{{"width", physical(size->width, *scale)}, {"height", physical(size->height, *scale)}};
}

Reply set_position(Shell& shell, std::string_view label, const Json& args) {
  auto x = number_arg(args, "x");
  if (!x) return fail(x.error());
  auto y = number_arg(args, "y");
  if (!y) return fail(y.error());
  auto scale = shell.scale_factor(label);
  if (!scale) return fail(scale.error());
  // The reverse of position_reply: x = 300 from the page at a scale of 1.5 becomes 200 logical
  // units. The quotient is passed on without rounding.
  return done(shell.set_position(label, {*x / *scale, *y / *scale}));
}

// A missing `code` means exit status 0, but a `code` that is present must be an integer, so null
// or 1.0 is refused.
Reply process_exit(Shell& shell, const Json& args) {
  auto code = args.find("code");
  int value = 0;
  if (code != args.end()) {
    if (!code->is_number_integer()) return fail("invalid type for `code`, expected i32");
    // Read into a wider type first, so that 2147483648, one past the largest 32-bit int, is
    // refused instead of being changed by the cast.
    auto v = code->get<long long>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
      return fail("invalid value for `code`, expected i32");
    value = static_cast<int>(v);
  }
  shell.exit(value);
  return Json(nullptr);
}

}  // namespace

bool is_shell_command(std::string_view command) { return command.starts_with(kShellCommandPrefix); }

// Matches the whole name after the prefix, so "shell.window" finds nothing. is_shell_command looks
// at the prefix alone and can be true for a name that gets nullopt here.
std::optional<ShellPermission> shell_command_permission(std::string_view command) {
  if (!is_shell_command(command)) return std::nullopt;
  command.remove_prefix(kShellCommandPrefix.size());
  for (const auto& c : kCommands)
    if (c.name == command) return c.permission;
  return std::nullopt;
}

std::string shell_not_allowed(std::string_view command, std::string_view label) {
  return fmt::format("{} not allowed on window \"{}\"", command, label);
}

Reply run_shell_command(Shell& shell, const ShellPageHooks& hooks, std::string_view label,
                        std::string_view command, const Json& args) {
  // The order decides which error a page sees: an unknown name first, then a missing grant, then
  // bad arguments. No branch below may run before the grant check. Commands that take no arguments
  // still need an object.
  auto permission = shell_command_permission(command);
  if (!permission) return fail(fmt::format("unknown shell command {}", command));
  if (!is_granted(label, *permission)) return fail(shell_not_allowed(command, label));
  if (!args.is_object()) return fail("invalid type: expected an argument object");

  std::string_view name = command.substr(kShellCommandPrefix.size());
  if (name == "event_emit") return emit(shell, args);
  if (name == "window_close") return run_hook(hooks.close, label, command);
  if (name == "window_minimize") return run_hook(hooks.minimize, label, command);
  if (name == "window_toggle_maximize") return run_hook(hooks.toggle_maximize, label, command);
  if (name == "window_start_dragging") return run_hook(hooks.start_dragging, label, command);
  if (name == "window_set_position") return set_position(shell, label, args);
  if (name == "window_show") return done(shell.show(label));
  if (name == "window_hide") return done(shell.hide(label));
  if (name == "window_outer_position") return position_reply(shell, label);
  if (name == "window_outer_size") return size_reply(shell, label, true);
  if (name == "window_inner_size") return size_reply(shell, label, false);
  if (name == "window_scale_factor") return value_or_fail(shell.scale_factor(label));
  if (name == "window_is_visible") return value_or_fail(shell.is_visible(label));
  if (name == "window_is_maximized") return value_or_fail(shell.is_maximized(label));
  if (name == "path_app_data_dir") {
    if (hooks.app_data.empty()) return fail("应用数据目录不可用");
    return Json(hooks.app_data.string());
  }
  if (name == "process_exit") return process_exit(shell, args);
  if (name == "process_relaunch") {
    if (!hooks.relaunch) return fail(fmt::format("{} 在此环境中不可用", command));
    return done(hooks.relaunch());
  }
  // Reached only when a name is in kCommands but has no branch above.
  return fail(fmt::format("unknown shell command {}", command));
}

}  // namespace mirelo
