// The main window's two shapes, phone and desktop: the remembered sizes, where the
// window goes when it changes shape, the animation frames, and the size limits.
// All geometry is in logical units.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace mirelo {

enum class WindowMode { kPhone, kDesktop };

inline constexpr std::string_view kWinModeKey = "win_mode";
inline constexpr std::string_view kWinPhoneSizeKey = "win_phone_size";
inline constexpr std::string_view kWinDesktopSizeKey = "win_desktop_size";

// Desktop only for exactly "desktop"; any other text means phone.
WindowMode parse_window_mode(std::string_view text);
std::string_view window_mode_name(WindowMode mode);  // "desktop" / "phone"

// "480x800", "480.5 X 800", "4.8e2x8e2": the width and height, both finite and
// above 0; nullopt for anything else.
std::optional<LogicalSize> parse_window_size(std::string_view text);

// The stored form: each side rounded (halves away from zero), "480x800".
std::string format_window_size(LogicalSize size);

// The phone size from the stored text (nullopt: unset or unreadable): 480 x 800
// when it does not parse, then width 440..600 and height 720..1000.
LogicalSize phone_size_from(std::optional<std::string_view> stored);

// The desktop size from the stored text: 1100 x 760 when it does not parse,
// raised to at least 900 x 600, then lowered to the work-area size (each side of
// which counts as at least 1).
LogicalSize desktop_size_from(std::optional<std::string_view> stored, LogicalSize work_area);

// The stored sizes through the settings store; a failed read counts as unset.
// Never fail.
LogicalSize read_phone_size(const std::filesystem::path& db);
LogicalSize read_desktop_size(const std::filesystem::path& db, double work_area_width,
                              double work_area_height);

// The work-area size used when the shell cannot tell one.
inline constexpr LogicalSize kFallbackWorkAreaSize{1100, 760};

// Where a window of `old_size` at `position` goes when it becomes `new_size`: it
// keeps its centre, clamped into the work area (a window larger than the work
// area goes to its origin).  Without a work area it keeps its top-left corner.
LogicalPoint mode_switch_position(LogicalPoint position, LogicalSize old_size,
                                  LogicalSize new_size, std::optional<LogicalRect> work_area);

// The new size and position of a switch to `target`, given the stored size text
// of that mode.  The phone size ignores the work area; the desktop size is
// limited by it (or by the fallback size when there is none).
LogicalRect mode_switch_target(WindowMode target, std::optional<std::string_view> stored_size,
                               LogicalRect current, std::optional<LogicalRect> work_area);

inline constexpr int kAnimationSteps = 12;

// The animation from `from` to `to` on an ease-out cubic curve; the last frame
// is exactly `to`.
std::array<LogicalRect, kAnimationSteps> mode_switch_frames(LogicalRect from, LogicalRect to);

struct WindowSizeLimits {
  LogicalSize min;
  std::optional<LogicalSize> max;
  bool maximizable;
};

// Phone: 440 x 720 to 600 x 1000, no maximize button.  Desktop: at least
// 900 x 600, no maximum, maximize button on.
WindowSizeLimits mode_size_limits(WindowMode mode);

}  // namespace mirelo
