// A shell without a display: it keeps each window's state, records every window
// action, event, tray and exit request, and lets a test or a host program act as
// the user (close a window, pick a tray entry).  Thread-safe; handlers run on
// the calling thread with no lock held, so they may call back into the shell.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "platform/shell.h"

namespace mirelo {

struct HeadlessWindow {
  std::string label;
  std::string title;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool maximizable = true;
  bool always_on_top = false;
  LogicalPoint position;  // outer top-left
  LogicalSize size;       // inner size (the windows have no decorations)
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  std::optional<LogicalRect> restore;  // the bounds before the user maximized it
  std::uint64_t native_id = 0;         // the window system's id a test gave it (0: none)
};

class HeadlessShell final : public Shell {
 public:
  // Creates the windows the configuration marks for creation at start, at the
  // work area's origin (or (0, 0)).
  explicit HeadlessShell(const AppConfig& config = app_config());

  // --- Shell ---
  void emit(std::string_view name, const Json& payload, const EventTarget& target) override;
  bool has_window(std::string_view label) const override;
  ShellStatus show(std::string_view label) override;
  ShellStatus hide(std::string_view label) override;
  ShellStatus set_focus(std::string_view label) override;
  ShellStatus unminimize(std::string_view label) override;
  ShellStatus unmaximize(std::string_view label) override;
  std::expected<bool, std::string> is_visible(std::string_view label) const override;
  std::expected<bool, std::string> is_maximized(std::string_view label) const override;
  std::expected<bool, std::string> is_minimized(std::string_view label) const override;
  std::expected<bool, std::string> is_always_on_top(std::string_view label) const override;
  std::expected<double, std::string> scale_factor(std::string_view label) const override;
  std::optional<std::uint64_t> native_window_id(std::string_view label) const override;
  std::expected<LogicalPoint, std::string> outer_position(std::string_view label) const override;
  std::expected<LogicalSize, std::string> outer_size(std::string_view label) const override;
  std::expected<LogicalSize, std::string> inner_size(std::string_view label) const override;
  ShellStatus set_size(std::string_view label, LogicalSize size) override;
  ShellStatus set_position(std::string_view label, LogicalPoint position) override;
  ShellStatus set_bounds(std::string_view label, LogicalRect bounds, bool animation_step) override;
  ShellStatus set_min_size(std::string_view label, std::optional<LogicalSize> size) override;
  ShellStatus set_max_size(std::string_view label, std::optional<LogicalSize> size) override;
  ShellStatus set_maximizable(std::string_view label, bool maximizable) override;
  ShellStatus set_always_on_top(std::string_view label, bool on_top) override;
  std::optional<LogicalRect> work_area() const override;
  void set_window_event_handler(WindowEventHandler handler) override;
  ShellStatus create_tray(TraySpec spec) override;
  void exit(int code) override;

  // --- What was recorded ---
  RecordingEventSink& events() { return events_; }
  // Window actions that took effect, oldest first, e.g. "show main",
  // "set_size main 1100x760", "set_position main 0,120", "exit 0".
  std::vector<std::string> ops() const;
  void clear_ops();
  std::optional<HeadlessWindow> window(std::string_view label) const;
  std::vector<HeadlessWindow> windows() const;  // in creation order
  std::optional<int> exit_code() const;
  bool has_tray() const;
  std::vector<TrayMenuItem> tray_items() const;
  std::string tray_tooltip() const;

  // --- Acting as the user or the desktop ---
  // Creates a window from its configuration entry (for windows not created at
  // start); an error when the label has no entry or already has a window.
  ShellStatus create_window(std::string_view label) override;
  // The user asks to close the window: the handler decides, and a window that
  // is not kept is destroyed.  Returns what happened; an error without a window.
  std::expected<CloseAction, std::string> request_close(std::string_view label);
  ShellStatus user_minimize(std::string_view label);
  ShellStatus user_maximize(std::string_view label);
  // Picks a tray menu entry / left-clicks the icon; an error without a tray.
  ShellStatus click_tray_item(std::string_view id);
  ShellStatus click_tray_icon();

  void set_work_area(std::optional<LogicalRect> area);
  void set_scale(double scale);
  // Gives a window the id a window system would know it by (nothing has one
  // without a display).
  ShellStatus set_native_window_id(std::string_view label, std::uint64_t id);
  // A host program ends the process here; without one exit() only records.
  void set_exit_callback(std::function<void(int code)> callback);
  // Makes every later call of the named operation ("hide", "set_focus",
  // "create_tray", ...) fail, to exercise callers' failure paths.
  void fail_operation(std::string op);

 private:
  using Lock = std::lock_guard<std::mutex>;
  HeadlessWindow* find(std::string_view label);
  const HeadlessWindow* find(std::string_view label) const;
  ShellStatus check(std::string_view op, std::string_view label) const;  // caller holds mutex_
  void record(std::string op);                                           // caller holds mutex_
  // Checks the operation may run on the window, applies `change` and records
  // "op label detail".
  template <typename F>
  ShellStatus act(std::string_view op, std::string_view label, std::string detail, F&& change);
  void add_window(const WindowConfig& config);  // caller holds mutex_

  mutable std::mutex mutex_;
  RecordingEventSink events_;
  std::vector<HeadlessWindow> windows_;
  std::vector<std::string> ops_;
  std::vector<std::string> failing_;
  std::optional<LogicalRect> work_area_ = LogicalRect{0, 0, 1920, 1040};
  double scale_ = 1.0;
  const AppConfig& config_;
  WindowEventHandler window_handler_;
  std::optional<TraySpec> tray_;
  std::optional<int> exit_code_;
  std::function<void(int)> exit_callback_;
};

}  // namespace mirelo
