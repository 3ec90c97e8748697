// The command that changes the main window's shape: it remembers the size of the
// shape being left, moves the window (keeping its centre, inside the work area)
// in a short animation, and sets the new shape's size limits and maximize button.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/context.h"
#include "platform/shell.h"

namespace mirelo {

inline constexpr std::chrono::milliseconds kAnimationPause{10};

// Switches the main window to "desktop" (exactly that text) or else to phone.
// Null when the stored mode already is the target.  `pause` runs after each
// animation step (10 ms by default); the whole switch runs on the calling
// (event-loop) thread.
std::expected<void, std::string> switch_window_mode(Shell& shell, const std::filesystem::path& db,
                                                    std::string_view mode,
                                                    const std::function<void()>& pause = {});

// The IPC command set_window_mode.
std::expected<void, std::string> set_window_mode(AppContext& app, const std::filesystem::path& db,
                                                 const std::string& mode);

}  // namespace mirelo
