// The tray icon and its menu: show the main window, open its settings screen, or
// quit.  The handlers run on the event-loop thread and drop every failure.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace mirelo {

inline constexpr std::string_view kTrayShowId = "show";
inline constexpr std::string_view kTraySettingsId = "settings";
inline constexpr std::string_view kTrayQuitId = "quit";
inline constexpr std::string_view kTrayOpenSettingsEvent = "tray-open-settings";

// The menu: "显示窗口", "设置", a separator, "退出", with the tooltip.
TraySpec tray_spec();

// Creates the tray.  The handlers ask `db_path` for the database at each event
// (nullopt while it is not set up).  The error is the shell's.
std::expected<void, std::string> setup_tray(
    Shell& shell, std::function<std::optional<std::filesystem::path>()> db_path);

// A menu entry was chosen.  `db` is null while the database is not set up; quit
// then exits without storing the close time.  Unknown ids do nothing.
void on_tray_menu(Shell& shell, const std::filesystem::path* db, std::string_view id);

// The icon was left-clicked: show and focus the main window.  Unlike a second
// start of the program, this does not restore a minimized window.
void on_tray_icon(Shell& shell);

}  // namespace mirelo
