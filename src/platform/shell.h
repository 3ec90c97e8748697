// The desktop shell as the back-end sees it: windows addressed by label, events
// to the pages, the tray, and process exit.  Two implementations: the desktop one
// (GTK) and a headless one that records everything (tests, loopback bridge).
//
// Geometry is in logical units (physical pixels divided by the window's scale
// factor).  A position is a window's outer top-left corner; set_size and
// inner_size are the content size, which equals the outer size for a window
// without decorations.
//
// Every window operation on a label with no window fails with an error text, as
// does an operation the windowing system refuses.  Callers decide which failures
// matter; most handlers drop them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/events.h"

namespace mirelo {

struct LogicalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPoint&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const LogicalRect&) const = default;
};

using ShellStatus = std::expected<void, std::string>;

// One entry of the tray menu; an empty id makes a separator.
struct TrayMenuItem {
  std::string id;
  std::string label;
};

struct TraySpec {
  std::vector<TrayMenuItem> items;
  std::string tooltip;
  // Called on the event-loop thread with the chosen item's id.
  std::function<void(std::string_view id)> on_menu;
  // Called when the left mouse button is released over the icon; every other
  // pointer event on the icon is the shell's own business.
  std::function<void()> on_left_click;
};

// What happens to a window the user asked to close.
enum class CloseAction { kClose, kPrevent };

// The window events the shell reports.  Only a close request needs an answer;
// everything else (moves, resizes, focus changes, ...) arrives as kOther.
enum class WindowEvent { kCloseRequested, kOther };

using WindowEventHandler = std::function<CloseAction(std::string_view label, WindowEvent event)>;

class Shell : public EventSink {
 public:
  ~Shell() override = default;

  // --- Windows --------------------------------------------------------------
  virtual bool has_window(std::string_view label) const = 0;
  // Creates a window from its configuration entry (for windows the start does
  // not create); an error when the label has no entry or already has a window.
  virtual ShellStatus create_window(std::string_view label) = 0;

  virtual ShellStatus show(std::string_view label) = 0;
  virtual ShellStatus hide(std::string_view label) = 0;
  virtual ShellStatus set_focus(std::string_view label) = 0;
  virtual ShellStatus unminimize(std::string_view label) = 0;
  virtual ShellStatus unmaximize(std::string_view label) = 0;

  virtual std::expected<bool, std::string> is_visible(std::string_view label) const = 0;
  virtual std::expected<bool, std::string> is_maximized(std::string_view label) const = 0;
  // Whether the window is minimised (iconified) now.
  virtual std::expected<bool, std::string> is_minimized(std::string_view label) const = 0;
  // Whether the window stays above the others (as the window system reports it,
  // else as last set).
  virtual std::expected<bool, std::string> is_always_on_top(std::string_view label) const = 0;
  virtual std::expected<double, std::string> scale_factor(std::string_view label) const = 0;
  // The window system's own id of the window (under X11 its XID), so that code
  // looking at every window of the desktop can tell this one apart; nullopt
  // when the window has none (not created, not realised, no X11, no desktop).
  virtual std::optional<std::uint64_t> native_window_id(std::string_view label) const {
    (void)label;
    return std::nullopt;
  }
  virtual std::expected<LogicalPoint, std::string> outer_position(std::string_view label) const = 0;
  virtual std::expected<LogicalSize, std::string> outer_size(std::string_view label) const = 0;
  virtual std::expected<LogicalSize, std::string> inner_size(std::string_view label) const = 0;

  // The window keeps within its size limits, as a window manager keeps it.
  virtual ShellStatus set_size(std::string_view label, LogicalSize size) = 0;
  virtual ShellStatus set_position(std::string_view label, LogicalPoint position) = 0;
  // Moves and sizes the window in one step.  An animation step may skip
  // repainting; the final placement of an animation passes false.
  virtual ShellStatus set_bounds(std::string_view label, LogicalRect bounds,
                                 bool animation_step) = 0;
  // nullopt removes the limit.
  virtual ShellStatus set_min_size(std::string_view label, std::optional<LogicalSize> size) = 0;
  virtual ShellStatus set_max_size(std::string_view label, std::optional<LogicalSize> size) = 0;
  virtual ShellStatus set_maximizable(std::string_view label, bool maximizable) = 0;
  virtual ShellStatus set_always_on_top(std::string_view label, bool on_top) = 0;

  // The work area (the monitor minus panels) of the monitor the main window is
  // on; nullopt when the shell cannot tell.
  virtual std::optional<LogicalRect> work_area() const = 0;

  // The handler sees every reported window event on the event-loop thread.
  // Without a handler a close request closes the window.
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;

  // --- Tray -----------------------------------------------------------------
  // Creates the tray icon (the application's window icon) with its menu.  There
  // is one tray per process.
  virtual ShellStatus create_tray(TraySpec spec) = 0;

  // --- Process --------------------------------------------------------------
  // Ends the application with this exit code.  Nothing pending is awaited.
  virtual void exit(int code) = 0;
};

}  // namespace mirelo
