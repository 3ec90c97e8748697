// The desktop shell's inside, shared by its source files.  Everything here runs
// on the event-loop thread unless it says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/asset_scope.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/shell_commands.h"

namespace mirelo {

// The custom scheme of the pages and the origin they are served from.
inline constexpr const char* kPageScheme = "mirelo";
inline constexpr std::string_view kPageOrigin = "mirelo://localhost";
// The local-file protocol: "asset://localhost/" + the encoded absolute path.
inline constexpr const char* kAssetScheme = "asset";
inline constexpr std::string_view kAssetBase = "asset://localhost/";

// The right button's presses on a web view since the host last answered a
// context menu one of them asked for, followed until the page has the release
// of each (see gtk_web.cpp).
struct RightPresses {
  guint32 first = 0;                     // time of the first of them; 0: none
  guint32 last = 0;                      // time of the latest
  std::optional<guint32> early_release;  // the latest one's release, come before the host's answer
  bool menu_shown = false;               // a menu they asked for shows: the release goes to the menu
};

struct GtkWin {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  const WindowConfig* config = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  bool maximizable = true;
  bool keep_above = false;  // the always-on-top value last set
  std::optional<std::pair<int, int>> last_position;  // physical, as last told to the page
  bool maximized = false;
  bool minimized = false;
  bool page_requested = false;  // its page's load has begun
  RightPresses right_presses;
};

struct GtkShell::Impl {
  GtkShellOptions options;
  const AppConfig* config = nullptr;
  GtkShell* shell = nullptr;
  std::thread::id loop_thread;

  WebKitWebContext* web_context = nullptr;
  // Set a moment after the first window's page has loaded: the other windows'
  // pages wait for it.
  bool first_page_loaded = false;
  std::vector<std::unique_ptr<GtkWin>> windows;
  WindowEventHandler window_handler;
  ShellPageHooks page_hooks;
  std::vector<AssetRoot> asset_roots;

  // The tray, once created.
  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  std::optional<TraySpec> tray;

  GMainLoop* loop = nullptr;
  bool loop_running = false;
  std::optional<int> exit_code;

  // The start-up sequence runs on a thread of its own while the loop serves the
  // pages.  Until it has returned, what the pages, windows, tray, signals and
  // the app's posted tasks bring is held here, then run in arrival order.
  bool started = false;
  std::vector<std::move_only_function<void()>> held;
  void when_started(std::move_only_function<void()> work);
  void start();

  // Work handed over from other threads, run in order.
  std::mutex posted_mutex;
  std::deque<std::function<void()>> posted;
  bool drain_scheduled = false;

  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread; }
  void post(std::function<void()> task);
  // Runs `fn` on the event-loop thread and waits for its result.
  template <typename R>
  R call(std::function<R()> fn);

  GtkWin* find(std::string_view label);
  void create_windows();
  GtkWin* create_window(const WindowConfig& config);
  void forget_window(GtkWin* win);
  void apply_size_hints(GtkWin& win);
  void report(std::string_view label, WindowEvent event);  // kOther events only

  // gtk_web.cpp
  void init_web_context();
  void attach_web_view(GtkWin& win);
  void load_page(GtkWin& win);
  void load_waiting_pages();
  void deliver_event(const std::string& name, const Json& payload, const std::string& target);

  // gtk_dnd.cpp
  void attach_drop_target(GtkWin& win);

  // gtk_tray.cpp
  ShellStatus create_tray(TraySpec spec);
};

template <typename R>
R GtkShell::Impl::call(std::function<R()> fn) {
  if (on_loop_thread()) return fn();
  auto promise = std::make_shared<std::promise<R>>();
  auto result = promise->get_future();
  post([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  // A loop that has stopped never runs the task.
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    if constexpr (std::is_constructible_v<R, std::unexpected<std::string>>)
      return R(std::unexpected(std::string("窗口操作超时：事件循环没有响应")));
    else
      return R{};
  }
  return result.get();
}

// The application icon drawn at `size` pixels square.
GdkPixbuf* app_icon_pixbuf(int size);

}  // namespace mirelo
