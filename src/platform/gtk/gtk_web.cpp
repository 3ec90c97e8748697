// The web side of the desktop shell: the shared web context, the two URL
// schemes (the embedded pages and the scoped local files), the IPC channel and
// event delivery.
#include <fmt/core.h>
#include <gdk/gdkx.h>
#include <gio/gunixinputstream.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/asset_scope.h"
#include "platform/download_target.h"
#include "platform/gtk/gtk_impl.h"

namespace mirelo {

namespace {

bool starts_with(const char* text, std::string_view prefix) {
  return text != nullptr && std::string_view(text).starts_with(prefix);
}

// True for URLs of the embedded pages, the only ones allowed to use the IPC.
bool is_page_url(const char* uri) {
  return starts_with(uri, kPageOrigin) && std::strlen(uri) > kPageOrigin.size() && uri[kPageOrigin.size()] == '/';
}

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, std::string_view content_type,
            SoupMessageHeaders* headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  // WebKit takes this as the bare MIME type: "text/css; charset=utf-8" would not
  // count as CSS and the stylesheet would be refused.  The full value goes into
  // the headers, where the charset is read.
  std::string mime(content_type.substr(0, content_type.find(';')));
  while (!mime.empty() && mime.back() == ' ') mime.pop_back();
  soup_message_headers_replace(headers, "Content-Type", std::string(content_type).c_str());
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_page_url(uri) || !impl->options.pages) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  auto page = impl->options.pages(webkit_uri_scheme_request_get_path(request));
  if (!page) {
    log_error("shell", "页面 {} 无法提供: {}", uri, page.error());
    finish_error(request, G_IO_ERROR_FAILED, page.error());
    return;
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!page->csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", page->csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  auto* body = new std::string(std::move(page->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), page->mime, headers);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!starts_with(uri, kAssetBase)) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  // The path part of the URL as the page wrote it, still percent-encoded.
  std::string_view encoded = std::string_view(uri).substr(kAssetBase.size() - 1);
  if (auto cut = encoded.find_first_of("?#"); cut != std::string_view::npos) encoded = encoded.substr(0, cut);
  auto file = open_asset_request(encoded, impl->asset_roots);
  if (!file) {
    log_error("asset", "拒绝: {}", file.error());
    finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "forbidden");
    return;
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // A local file is data, never a page that could run script.
  soup_message_headers_append(headers, "Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
  // Served from the descriptor that was checked, never reopened by name.
  GInputStream* stream = g_unix_input_stream_new(file->fd.release(), TRUE);
  finish(request, stream, static_cast<gint64>(file->size), asset_content_type(file->path), headers);
  g_object_unref(stream);
}

// A blob the embedded pages made ("blob:mirelo://localhost/<id>").
bool is_page_blob_url(const char* uri) {
  if (!starts_with(uri, "blob:")) return false;
  const char* inner = uri + 5;
  return is_page_url(inner);
}

// The page may navigate within the embedded pages only; links elsewhere, new
// windows and dropped files do not leave it.  A link to a blob of the page (the
// pages' exports) becomes a download, never a navigation.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The program shows one page: a step back or forward in the view's history (a
  // mouse's side buttons) would only load it anew, without what the user typed.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_page_url(uri) || starts_with(uri, "about:blank") || starts_with(uri, "about:srcdoc"))) {
    webkit_policy_decision_use(decision);
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_blob_url(uri) &&
             is_page_url(webkit_web_view_get_uri(view))) {
    webkit_policy_decision_download(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Downloads: saved in the user's download folder under the name the page
// suggested (see download_target), or refused; the outcome is logged.
std::filesystem::path user_download_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// Targets of downloads still running: a second download of the same name picks
// another before the first has created its file.  Used on the event loop only.
std::set<std::filesystem::path> pending_downloads;

void forget_download(WebKitDownload* download) {
  if (const char* to = webkit_download_get_destination(download)) pending_downloads.erase(to);
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer) {
  const std::filesystem::path folder = user_download_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    log_error("shell", "下载文件夹 {} 无法创建: {}", folder.string(), ec.message());
    webkit_download_cancel(download);
    return TRUE;
  }
  auto target = download_target(folder, suggested != nullptr ? suggested : "", pending_downloads);
  if (!target) {
    log_error("shell", "下载被拒绝: {}", target.error());
    webkit_download_cancel(download);
    return TRUE;
  }
  // An existing file is never replaced, even one that appeared since the name
  // was chosen: the download then fails.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, target->c_str());
  pending_downloads.insert(*target);
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  g_object_set_data(G_OBJECT(download), "mirelo-failed", GINT_TO_POINTER(1));
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;  // logged when refused
  const char* to = webkit_download_get_destination(download);
  log_error("shell", "下载失败 ({}): {}", to != nullptr ? to : "未定", error->message);
}

void on_download_finished(WebKitDownload* download, gpointer) {
  forget_download(download);
  if (g_object_get_data(G_OBJECT(download), "mirelo-failed") != nullptr) return;
  log_info("shell", "已下载: {}", webkit_download_get_destination(download));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

// The pages share one process: the first window's page loads alone, and the
// others (the hidden toast) a moment after it has finished, so that their
// scripts do not run in the middle of the main page's first frames (its first
// render and its first commands come within about a second of its load).
constexpr guint kOtherPagesDelayMs = 1000;

void on_first_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_first_load_changed), data);
  g_timeout_add_full(
      G_PRIORITY_LOW, kOtherPagesDelayMs,
      [](gpointer impl) -> gboolean {
        static_cast<GtkShell::Impl*>(impl)->load_waiting_pages();
        return G_SOURCE_REMOVE;
      },
      data, nullptr);
}

// A page's pointer lock is refused on X11: WebKit grabs the pointer there
// through the view's own X window, which makes the view a native child window,
// and from then on the view no longer shows the page's new frames: the window
// keeps its last picture for good, also once the lock has ended.  Without the
// lock a page still turns its view by dragging.  Other requests keep WebKit's
// default answer.
gboolean on_permission_request([[maybe_unused]] WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return FALSE;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(view)))) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
#endif
  return FALSE;
}

// The right-click menu keeps the editing of text alone (cut, copy, paste and
// their kin): the web view's other items work the program's one page as a
// browser works a site (back, forward, stop, reload, open or save a link or an
// image), and a reload would throw away everything the user typed.
bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

// A right press makes the page ask for a context menu, and WebKit then drops
// the page's mouse events until the host has answered: a release that comes in
// between never reaches the page, and the release of a menu that shows goes to
// the menu.  The page would go on thinking the button held (its next click spent
// on ending that press, the map panning after the mouse), so the view's right
// presses and releases are followed here, and the page is given the release it
// is owed once its menu is refused or closed.  Presses in a row may come before
// the answer to the first: one answer settles them all (WebKit dropped the
// later ones with the releases).
gboolean on_right_button([[maybe_unused]] GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  if (event->button != GDK_BUTTON_SECONDARY || event->send_event) return FALSE;  // not our own release
  RightPresses& presses = win->right_presses;
  // The double and triple presses GTK adds come after their plain press, at its time.
  if (event->type == GDK_BUTTON_PRESS) {
    if (presses.first == 0) presses.first = event->time;
    presses.last = event->time;
    presses.early_release.reset();
  } else if (event->type == GDK_BUTTON_RELEASE && presses.first != 0) {
    presses.early_release = event->time;
  }
  return FALSE;
}

// Queues a release of the right button on the view where the pointer is now,
// unless the button is down again (its own release then comes to the view).
void release_right_button(GtkWidget* view, guint32 time) {
  GdkWindow* window = gtk_widget_get_window(view);
  if (window == nullptr) return;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  double x = 0, y = 0;
  GdkModifierType state{};
  gdk_window_get_device_position_double(window, pointer, &x, &y, &state);
  if ((state & GDK_BUTTON3_MASK) != 0) return;
  int root_x = 0, root_y = 0;
  gdk_window_get_root_coords(window, static_cast<int>(x), static_cast<int>(y), &root_x, &root_y);
  GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
  event->button.window = GDK_WINDOW(g_object_ref(window));
  event->button.send_event = TRUE;
  event->button.time = time;
  event->button.x = x;
  event->button.y = y;
  event->button.x_root = root_x;
  event->button.y_root = root_y;
  event->button.state = static_cast<GdkModifierType>(state | GDK_BUTTON3_MASK);
  event->button.button = GDK_BUTTON_SECONDARY;
  gdk_event_set_device(event, pointer);
  gdk_event_set_source_device(event, pointer);
  gdk_event_put(event);
  gdk_event_free(event);
}

// Whether the menu was asked for by one of the view's right presses followed
// since the last answer (not by a key): a plain press, or the double or triple
// press of a quick second or third click.
bool asked_by_right_press(const GtkWin& win, WebKitContextMenu* menu) {
  GdkEvent* event = webkit_context_menu_get_event(menu);
  if (event == nullptr) return false;
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_2BUTTON_PRESS && event->type != GDK_3BUTTON_PRESS)
    return false;
  const RightPresses& presses = win.right_presses;
  // Between the first and the latest press (unsigned: the server's clock wraps).
  return event->button.button == GDK_BUTTON_SECONDARY && presses.first != 0 &&
         event->button.time - presses.first <= presses.last - presses.first;
}

void on_context_menu_dismissed(WebKitWebView* view, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  if (!std::exchange(win->right_presses.menu_shown, false)) return;
  release_right_button(GTK_WIDGET(view), gtk_get_current_event_time());
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, [[maybe_unused]] GdkEvent* event,
                         [[maybe_unused]] WebKitHitTestResult* hit, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  const bool by_press = asked_by_right_press(*win, menu);
  std::optional<guint32> early_release;
  if (by_press) early_release = std::exchange(win->right_presses, RightPresses{}).early_release;
  std::vector<WebKitContextMenuItem*> drop;
  bool after_kept = false;  // a separator is kept only between kept items
  WebKitContextMenuItem* separator = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (!after_kept || separator != nullptr) drop.push_back(item);
      else separator = item;
    } else if (is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      after_kept = true;
      separator = nullptr;
    } else {
      drop.push_back(item);
    }
  }
  if (separator != nullptr) drop.push_back(separator);
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  // Nothing left (a press beside any text): no menu at all.
  if (webkit_context_menu_get_n_items(menu) == 0) {
    if (early_release) release_right_button(GTK_WIDGET(view), *early_release);
    return TRUE;
  }
  if (by_press) win->right_presses.menu_shown = true;
  return FALSE;
}

gboolean on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  log_error("shell", "窗口 {} 的页面进程已结束（原因 {}），重新载入", win->label, static_cast<int>(reason));
  webkit_web_view_reload(view);
  return FALSE;
}

// One reply to a page's request.  Holds the channel's reply object; it is
// answered (and released) on the event-loop thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void send(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  GtkShell::Impl* impl = win->impl;
  IpcResponder respond = IpcReplySlot<PendingReply>([impl](std::function<void()> task) { impl->post(std::move(task)); },
                                                     std::make_unique<PendingReply>(reply, jsc_value_get_context(value)));

  // Only the embedded pages talk to the back-end, whatever else the view shows.
  if (!is_page_url(webkit_web_view_get_uri(win->view))) {
    respond(std::unexpected(Json("IPC: 此页面不能调用命令")));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    respond(std::unexpected(Json("IPC: 请求格式无效")));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  auto request = parse_ipc_request(text);
  g_free(text);
  if (!request) {
    respond(std::unexpected(Json("IPC: 请求格式无效: " + request.error())));
    return TRUE;
  }
  // The label belongs to the view; a command may close the window and with it
  // `win`, so it is copied first.
  impl->when_started([impl, label = win->label, request = std::move(*request), respond = std::move(respond)]() mutable {
    if (is_shell_command(request.command)) {
      respond(run_shell_command(*impl->shell, impl->page_hooks, label, request.command, request.args));
    } else if (impl->options.ipc) {
      impl->options.ipc(label, std::move(request), std::move(respond));
    } else {
      respond(std::unexpected(Json(fmt::format("command {} not found", request.command))));
    }
  });
  return TRUE;
}

}  // namespace

void GtkShell::Impl::init_web_context() {
  std::filesystem::path data = options.app_data.empty() ? std::filesystem::path() : options.app_data / "webview";
  std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / config->identifier / "webview").string();
  WebKitWebsiteDataManager* manager =
      data.empty() ? webkit_website_data_manager_new_ephemeral()
                   : webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                     cache.c_str(), nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  webkit_web_context_register_uri_scheme(web_context, kPageScheme, on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context, kAssetScheme, on_asset_request, this, nullptr);
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  for (const char* scheme : {kPageScheme, kAssetScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

void GtkShell::Impl::attach_web_view(GtkWin& win) {
  win.content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(win.content,
                                                                         std::string(kIpcHandlerName).c_str(), nullptr);
  std::string signal = fmt::format("script-message-with-reply-received::{}", kIpcHandlerName);
  g_signal_connect(win.content, signal.c_str(), G_CALLBACK(on_ipc_message), &win);
  std::string bootstrap = ipc_bootstrap_script(win.label, kAssetBase);
  WebKitUserScript* script = webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(win.content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Every page runs in one page process: each further process costs some 65 MB
  // and, started beside the main page's, slows its first paint.  A view made
  // "related" to another shares its process; each keeps its own content
  // manager, so the label a request carries is still its own view's.
  WebKitWebView* sibling = nullptr;
  for (auto& w : windows)
    if (w.get() != &win && w->view != nullptr) sibling = w->view;
  if (sibling != nullptr) {
    win.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", sibling, "user-content-manager",
                                            win.content, "settings", settings, nullptr));
  } else {
    win.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            win.content, "settings", settings, nullptr));
  }
  g_object_unref(settings);
  if (win.config->transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(win.view, &clear);
  }
  g_signal_connect(win.view, "decide-policy", G_CALLBACK(on_decide_policy), &win);
  g_signal_connect(win.view, "web-process-terminated", G_CALLBACK(on_web_process_gone), &win);
  g_signal_connect(win.view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(win.view, "button-press-event", G_CALLBACK(on_right_button), &win);
  g_signal_connect(win.view, "button-release-event", G_CALLBACK(on_right_button), &win);
  g_signal_connect(win.view, "context-menu", G_CALLBACK(on_context_menu), &win);
  g_signal_connect(win.view, "context-menu-dismissed", G_CALLBACK(on_context_menu_dismissed), &win);
  attach_drop_target(win);
  gtk_container_add(GTK_CONTAINER(win.window), GTK_WIDGET(win.view));

  if (sibling == nullptr) {
    g_signal_connect(win.view, "load-changed", G_CALLBACK(on_first_load_changed), this);
    load_page(win);
  } else if (first_page_loaded) {
    load_page(win);
  }
}

void GtkShell::Impl::load_waiting_pages() {
  if (first_page_loaded) return;
  first_page_loaded = true;
  for (auto& w : windows)
    if (!w->page_requested) load_page(*w);
}

void GtkShell::Impl::load_page(GtkWin& win) {
  win.page_requested = true;
  std::string url = fmt::format("{}/{}", kPageOrigin, win.config->page);
  webkit_web_view_load_uri(win.view, url.c_str());
}

void GtkShell::Impl::deliver_event(const std::string& name, const Json& payload, const std::string& target) {
  std::string script;
  for (auto& w : windows) {
    if (!target.empty() && w->label != target) continue;
    if (!is_page_url(webkit_web_view_get_uri(w->view))) continue;
    if (script.empty()) script = ipc_event_script(name, payload);
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

}  // namespace mirelo
