// The desktop shell: GTK 3 windows each holding a WebKitGTK view of the embedded
// pages, all sharing one web context.  Pages reach the back-end through the IPC
// object installed before their scripts run; the calling window's label is the
// one of the view the message came from, never something the page says.
//
// Every Shell operation may be called from any thread: off the event-loop thread
// it is carried over to it (events without waiting, window operations waiting
// for their result).
//
// This header includes no GTK header, so the program entry builds without them.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/config.h"
#include "platform/ipc_bridge.h"
#include "platform/shell.h"

namespace mirelo {

// One answer of the embedded page server.
struct PageResponse {
  std::string mime;
  std::string body;
  std::string csp;  // the Content-Security-Policy header; empty for none
};
using PageServer = std::function<std::expected<PageResponse, std::string>(std::string_view path)>;

// Answers one request exactly once, from any thread.  Dropping it unanswered
// answers the page with a transport error.
using IpcResponder = std::move_only_function<void(IpcReply)>;
// The application's commands (everything but "shell.*"), called on the
// event-loop thread with the calling window's label.
using IpcHandler = std::function<void(std::string_view label, IpcRequest request, IpcResponder respond)>;

struct GtkShellOptions {
  const AppConfig* config = nullptr;  // app_config() when null
  PageServer pages;
  IpcHandler ipc;
  std::filesystem::path app_data;     // the local-file scope and the path command
  std::filesystem::path runtime_dir;  // private folder for the tray icon file
  // Runs before a fresh copy is started by the page's restart command (the
  // running copy's single-instance place must be free by then).
  std::function<void()> before_relaunch;
  // SIGTERM, SIGINT or SIGHUP arrived; without this the shell exits with 0.
  std::function<void()> on_terminate;
};

class GtkShell final : public Shell {
 public:
  // Opens the display; fails with a readable text when there is none.
  static std::expected<std::unique_ptr<GtkShell>, std::string> create(GtkShellOptions options);
  ~GtkShell() override;

  // Creates the windows the configuration marks for creation, runs `on_ready`
  // (the start-up sequence) and the event loop until exit().  `on_ready` runs on
  // a thread of its own, so that the pages load and draw meanwhile, but nothing
  // the pages, the windows, the tray, a signal or a later start asks for is
  // handled before it returns; posted tasks wait for it too.  The exit code, or
  // the error of `on_ready` (the loop then ends as soon as it returns).
  std::expected<int, std::string> run(const std::function<std::expected<void, std::string>()>& on_ready);

  // Runs `task` on the event-loop thread, after the tasks posted before it and
  // not before the start-up sequence has returned.
  void post(std::function<void()> task);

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
  std::optional<std::uint64_t> native_window_id(std::string_view label) const override;
  ShellStatus create_window(std::string_view label) override;
  std::expected<double, std::string> scale_factor(std::string_view label) const override;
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

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirelo
