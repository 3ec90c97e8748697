/*
 * Runs the GTK windows and the event loop, and lets other threads operate them by label. Window
 * state belongs to the loop thread: public calls are handed there as tasks, most of them waiting
 * for the result, while post and emit return at once. Work that must not run before the start-up
 * has finished is held by when_started and released by start. GTK signal handlers keep the GtkWin
 * records current and pass events to the window handler or the page. The order is create, then run
 * on the same thread, until exit ends the loop.
 */
#include "platform/gtk/gtk_shell.h"

#include <fmt/core.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "base/log.h"
#include "platform/asset_scope.h"
#include "platform/gtk/gtk_impl.h"

namespace mirelo {

namespace {

std::string missing_window(std::string_view label) { return fmt::format("窗口不存在: {}", label); }

// Logical units to GTK's integer application pixels, saturated; NaN gives 0.
int px(double v) {
  // The range is checked before the conversion, since lround has no defined result for a value
  // that does not fit. Halves round away from zero: 319.5 gives 320 and -10.5 gives -11.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(std::lround(v));
}

// A timestamp the window manager accepts for raising a window on request of
// another program (the second start) or the tray.
guint32 user_time(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_X11
  // Asks the X server for its present time, which needs a realized window; anything else falls
  // back to GDK_CURRENT_TIME.
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
#endif
  (void)gdk;
  return GDK_CURRENT_TIME;
}

// Serves both the window manager's close request and the page's close hook, which passes null for
// the widget and the event. TRUE keeps the window open, FALSE lets it be destroyed.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  GtkShell::Impl* impl = win->impl;
  // A copy, because the held task below may run after the window and its GtkWin are gone; it looks
  // the label up again for the same reason.
  std::string label = win->label;
  if (!impl->started) {
    // Asked again once the start-up is done; the window stays until then.
    impl->when_started([impl, label] {
      if (impl->find(label) != nullptr) (void)impl->page_hooks.close(label);
    });
    return TRUE;
  }
  // Without a handler a close request is granted.
  if (!impl->window_handler) return FALSE;
  return impl->window_handler(label, WindowEvent::kCloseRequested) == CloseAction::kPrevent;
}

// Destroying the GTK window frees the GtkWin too, so `win` must not be used after this call.
void on_destroy(GtkWidget*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  win->impl->forget_window(win);
}

// The flags are taken from the whole new state rather than from the changed bits, so they also
// correct a value set in advance, such as the one unminimize() writes.
gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  win->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  win->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  // A window without a maximize button stays unmaximized whatever the window
  // manager's key bindings asked for.
  if (win->maximized && !win->maximizable) gtk_window_unmaximize(win->window);
  win->impl->report(win->label, WindowEvent::kOther);
  return FALSE;
}

// An event to the window's own page, once the start-up is done.
void tell_page(GtkWin& win, const char* name, Json payload) {
  // Name, payload and label are captured by value, since the event may wait in the held list
  // longer than the window lives.
  GtkShell::Impl* impl = win.impl;
  impl->when_started([impl, name = std::string(name), payload = std::move(payload), label = win.label] {
    impl->deliver_event(name, payload, label);
  });
}

// The page hears its window's moves (physical pixels) and scale changes.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  int x = 0, y = 0;
  gtk_window_get_position(win->window, &x, &y);
  int scale = gtk_widget_get_scale_factor(widget);
  // GTK reports application pixels and the page gets physical ones: (100, 50) at scale 2 is sent
  // as (200, 100).
  std::pair<int, int> at{x * scale, y * scale};
  // Configure events also come for resizes, so an unchanged position is not sent again. The first
  // one goes out because last_position is still empty.
  if (win->last_position != at) {
    win->last_position = at;
    tell_page(*win, "window-moved", Json{{"x", at.first}, {"y", at.second}});
  }
  // FALSE lets GTK's own configure handling go on, which it needs to complete a resize.
  return FALSE;
}

void on_scale_factor(GObject* widget, GParamSpec*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  double scale = gtk_widget_get_scale_factor(GTK_WIDGET(widget));
  tell_page(*win, "window-scale-changed", Json{{"scaleFactor", scale}});
}

gboolean on_focus(GtkWidget*, GdkEvent*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  win->impl->report(win->label, WindowEvent::kOther);
  return FALSE;
}

gboolean drain_posted(gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  std::deque<std::function<void()>> batch;
  {
    // The queue is swapped out and the flag cleared under one lock, so a task posted from here on
    // schedules a new drain. The tasks run with the lock released, because one of them may call
    // post() itself.
    std::lock_guard lock(impl->posted_mutex);
    batch.swap(impl->posted);
    impl->drain_scheduled = false;
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

gboolean on_signal(gpointer data) {
  // GLib calls this from the event loop and not in the signal's own context, so logging and
  // locking are allowed here. During the start-up the request waits like other held work.
  auto* impl = static_cast<GtkShell::Impl*>(data);
  log_info("app", "收到结束信号");
  impl->when_started([impl] {
    if (impl->options.on_terminate) {
      impl->options.on_terminate();
    } else {
      impl->shell->exit(0);
    }
  });
  // The source stays installed, so later signals are handled as well.
  return G_SOURCE_CONTINUE;
}

// The page's drag starts with the pointer button still down: hand the move
// over to the window manager from where the pointer is now.
ShellStatus begin_drag(GtkWin& win) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win.window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::unexpected(std::string("没有指针设备"));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Button 1 is the left one. The coordinates are relative to the screen's root, as GTK expects
  // for a move.
  gtk_window_begin_move_drag(win.window, 1, x, y, gtk_get_current_event_time());
  return {};
}

// WebKit's DMA-BUF renderer draws nothing where there is no GPU render node
// (virtual machines, Xvfb); its shared-memory path works everywhere.  Set
// before the first page process starts, which inherits it.
void choose_renderer() {
  // A value already in the environment wins, whatever it is.
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr) return;
  std::error_code ec;
  // When /dev/dri is missing the error code is set and the loop has no entries, so the
  // shared-memory path is chosen.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return;
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

// WebKit polls the system's free memory every one to five seconds for the whole
// life of the program, to have page processes drop caches when it runs low.
// Our one page process holds a few tens of megabytes, and the polling was most
// of this process's CPU at rest.  Set before the web context exists.
void quiet_memory_monitor() { ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0); }

// Starts the same executable again and ends this process only when that worked. The new process
// gets no command-line arguments from this one.
ShellStatus relaunch(GtkShell::Impl& impl) {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return std::unexpected(std::string("找不到程序文件"));
  // The hook runs before the new process exists, so what it does is complete by the time the other
  // one starts.
  if (impl.options.before_relaunch) impl.options.before_relaunch();
  gchar* argv[] = {exe, nullptr};
  GError* error = nullptr;
  bool started = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
  g_free(exe);
  if (!started) {
    std::string text = fmt::format("无法重新启动: {}", error ? error->message : "");
    g_clear_error(&error);
    return std::unexpected(text);
  }
  impl.shell->exit(0);
  return {};
}

// Runs `body` with the window labelled `label` on the event-loop thread.
template <typename R, typename F>
R on_window(GtkShell::Impl& impl, std::string_view label, F&& body) {
  // The lookup is part of the task, since the window list belongs to the loop thread and the
  // window may close before the task runs. R must be constructible from an unexpected string,
  // which also carries the time-out error of call().
  return impl.call<R>([&]() -> R {
    GtkWin* win = impl.find(label);
    if (win == nullptr) return std::unexpected(missing_window(label));
    return body(*win, win->window);
  });
}

}  // namespace

// --- Impl ---------------------------------------------------------------

void GtkShell::Impl::post(std::function<void()> task) {
  // May be called from any thread. One drain source serves all tasks queued before it runs, so a
  // burst of posts adds a single source to the loop.
  std::lock_guard lock(posted_mutex);
  posted.push_back(std::move(task));
  if (!drain_scheduled) {
    drain_scheduled = true;
    // Default priority puts the drain level with window events instead of behind redraws, where an
    // ordinary idle source would wait.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_posted, this, nullptr);
  }
}

// Returns null for an unknown label. The pointer holds until forget_window removes the entry, so
// it should not be kept across turns of the loop.
GtkWin* GtkShell::Impl::find(std::string_view label) {
  for (auto& w : windows)
    if (w->label == label) return w.get();
  return nullptr;
}

void GtkShell::Impl::report(std::string_view label, WindowEvent event) {
  // These events only report; those during the start-up are of no interest.
  if (started && window_handler) (void)window_handler(label, event);
}

// Must be called on the loop thread, since `started` and `held` have no lock; other threads come
// in through post(). After the start-up the work runs before this returns.
void GtkShell::Impl::when_started(std::move_only_function<void()> work) {
  if (started) {
    work();
  } else {
    held.push_back(std::move(work));
  }
}

void GtkShell::Impl::start() {
  started = true;
  // In arrival order; whatever comes from now on runs at once.
  auto batch = std::move(held);
  held.clear();
  // Work that calls when_started again runs its addition immediately. With A and B held and A
  // adding C, the order is A, C, B.
  for (auto& work : batch) work();
}

// Sends both limits together because GTK replaces the earlier hints as a whole. A limit that is
// not set leaves its flag out, and with no flags the window is unrestricted.
void GtkShell::Impl::apply_size_hints(GtkWin& win) {
  GdkGeometry geometry{};
  int hints = 0;
  if (win.min_size) {
    geometry.min_width = px(win.min_size->width);
    geometry.min_height = px(win.min_size->height);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (win.max_size) {
    geometry.max_width = px(win.max_size->width);
    geometry.max_height = px(win.max_size->height);
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(win.window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

// Builds the window in an order GTK depends on: visual and hints first, then the web view, the
// signals, and showing it last. `c` must outlive the window, which keeps a pointer to it.
GtkWin* GtkShell::Impl::create_window(const WindowConfig& c) {
  auto owned = std::make_unique<GtkWin>();
  GtkWin& win = *owned;
  win.impl = this;
  win.label = std::string(c.label);
  win.config = &c;
  win.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  win.maximizable = c.maximizable;
  GtkWindow* w = win.window;

  gtk_window_set_title(w, std::string(c.title).c_str());
  gtk_window_set_role(w, win.label.c_str());
  gtk_window_set_default_size(w, px(c.width), px(c.height));
  gtk_window_set_decorated(w, c.decorations);
  gtk_window_set_keep_above(w, c.always_on_top);
  // Remembered for is_always_on_top(), which falls back on it when the window manager reports
  // nothing.
  win.keep_above = c.always_on_top;
  gtk_window_set_skip_taskbar_hint(w, c.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, c.skip_taskbar);
  gtk_window_set_accept_focus(w, c.focusable);
  gtk_window_set_focus_on_map(w, c.focus);
  if (c.transparent) {
    // The visual has to be chosen before the window is realized. Where the screen offers none with
    // an alpha channel, the default one stays.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(w))))
      gtk_widget_set_visual(GTK_WIDGET(w), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(w), TRUE);
  }
  // A window the user may not resize keeps the size the back-end gives it.
  if (c.resizable) {
    if (c.min_size) win.min_size = LogicalSize{c.min_size->width, c.min_size->height};
    if (c.max_size) win.max_size = LogicalSize{c.max_size->width, c.max_size->height};
  } else {
    // Equal minimum and maximum hints are what pin the size, so set_size and set_bounds must move
    // both when they change it.
    win.min_size = win.max_size = LogicalSize{c.width, c.height};
  }
  apply_size_hints(win);

  attach_web_view(win);

  // The handlers receive the GtkWin's address. It does not change when the unique_ptr moves into
  // `windows`, as the object itself stays where it is.
  g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), &win);
  g_signal_connect(w, "destroy", G_CALLBACK(on_destroy), &win);
  g_signal_connect(w, "window-state-event", G_CALLBACK(on_state), &win);
  g_signal_connect(w, "focus-in-event", G_CALLBACK(on_focus), &win);
  g_signal_connect(w, "configure-event", G_CALLBACK(on_configure), &win);
  g_signal_connect(w, "notify::scale-factor", G_CALLBACK(on_scale_factor), &win);
  g_signal_connect(w, "focus-out-event", G_CALLBACK(on_focus), &win);

  // Listed before it is shown, so a lookup by label already succeeds while the window appears.
  windows.push_back(std::move(owned));
  // Showing a window does not show its children, so the view needs its own call.
  gtk_widget_show(GTK_WIDGET(win.view));
  if (c.visible) {
    gtk_widget_show(GTK_WIDGET(w));
    if (c.focus) gtk_window_present_with_time(w, user_time(w));
  } else {
    // A hidden window still gets its native window, so native_window_id() can answer before the
    // first show.
    gtk_widget_realize(GTK_WIDGET(w));
  }
  return &win;
}

// Windows not marked for the start are created later by label through GtkShell::create_window.
void GtkShell::Impl::create_windows() {
  for (const auto& c : config->windows)
    if (c.create_at_start) create_window(c);
}

void GtkShell::Impl::forget_window(GtkWin* win) {
  if (win->content != nullptr) {
    // The content manager is reference-counted and may outlive the window, so its handlers must go
    // before the GtkWin they point to is freed.
    g_signal_handlers_disconnect_by_data(win->content, win);
    g_object_unref(win->content);
    win->content = nullptr;
  }
  // This frees the GtkWin; from here on `win` is dangling.
  std::erase_if(windows, [win](const std::unique_ptr<GtkWin>& w) { return w.get() == win; });
  // The first page's window went before its page finished: the others wait no longer.
  if (std::none_of(windows.begin(), windows.end(), [](const std::unique_ptr<GtkWin>& w) { return w->page_requested; }))
    load_waiting_pages();
}

// --- GtkShell -------------------------------------------------------------

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(GtkShellOptions options) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as not set.
  bool has_display = (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
  if (!has_display) return std::unexpected(std::string("没有图形显示：DISPLAY 和 WAYLAND_DISPLAY 都未设置"));
  // Set before GTK starts, since the window class on X11 is derived from the program name.
  g_set_prgname("mirelo");
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(fmt::format("无法连接图形显示（DISPLAY={}，WAYLAND_DISPLAY={}）", x11 ? x11 : "",
                                       wayland ? wayland : ""));

  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  // Windows keep pointers into this configuration, so one supplied through the options must live
  // as long as the shell.
  impl->config = impl->options.config != nullptr ? impl->options.config : &app_config();
  // The thread that calls create becomes the loop thread. run() has to be called on it, or call()
  // would wait for a loop running elsewhere.
  impl->loop_thread = std::this_thread::get_id();
  impl->loop = g_main_loop_new(nullptr, FALSE);
  impl->asset_roots = asset_scope_roots(impl->config->asset_scope, impl->options.app_data);
  g_set_application_name(std::string(impl->config->product_name).c_str());

  GList* icons = nullptr;
  for (int size : {32, 128}) icons = g_list_append(icons, app_icon_pixbuf(size));
  gtk_window_set_default_icon_list(icons);
  // GTK holds its own references to the icons, so the list and ours are released here.
  g_list_free_full(icons, g_object_unref);

  // The hooks capture the plain pointer, which stays valid when the unique_ptr is moved into the
  // shell below.
  Impl* raw = impl.get();
  ShellPageHooks& hooks = impl->page_hooks;
  hooks.app_data = impl->options.app_data;
  hooks.close = [raw](std::string_view label) -> ShellStatus {
    GtkWin* win = raw->find(label);
    if (win == nullptr) return std::unexpected(missing_window(label));
    // A TRUE from on_delete means the window stays, either because the handler prevented it or
    // because the start-up is still running; the hook reports success in both cases. Otherwise
    // destroying it leads through on_destroy to forget_window.
    if (!on_delete(nullptr, nullptr, win)) gtk_widget_destroy(GTK_WIDGET(win->window));
    return {};
  };
  hooks.minimize = [raw](std::string_view label) -> ShellStatus {
    GtkWin* win = raw->find(label);
    if (win == nullptr) return std::unexpected(missing_window(label));
    gtk_window_iconify(win->window);
    return {};
  };
  hooks.toggle_maximize = [raw](std::string_view label) -> ShellStatus {
    GtkWin* win = raw->find(label);
    if (win == nullptr) return std::unexpected(missing_window(label));
    // A window that may not be maximized ignores the request without an error.
    if (!win->maximizable) return {};
    if (gtk_window_is_maximized(win->window)) {
      gtk_window_unmaximize(win->window);
    } else {
      gtk_window_maximize(win->window);
    }
    return {};
  };
  hooks.start_dragging = [raw](std::string_view label) -> ShellStatus {
    GtkWin* win = raw->find(label);
    if (win == nullptr) return std::unexpected(missing_window(label));
    return begin_drag(*win);
  };
  hooks.relaunch = [raw]() { return relaunch(*raw); };

  choose_renderer();
  quiet_memory_monitor();
  impl->init_web_context();

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_signal, raw);

  auto shell = std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
  // The back pointer is needed by the signal handler and relaunch, which both end the program
  // through shell->exit.
  shell->impl_->shell = shell.get();
  return shell;
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Handlers are disconnected while the GtkWin records still exist, since the GTK windows are not
// destroyed here and could otherwise call back with freed data.
GtkShell::~GtkShell() {
  for (auto& w : impl_->windows) {
    if (w->content != nullptr) g_signal_handlers_disconnect_by_data(w->content, w.get());
    g_signal_handlers_disconnect_by_data(w->window, w.get());
  }
  if (impl_->loop != nullptr) g_main_loop_unref(impl_->loop);
}

// Creates the windows first, so their pages can load while on_ready works on a thread of its own.
// Returns on_ready's error if it failed, else the exit code, or 0 when none was set.
std::expected<int, std::string> GtkShell::run(const std::function<std::expected<void, std::string>()>& on_ready) {
  impl_->create_windows();
  std::expected<void, std::string> ready;
  std::thread startup;
  if (on_ready) {
    startup = std::thread([this, &on_ready, &ready] {
      ready = on_ready();
      // The outcome travels as a copied flag, and the loop thread acts on it: success releases the
      // held work, failure ends the loop.
      impl_->post([impl = impl_.get(), ok = ready.has_value()] {
        if (ok) {
          impl->start();
        } else if (impl->loop_running) {
          g_main_loop_quit(impl->loop);
        }
      });
    });
  } else {
    impl_->start();
  }
  // start() may already have run held work that called exit(). Quitting a loop that is not yet
  // running has no lasting effect, so the stored code is what prevents it from starting.
  if (!impl_->exit_code) {
    impl_->loop_running = true;
    g_main_loop_run(impl_->loop);
    impl_->loop_running = false;
  }
  // `ready` and `on_ready` are used by the thread through references, so it must end before the
  // result is read or this function returns. An exit during the start-up therefore waits for
  // on_ready.
  if (startup.joinable()) startup.join();
  if (!ready) return std::unexpected(ready.error());
  return impl_->exit_code.value_or(0);
}

void GtkShell::post(std::function<void()> task) {
  // Two stages: the task first moves to the loop thread, then waits there for the start-up to
  // finish if it has not.
  impl_->post([impl = impl_.get(), task = std::move(task)] { impl->when_started(task); });
}

// Returns before delivery, so name, payload and label are copied into the task. An empty label
// stands for all windows.
void GtkShell::emit(std::string_view name, const Json& payload, const EventTarget& target) {
  impl_->post([impl = impl_.get(), name = std::string(name), payload, label = target.label] {
    impl->when_started([impl, name, payload, label] { impl->deliver_event(name, payload, label); });
  });
}

// Also false when the loop gives no answer within the ten seconds call() waits.
bool GtkShell::has_window(std::string_view label) const {
  return impl_->call<bool>([&] { return impl_->find(label) != nullptr; });
}

ShellStatus GtkShell::show(std::string_view label) {
  return on_window<ShellStatus>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> ShellStatus {
    gtk_widget_show(GTK_WIDGET(w));
    return {};
  });
}

ShellStatus GtkShell::hide(std::string_view label) {
  return on_window<ShellStatus>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> ShellStatus {
    gtk_widget_hide(GTK_WIDGET(w));
    return {};
  });
}

// Presenting a window would also restore a minimized one, hence the check; for such a window this
// does nothing and still succeeds.
ShellStatus GtkShell::set_focus(std::string_view label) {
  return on_window<ShellStatus>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> ShellStatus {
    // Focusing does not bring a minimized window back; unminimize() does.
    if (!win.minimized) gtk_window_present_with_time(w, user_time(w));
    return {};
  });
}

ShellStatus GtkShell::unminimize(std::string_view label) {
  return on_window<ShellStatus>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> ShellStatus {
    gtk_window_deiconify(w);
    // Cleared at once instead of waiting for the window-state event, so a set_focus() right after
    // this is not skipped.
    win.minimized = false;
    return {};
  });
}

ShellStatus GtkShell::unmaximize(std::string_view label) {
  return on_window<ShellStatus>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> ShellStatus {
    gtk_window_unmaximize(w);
    return {};
  });
}

std::expected<bool, std::string> GtkShell::is_visible(std::string_view label) const {
  using R = std::expected<bool, std::string>;
  // Tells whether the window is shown in GTK's sense; a minimized one still counts as visible.
  return on_window<R>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> R { return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE; });
}

std::expected<bool, std::string> GtkShell::is_maximized(std::string_view label) const {
  using R = std::expected<bool, std::string>;
  return on_window<R>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> R { return gtk_window_is_maximized(w) != FALSE; });
}

// The iconified state as the window-state events last reported it.
std::expected<bool, std::string> GtkShell::is_minimized(std::string_view label) const {
  using R = std::expected<bool, std::string>;
  return on_window<R>(*impl_, label, [&](GtkWin& win, [[maybe_unused]] GtkWindow* w) -> R { return win.minimized; });
}

std::expected<bool, std::string> GtkShell::is_always_on_top(std::string_view label) const {
  using R = std::expected<bool, std::string>;
  return on_window<R>(*impl_, label, [&](GtkWin& win, GtkWindow* w) -> R {
    // The window manager's word when it gives one; without a window manager
    // nothing reports the state, and the value last set stands.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    // The window manager's state can only confirm. When its flag is absent, the value last
    // requested is returned, even if the request was not honoured.
    if (gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0) return true;
    return win.keep_above;
  });
}

// Gives nullopt for an unknown label, a display other than X11, or a window not yet realized; the
// reason is dropped.
std::optional<std::uint64_t> GtkShell::native_window_id(std::string_view label) const {
  using R = std::expected<std::uint64_t, std::string>;
  auto id = on_window<R>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, GtkWindow* w) -> R {
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) return std::uint64_t{gdk_x11_window_get_xid(gdk)};
#endif
    (void)w;
    return std::unexpected(std::string("no X11 window"));
  });
  if (!id) return std::nullopt;
  return *id;
}

ShellStatus GtkShell::create_window(std::string_view label) {
  return impl_->call<ShellStatus>([&]() -> ShellStatus {
    if (impl_->find(label) != nullptr) return std::unexpected(fmt::format("窗口已存在: {}", label));
    // Only labels present in the configuration can be created, and each at most once at a time.
    for (const auto& c : impl_->config->windows) {
      if (c.label != label) continue;
      impl_->create_window(c);
      return {};
    }
    return std::unexpected(fmt::format("没有窗口配置: {}", label));
  });
}

std::expected<double, std::string> GtkShell::scale_factor(std::string_view label) const {
  using R = std::expected<double, std::string>;
  return on_window<R>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> R { return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w))); });
}

std::expected<LogicalPoint, std::string> GtkShell::outer_position(std::string_view label) const {
  using R = std::expected<LogicalPoint, std::string>;
  return on_window<R>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> R {
    int x = 0, y = 0;
    // These are application pixels, unlike the "window-moved" event. At scale 2 a window at (100,
    // 50) gives (100, 50) here, while its page hears (200, 100).
    gtk_window_get_position(w, &x, &y);
    return LogicalPoint{static_cast<double>(x), static_cast<double>(y)};
  });
}

std::expected<LogicalSize, std::string> GtkShell::inner_size(std::string_view label) const {
  using R = std::expected<LogicalSize, std::string>;
  return on_window<R>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> R {
    int width = 0, height = 0;
    // The size without the frame the window manager adds.
    gtk_window_get_size(w, &width, &height);
    return LogicalSize{static_cast<double>(width), static_cast<double>(height)};
  });
}

std::expected<LogicalSize, std::string> GtkShell::outer_size(std::string_view label) const {
  using R = std::expected<LogicalSize, std::string>;
  return on_window<R>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> R {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    // Frame extents mean something only once the window manager has framed a shown, decorated
    // window. In other cases the inner size is returned.
    if (win.config->decorations && gdk != nullptr && gtk_widget_get_mapped(GTK_WIDGET(w))) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      return LogicalSize{static_cast<double>(frame.width), static_cast<double>(frame.height)};
    }
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return LogicalSize{static_cast<double>(width), static_cast<double>(height)};
  });
}

ShellStatus GtkShell::set_size(std::string_view label, LogicalSize size) {
  return on_window<ShellStatus>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> ShellStatus {
    // The hints must move before the resize. A window pinned at 400 by 300 and asked for 500 by
    // 400 would otherwise be held to the old size.
    if (!win.config->resizable) {
      win.min_size = win.max_size = size;
      impl_->apply_size_hints(win);
    }
    // GTK requires positive sizes, so 0.4, which rounds to 0, becomes 1.
    gtk_window_resize(w, std::max(1, px(size.width)), std::max(1, px(size.height)));
    return {};
  });
}

ShellStatus GtkShell::set_position(std::string_view label, LogicalPoint position) {
  return on_window<ShellStatus>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> ShellStatus {
    gtk_window_move(w, px(position.x), px(position.y));
    return {};
  });
}

ShellStatus GtkShell::set_bounds(std::string_view label, LogicalRect b, bool animation_step) {
  return on_window<ShellStatus>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> ShellStatus {
    // Rounded once, so the GTK requests and the direct one below carry identical numbers.
    const int x = px(b.x), y = px(b.y);
    const int width = std::max(1, px(b.width)), height = std::max(1, px(b.height));
    if (!win.config->resizable) {
      win.min_size = win.max_size = LogicalSize{b.width, b.height};
      impl_->apply_size_hints(win);
    }
    gtk_window_move(w, x, y);
    gtk_window_resize(w, width, height);
    // GTK applies the two requests when the loop next runs; an animation keeps
    // the loop busy, so each step also goes to the display server at once.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (gdk != nullptr && gtk_widget_get_mapped(GTK_WIDGET(w))) {
      gdk_window_move_resize(gdk, x, y, width, height);
      // Flushing sends the buffered request now; without it the step could sit in the client's
      // buffer while the animation continues.
      if (animation_step) gdk_display_flush(gdk_window_get_display(gdk));
    }
    return {};
  });
}

ShellStatus GtkShell::set_min_size(std::string_view label, std::optional<LogicalSize> size) {
  return on_window<ShellStatus>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> ShellStatus {
    // nullopt removes the limit. On a window that is not resizable, the next set_size or
    // set_bounds overwrites the value.
    win.min_size = size;
    impl_->apply_size_hints(win);
    return {};
  });
}

ShellStatus GtkShell::set_max_size(std::string_view label, std::optional<LogicalSize> size) {
  return on_window<ShellStatus>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> ShellStatus {
    win.max_size = size;
    impl_->apply_size_hints(win);
    return {};
  });
}

ShellStatus GtkShell::set_maximizable(std::string_view label, bool maximizable) {
  return on_window<ShellStatus>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> ShellStatus {
    // on_state and toggle_maximize read this flag for later requests; a window maximized now is
    // restored here, since no new state event need come.
    win.maximizable = maximizable;
    if (!maximizable && gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    return {};
  });
}

ShellStatus GtkShell::set_always_on_top(std::string_view label, bool on_top) {
  return on_window<ShellStatus>(*impl_, label, [&]([[maybe_unused]] GtkWin& win, [[maybe_unused]] GtkWindow* w) -> ShellStatus {
    gtk_window_set_keep_above(w, on_top);
    win.keep_above = on_top;
    return {};
  });
}

std::optional<LogicalRect> GtkShell::work_area() const {
  return impl_->call<std::optional<LogicalRect>>([this]() -> std::optional<LogicalRect> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = nullptr;
    // The monitor is chosen in order: the one showing the "main" window, the primary one, then the
    // first. The primary can be missing, for instance on Wayland.
    if (GtkWin* main = impl_->find("main")) {
      if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main->window)))
        monitor = gdk_display_get_monitor_at_window(display, gdk);
    }
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area{};
    // Leaves out panels and docks: a 30-pixel top bar on a 1920 by 1080 monitor gives origin (0,
    // 30) and size 1920 by 1050.
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return LogicalRect{static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
                       static_cast<double>(area.height)};
  });
}

void GtkShell::set_window_event_handler(WindowEventHandler handler) {
  // Replaced on the loop thread, where on_delete and report read it. The bool is a dummy, as
  // call() needs a result type it can default-construct.
  impl_->call<bool>([&] {
    impl_->window_handler = std::move(handler);
    return true;
  });
}

ShellStatus GtkShell::create_tray(TraySpec spec) {
  return impl_->call<ShellStatus>([&] { return impl_->create_tray(std::move(spec)); });
}

void GtkShell::exit(int code) {
  impl_->call<bool>([&] {
    // The first code wins: exit(0) followed by exit(3) makes run() return 0. Before the loop runs,
    // storing the code is enough, because run() checks it.
    if (!impl_->exit_code) impl_->exit_code = code;
    if (impl_->loop_running) g_main_loop_quit(impl_->loop);
    return true;
  });
}

}  // namespace mirelo
