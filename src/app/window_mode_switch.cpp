/*
 * Takes the window from its stored mode to the requested one in a fixed sequence: measure, store
 * the old size, lift the limits, animate, place, set the new limits, store the mode. The database
 * carries the state from one call to the next, with a key for the mode and a size key per shape.
 * The mode is written last, so a switch that fails on the way leaves the old mode stored, and the
 * same request runs in full again instead of returning early.
 */
#include "app/window_mode_switch.h"

#include <optional>
#include <thread>

#include "app/window_mode.h"
#include "base/log.h"
#include "db/meta.h"

namespace mirelo {

namespace {

constexpr std::string_view kMain = "main";

// A failed read and a key without a value look the same to the caller: both give nullopt.
std::optional<std::string> stored(const std::filesystem::path& db, std::string_view key) {
  auto v = get_meta(db, key);
  if (!v || !*v) return std::nullopt;
  return **v;
}

}  // namespace

std::expected<void, std::string> switch_window_mode(Shell& shell, const std::filesystem::path& db,
                                                    std::string_view mode,
                                                    const std::function<void()>& pause) {
  const WindowMode target = parse_window_mode(mode);
  const WindowMode current = parse_window_mode(stored(db, kWinModeKey).value_or(""));
  if (current == target) return {};
  if (!shell.has_window(kMain)) return std::unexpected(std::string("主窗口未找到"));

  auto failed = [target](std::string error) -> std::expected<void, std::string> {
    log_error("window_mode", "切换到 {} 失败: {}", window_mode_name(target), error);
    return std::unexpected(std::move(error));
  };

  // The scale is read only as a test and its value dropped: a window that cannot report it is
  // turned down before anything is stored or moved.
  if (auto scale = shell.scale_factor(kMain); !scale) return failed(scale.error());
  auto size = shell.inner_size(kMain);
  if (!size) return failed(size.error());
  (void)set_meta(db, current == WindowMode::kDesktop ? kWinDesktopSizeKey : kWinPhoneSizeKey,
                 format_window_size(*size));
  auto position = shell.outer_position(kMain);
  if (!position) return failed(position.error());

  // A maximized desktop window comes back to its normal state before it
  // shrinks; the size saved above is the maximized one.
  if (target == WindowMode::kPhone) {
    if (auto maximized = shell.is_maximized(kMain); maximized && *maximized) (void)shell.unmaximize(kMain);
  }

  // The limits of the shape being left could hold the window back from the frames and from its
  // final size.
  if (auto r = shell.set_min_size(kMain, std::nullopt); !r) return failed(r.error());
  if (auto r = shell.set_max_size(kMain, std::nullopt); !r) return failed(r.error());

  const LogicalRect from{position->x, position->y, size->width, size->height};
  const std::string_view size_key = target == WindowMode::kDesktop ? kWinDesktopSizeKey : kWinPhoneSizeKey;
  const LogicalRect to = mode_switch_target(target, stored(db, size_key), from, shell.work_area());

  for (const LogicalRect& frame : mode_switch_frames(from, to)) {
    // Refused bounds fall back to separate size and position calls; if those fail too, the
    // animation stops early and the placement after the loop still runs.
    if (!shell.set_bounds(kMain, frame, true)) {
      if (!shell.set_size(kMain, {frame.width, frame.height}) || !shell.set_position(kMain, {frame.x, frame.y}))
        break;
    }
    if (pause) {
      pause();
    } else {
      std::this_thread::sleep_for(kAnimationPause);
    }
  }

  if (!shell.set_bounds(kMain, to, false)) {
    if (auto r = shell.set_size(kMain, {to.width, to.height}); !r) return failed(r.error());
    if (auto r = shell.set_position(kMain, {to.x, to.y}); !r) return failed(r.error());
  }

  const WindowSizeLimits limits = mode_size_limits(target);
  if (auto r = shell.set_min_size(kMain, limits.min); !r) return failed(r.error());
  // Without a maximum there is nothing to set, since the old one was removed before the animation.
  if (limits.max) {
    if (auto r = shell.set_max_size(kMain, limits.max); !r) return failed(r.error());
  }

  // The window manager may have adjusted the placement while the limits were
  // off; put it where it belongs once more.
  (void)shell.set_size(kMain, {to.width, to.height});
  (void)shell.set_position(kMain, {to.x, to.y});
  (void)shell.set_maximizable(kMain, limits.maximizable);
  (void)set_meta(db, kWinModeKey, window_mode_name(target));
  return {};
}

std::expected<void, std::string> set_window_mode(AppContext& app, const std::filesystem::path& db,
                                                 const std::string& mode) {
  return switch_window_mode(app.shell, db, mode);
}

}  // namespace mirelo
