// The application's fixed description: identity, windows, page policy, local-file
// scope, update settings, and which of the shell's own commands each window's
// page may call.  Built into the program; nothing here changes at run time.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace mirelo {

struct WindowSizeLimit {
  double width;
  double height;
};

struct WindowConfig {
  std::string_view label;
  std::string_view page;   // the page of the front-end bundle it loads
  std::string_view title;
  double width;            // logical pixels
  double height;
  std::optional<WindowSizeLimit> min_size;
  std::optional<WindowSizeLimit> max_size;
  bool create_at_start;
  bool visible;            // when created
  bool focus;              // takes the focus when created
  bool focusable;
  bool resizable;
  bool maximizable;
  bool decorations;        // system frame and title bar
  bool transparent;
  bool always_on_top;
  bool skip_taskbar;
  bool shadow;
};

struct UpdaterConfig {
  std::string_view endpoint;    // URL template with {{target}}, {{arch}}, {{current_version}}
  std::string_view public_key;  // signature key of the installers
};

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;  // also names the data folder
  std::string_view package_name;
  std::string_view description;
  std::string_view dev_url;        // the front-end's development server
  std::string_view frontend_dist;  // built front-end, relative to the sources
  std::span<const std::string_view> icons;
  std::span<const WindowConfig> windows;  // in creation order
  std::string_view csp;
  std::string_view dev_csp;
  bool asset_protocol;
  // Folders under the data folder ("$APPDATA") whose files pages may load.
  std::span<const std::string_view> asset_scope;
  UpdaterConfig updater;
};

const AppConfig& app_config();

// The window entry with exactly this label, or null.
const WindowConfig* find_window_config(std::string_view label);

// The shell's own commands a page may call, by family.  The application's IPC
// commands are not among them: every window may invoke those.
enum class ShellPermission {
  kEvents,                // listen, unlisten, emit to all or to one window
  kWindowQueries,         // sizes, positions, states, monitors, cursor, scale factor
  kWindowClose,
  kWindowMinimize,
  kWindowToggleMaximize,
  kWindowStartDragging,
  kWindowSetPosition,
  kWindowShow,
  kWindowHide,
  kAppInfo,               // name, version, identifier, shell version, app event listeners
  kMenu,
  kPaths,
  kTray,
  kResources,
  kProcessExit,
  kProcessRestart,
};

// Labels that hold grants; "goose" has grants but never a window.
inline constexpr std::string_view kGrantLabels[] = {"main", "pet", "toast", "goose"};

// True when the page of window `label` may call commands of `permission`.
// Labels compare exactly; an unknown label is granted nothing.
bool is_granted(std::string_view label, ShellPermission permission);

}  // namespace mirelo
