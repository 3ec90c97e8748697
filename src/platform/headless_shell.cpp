/*
 * Simulates the desktop shell in memory: windows are plain records in `windows_`, and no real
 * window is made. Requests to change a window run through `act`, which locks, asks `check` whether
 * the operation may go ahead, changes the record and writes a line of text to `ops_`. A caller can
 * read that log and the window states back, make chosen operations fail, and play the user's part
 * by closing, maximizing or clicking the tray. One mutex guards the shared state; the private
 * helpers expect it to be held already, and the stored callbacks are copied out and run after it
 * is released.
 */
#include "platform/headless_shell.h"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

namespace mirelo {
namespace {

std::string size_text(LogicalSize s) { return fmt::format("{}x{}", s.width, s.height); }
std::string point_text(LogicalPoint p) { return fmt::format("{},{}", p.x, p.y); }
std::string limit_text(const std::optional<LogicalSize>& s) { return s ? size_text(*s) : "none"; }

// A window manager keeps a window within its size limits.
LogicalSize within_limits(LogicalSize s, const HeadlessWindow& w) {
  // The minimum is applied first and the maximum second, so the maximum wins if the two conflict:
  // width 500 with minimum 800 and maximum 600 goes to 800, then to 600. A limit that is not set
  // leaves the size alone.
  if (w.min_size) {
    s.width = std::max(s.width, w.min_size->width);
    s.height = std::max(s.height, w.min_size->height);
  }
  if (w.max_size) {
    s.width = std::min(s.width, w.max_size->width);
    s.height = std::min(s.height, w.max_size->height);
  }
  return s;
}

std::string missing_window(std::string_view label) {
  return fmt::format("窗口不存在: {}", label);
}

}  // namespace

HeadlessShell::HeadlessShell(const AppConfig& config) : config_(config) {
  // `add_window` expects `mutex_` to be held, here as in `create_window`.
  Lock lock(mutex_);
  for (const auto& w : config_.windows)
    if (w.create_at_start) add_window(w);
}

// Adds a window in the state its configuration gives, without writing to `ops_`. The caller holds
// `mutex_`. The new element may move the others in memory, so a pointer got from `find` before
// this call must not be used after it.
void HeadlessShell::add_window(const WindowConfig& c) {
  HeadlessWindow w;
  w.label = std::string(c.label);
  w.title = std::string(c.title);
  w.visible = c.visible;
  w.maximizable = c.maximizable;
  w.always_on_top = c.always_on_top;
  // Without a work area the position keeps the default of `HeadlessWindow`.
  if (work_area_) w.position = {work_area_->x, work_area_->y};
  if (c.min_size) w.min_size = LogicalSize{c.min_size->width, c.min_size->height};
  if (c.max_size) w.max_size = LogicalSize{c.max_size->width, c.max_size->height};
  // The limits must be in `w` by now, since `within_limits` reads them from there.
  w.size = within_limits({c.width, c.height}, w);
  // A window configured with focus but hidden does not take it. The others lose theirs first, so
  // that at most one window has the focus.
  if (c.focus && c.visible) {
    for (auto& other : windows_) other.focused = false;
    w.focused = true;
  }
  windows_.push_back(std::move(w));
}

// Returns the first window with this label, or null. The pointer leads into `windows_`, so it
// holds only while the caller keeps `mutex_` and no window is added or erased.
HeadlessWindow* HeadlessShell::find(std::string_view label) {
  for (auto& w : windows_)
    if (w.label == label) return &w;
  return nullptr;
}

const HeadlessWindow* HeadlessShell::find(std::string_view label) const {
  for (const auto& w : windows_)
    if (w.label == label) return &w;
  return nullptr;
}

// The gate before an operation. A name listed in `failing_` fails first, whatever the window, even
// if the label is unknown as well. An empty label skips the window test, which is how
// `create_tray` asks about an operation that belongs to no window.
ShellStatus HeadlessShell::check(std::string_view op, std::string_view label) const {
  if (std::find(failing_.begin(), failing_.end(), op) != failing_.end())
    return std::unexpected(fmt::format("窗口操作失败: {}", op));
  if (!label.empty() && !find(label)) return std::unexpected(missing_window(label));
  return {};
}

void HeadlessShell::record(std::string op) { ops_.push_back(std::move(op)); }

// Runs `change` with `mutex_` held, so the callable works on the members directly. A refused
// operation returns before both the change and the log entry, so it leaves no trace. The entry is
// the operation, the label and any detail: `set_always_on_top` for "main" gives "set_always_on_top
// main true", while `show` gives just "show main".
template <typename F>
ShellStatus HeadlessShell::act(std::string_view op, std::string_view label, std::string detail,
                               F&& change) {
  Lock lock(mutex_);
  if (auto ok = check(op, label); !ok) return ok;
  change(*find(label));
  record(detail.empty() ? fmt::format("{} {}", op, label)
                        : fmt::format("{} {} {}", op, label, detail));
  return {};
}

// Goes straight to `events_`, without taking `mutex_` and without an entry in `ops_`.
void HeadlessShell::emit(std::string_view name, const Json& payload, const EventTarget& target) {
  events_.emit(name, payload, target);
}

bool HeadlessShell::has_window(std::string_view label) const {
  Lock lock(mutex_);
  return find(label) != nullptr;
}

ShellStatus HeadlessShell::show(std::string_view label) {
  return act("show", label, "", [](HeadlessWindow& w) { w.visible = true; });
}

ShellStatus HeadlessShell::hide(std::string_view label) {
  // The focus is dropped with the visibility and no other window receives it, so afterwards no
  // window may be focused.
  return act("hide", label, "", [](HeadlessWindow& w) {
    w.visible = false;
    w.focused = false;
  });
}

ShellStatus HeadlessShell::set_focus(std::string_view label) {
  return act("set_focus", label, "", [this](HeadlessWindow& w) {
    // The loop also clears the target itself, so the flag is set after it.
    for (auto& other : windows_) other.focused = false;
    w.focused = true;
  });
}

ShellStatus HeadlessShell::unminimize(std::string_view label) {
  return act("unminimize", label, "", [](HeadlessWindow& w) { w.minimized = false; });
}

ShellStatus HeadlessShell::unmaximize(std::string_view label) {
  return act("unmaximize", label, "", [](HeadlessWindow& w) {
    // Puts back the rectangle that `user_maximize` saved. A window that is not maximized stays
    // where it is, yet the call still succeeds and is logged.
    if (w.maximized && w.restore) {
      w.position = {w.restore->x, w.restore->y};
      w.size = {w.restore->width, w.restore->height};
    }
    w.maximized = false;
    w.restore.reset();
  });
}

// The queries pass through `check` too, so they can be made to fail by name, but they are not
// logged.
std::expected<bool, std::string> HeadlessShell::is_visible(std::string_view label) const {
  Lock lock(mutex_);
  if (auto ok = check("is_visible", label); !ok) return std::unexpected(ok.error());
  return find(label)->visible;
}

std::expected<bool, std::string> HeadlessShell::is_maximized(std::string_view label) const {
  Lock lock(mutex_);
  if (auto ok = check("is_maximized", label); !ok) return std::unexpected(ok.error());
  return find(label)->maximized;
}

std::expected<bool, std::string> HeadlessShell::is_minimized(std::string_view label) const {
  Lock lock(mutex_);
  if (auto ok = check("is_minimized", label); !ok) return std::unexpected(ok.error());
  return find(label)->minimized;
}

std::expected<bool, std::string> HeadlessShell::is_always_on_top(std::string_view label) const {
  Lock lock(mutex_);
  if (auto ok = check("is_always_on_top", label); !ok) return std::unexpected(ok.error());
  return find(label)->always_on_top;
}

// Id 0 stands for "none set", so it gives the same empty answer as an unknown label. `check` is
// not asked here.
std::optional<std::uint64_t> HeadlessShell::native_window_id(std::string_view label) const {
  Lock lock(mutex_);
  const HeadlessWindow* w = find(label);
  if (w == nullptr || w->native_id == 0) return std::nullopt;
  return w->native_id;
}

std::expected<double, std::string> HeadlessShell::scale_factor(std::string_view label) const {
  Lock lock(mutex_);
  if (auto ok = check("scale_factor", label); !ok) return std::unexpected(ok.error());
  // One scale serves all windows; the label only has to name an existing one.
  return scale_;
}

std::expected<LogicalPoint, std::string> HeadlessShell::outer_position(
    std::string_view label) const {
  Lock lock(mutex_);
  if (auto ok = check("outer_position", label); !ok) return std::unexpected(ok.error());
  return find(label)->position;
}

std::expected<LogicalSize, std::string> HeadlessShell::outer_size(std::string_view label) const {
  Lock lock(mutex_);
  if (auto ok = check("outer_size", label); !ok) return std::unexpected(ok.error());
  return find(label)->size;
}

std::expected<LogicalSize, std::string> HeadlessShell::inner_size(std::string_view label) const {
  Lock lock(mutex_);
  if (auto ok = check("inner_size", label); !ok) return std::unexpected(ok.error());
  // The same value as `outer_size`: the simulated window has no frame that would make the two
  // differ.
  return find(label)->size;
}

ShellStatus HeadlessShell::set_size(std::string_view label, LogicalSize size) {
  // The log gets the size that was asked for, while the window gets the size after its limits, so
  // the two can differ.
  return act("set_size", label, size_text(size),
             [size](HeadlessWindow& w) { w.size = within_limits(size, w); });
}

ShellStatus HeadlessShell::set_position(std::string_view label, LogicalPoint position) {
  return act("set_position", label, point_text(position),
             [position](HeadlessWindow& w) { w.position = position; });
}

ShellStatus HeadlessShell::set_bounds(std::string_view label, LogicalRect b, bool animation_step) {
  // The log line ends in " step" for a step of an animation; the flag has no other effect.
  std::string detail = fmt::format("{} {}{}", point_text({b.x, b.y}), size_text({b.width, b.height}),
                                   animation_step ? " step" : "");
  return act("set_bounds", label, std::move(detail), [b](HeadlessWindow& w) {
    w.position = {b.x, b.y};
    w.size = within_limits({b.width, b.height}, w);
  });
}

ShellStatus HeadlessShell::set_min_size(std::string_view label, std::optional<LogicalSize> size) {
  // A new limit acts on the current size at once, but lifting it does not bring the old size back:
  // width 500 under a new minimum of 700 becomes 700, and stays 700 when the minimum is cleared.
  return act("set_min_size", label, limit_text(size), [size](HeadlessWindow& w) {
    w.min_size = size;
    w.size = within_limits(w.size, w);
  });
}

ShellStatus HeadlessShell::set_max_size(std::string_view label, std::optional<LogicalSize> size) {
  return act("set_max_size", label, limit_text(size), [size](HeadlessWindow& w) {
    w.max_size = size;
    w.size = within_limits(w.size, w);
  });
}

ShellStatus HeadlessShell::set_maximizable(std::string_view label, bool maximizable) {
  return act("set_maximizable", label, maximizable ? "true" : "false",
             [maximizable](HeadlessWindow& w) { w.maximizable = maximizable; });
}

ShellStatus HeadlessShell::set_always_on_top(std::string_view label, bool on_top) {
  return act("set_always_on_top", label, on_top ? "true" : "false",
             [on_top](HeadlessWindow& w) { w.always_on_top = on_top; });
}

std::optional<LogicalRect> HeadlessShell::work_area() const {
  Lock lock(mutex_);
  return work_area_;
}

void HeadlessShell::set_window_event_handler(WindowEventHandler handler) {
  Lock lock(mutex_);
  window_handler_ = std::move(handler);
}

ShellStatus HeadlessShell::create_tray(TraySpec spec) {
  Lock lock(mutex_);
  if (auto ok = check("create_tray", ""); !ok) return ok;
  // There is one tray at most: a second request is refused and the first tray keeps its items and
  // handlers.
  if (tray_) return std::unexpected(std::string("托盘已存在"));
  tray_ = std::move(spec);
  record("create_tray");
  return {};
}

void HeadlessShell::exit(int code) {
  std::function<void(int)> callback;
  {
    Lock lock(mutex_);
    // The first code is kept, but each call is logged and reaches the callback with its own code:
    // after exit(0) and exit(3), `exit_code` still gives 0 while the callback has seen both.
    if (!exit_code_) exit_code_ = code;
    record(fmt::format("exit {}", code));
    callback = exit_callback_;
  }
  // Called after the lock is released, so the callback may use the shell again.
  if (callback) callback(code);
}

std::vector<std::string> HeadlessShell::ops() const {
  Lock lock(mutex_);
  return ops_;
}

void HeadlessShell::clear_ops() {
  Lock lock(mutex_);
  ops_.clear();
}

// Gives a copy, a snapshot that later operations do not change.
std::optional<HeadlessWindow> HeadlessShell::window(std::string_view label) const {
  Lock lock(mutex_);
  if (const auto* w = find(label)) return *w;
  return std::nullopt;
}

std::vector<HeadlessWindow> HeadlessShell::windows() const {
  Lock lock(mutex_);
  return windows_;
}

std::optional<int> HeadlessShell::exit_code() const {
  Lock lock(mutex_);
  return exit_code_;
}

bool HeadlessShell::has_tray() const {
  Lock lock(mutex_);
  return tray_.has_value();
}

std::vector<TrayMenuItem> HeadlessShell::tray_items() const {
  Lock lock(mutex_);
  return tray_ ? tray_->items : std::vector<TrayMenuItem>{};
}

std::string HeadlessShell::tray_tooltip() const {
  Lock lock(mutex_);
  return tray_ ? tray_->tooltip : std::string();
}

// Builds the window anew from its configuration, whether it was left out at start or was closed
// since; nothing of an earlier window's state returns. A label that is already open is refused, as
// is one without a configuration.
ShellStatus HeadlessShell::create_window(std::string_view label) {
  Lock lock(mutex_);
  if (find(label)) return std::unexpected(fmt::format("窗口已存在: {}", label));
  for (const auto& c : config_.windows) {
    if (c.label == label) {
      add_window(c);
      record(fmt::format("create_window {}", label));
      return {};
    }
  }
  return std::unexpected(fmt::format("没有窗口配置: {}", label));
}

std::expected<CloseAction, std::string> HeadlessShell::request_close(std::string_view label) {
  WindowEventHandler handler;
  {
    Lock lock(mutex_);
    if (!find(label)) return std::unexpected(missing_window(label));
    handler = window_handler_;
  }
  // The handler runs unlocked: it hides, stores and emits through this shell.
  CloseAction action = handler ? handler(label, WindowEvent::kCloseRequested) : CloseAction::kClose;
  if (action == CloseAction::kClose) {
    Lock lock(mutex_);
    // The window is looked up again because the lock was released meanwhile and the handler may
    // have removed it. In that case nothing is erased or logged, but the caller still gets
    // `kClose`.
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const HeadlessWindow& w) { return w.label == label; });
    if (it != windows_.end()) {
      windows_.erase(it);
      record(fmt::format("destroy {}", label));
    }
  }
  return action;
}

// Acts as the user rather than the program, so it changes the state without an entry in `ops_`.
ShellStatus HeadlessShell::user_minimize(std::string_view label) {
  Lock lock(mutex_);
  HeadlessWindow* w = find(label);
  if (!w) return std::unexpected(missing_window(label));
  w->minimized = true;
  w->focused = false;
  return {};
}

ShellStatus HeadlessShell::user_maximize(std::string_view label) {
  Lock lock(mutex_);
  HeadlessWindow* w = find(label);
  if (!w) return std::unexpected(missing_window(label));
  if (!w->maximizable || w->maximized) return {};  // the button does nothing
  // Saved before the position and size are overwritten, for `unmaximize` to put back.
  w->restore = LogicalRect{w->position.x, w->position.y, w->size.width, w->size.height};
  w->maximized = true;
  // Without a work area the window keeps its size and moves to 0,0. With one of 1920x1040 and a
  // maximum size of 1200x900, it ends up 1200x900 at the area's corner.
  LogicalRect area = work_area_.value_or(LogicalRect{0, 0, w->size.width, w->size.height});
  w->position = {area.x, area.y};
  w->size = within_limits({area.width, area.height}, *w);
  return {};
}

ShellStatus HeadlessShell::click_tray_item(std::string_view id) {
  std::function<void(std::string_view)> handler;
  {
    Lock lock(mutex_);
    if (!tray_) return std::unexpected(std::string("托盘不存在"));
    // Only an id present in the menu can be clicked, and an empty id is refused even if an item
    // carries it.
    bool listed = !id.empty() && std::any_of(tray_->items.begin(), tray_->items.end(),
                                             [&](const TrayMenuItem& i) { return i.id == id; });
    if (!listed) return std::unexpected(fmt::format("托盘菜单没有这一项: {}", id));
    handler = tray_->on_menu;
  }
  if (handler) handler(id);
  return {};
}

ShellStatus HeadlessShell::click_tray_icon() {
  std::function<void()> handler;
  {
    Lock lock(mutex_);
    if (!tray_) return std::unexpected(std::string("托盘不存在"));
    handler = tray_->on_left_click;
  }
  if (handler) handler();
  return {};
}

// Read when a window is added or maximized; windows already in place are not moved.
void HeadlessShell::set_work_area(std::optional<LogicalRect> area) {
  Lock lock(mutex_);
  work_area_ = area;
}

void HeadlessShell::set_scale(double scale) {
  Lock lock(mutex_);
  scale_ = scale;
}

ShellStatus HeadlessShell::set_native_window_id(std::string_view label, std::uint64_t id) {
  Lock lock(mutex_);
  HeadlessWindow* w = find(label);
  if (w == nullptr) return std::unexpected(missing_window(label));
  w->native_id = id;
  return {};
}

void HeadlessShell::set_exit_callback(std::function<void(int code)> callback) {
  Lock lock(mutex_);
  exit_callback_ = std::move(callback);
}

// From now on `check` refuses this operation for every window. The name must equal the one the
// method passes, such as "set_size".
void HeadlessShell::fail_operation(std::string op) {
  Lock lock(mutex_);
  failing_.push_back(std::move(op));
}

}  // namespace mirelo
