#include "bridge.h"

#include <httplib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "app/assets.h"
#include "app/config.h"
#include "app/dispatcher.h"
#include "base/encoding.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/random.h"
#include "crash/breadcrumbs.h"
#include "platform/asset_scope.h"
#include "platform/drag_drop.h"
#include "platform/ipc_bridge.h"
#include "platform/paths.h"
#include "platform/shell_commands.h"
#include "window_watcher/watcher.h"

namespace mirelo::headless {

namespace {

using namespace std::chrono_literals;

constexpr auto kLongPoll = 10s;
constexpr auto kStartupWait = 20s;
constexpr auto kIdleWait = 20s;
constexpr auto kStreamKeepAlive = 15s;
constexpr auto kPollStep = 20ms;
constexpr std::string_view kLabels[] = {"main", "pet", "toast"};

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(write_json(body), "application/json");
}

void send_error(httplib::Response& res, int status, std::string text) {
  send_json(res, status, Json{{"err", std::move(text)}});
}

// Equal texts of equal length, compared without an early exit.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string bearer(const httplib::Request& req) {
  static constexpr std::string_view kPrefix = "Bearer ";
  std::string value = req.get_header_value("Authorization");
  if (!value.starts_with(kPrefix)) return {};
  return value.substr(kPrefix.size());
}

Json event_json(std::size_t seq, const RecordedEvent& e) {
  return Json{{"seq", seq},
              {"target", e.target.is_all() ? Json(nullptr) : Json(e.target.label)},
              {"event", e.name},
              {"payload", e.payload}};
}

std::optional<std::size_t> parse_seq(const std::string& text) {
  if (text.empty()) return 0;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > (SIZE_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

}  // namespace

Bridge::Bridge(AppContext& ctx, HeadlessShell& shell, EventLoop& loop)
    : ctx_(ctx), shell_(shell), loop_(loop), server_(std::make_unique<httplib::Server>()) {
  for (std::string_view label : kLabels) tokens_[std::string(label)] = hex_encode(random_bytes(32));
  // The start-up has made the data folder by now; without one no file is served.
  if (auto app_data = app_data_dir()) {
    asset_roots_ = asset_scope_roots(app_config().asset_scope, *app_data);
    hooks_.app_data = *app_data;
  }
  // The window buttons of a page do what the user's clicks do on this shell.
  hooks_.close = [this](std::string_view label) -> ShellStatus {
    auto closed = shell_.request_close(label);
    if (!closed) return std::unexpected(closed.error());
    return {};
  };
  hooks_.minimize = [this](std::string_view label) { return shell_.user_minimize(label); };
  hooks_.toggle_maximize = [this](std::string_view label) -> ShellStatus {
    auto maximized = shell_.is_maximized(label);
    if (!maximized) return std::unexpected(maximized.error());
    return *maximized ? shell_.unmaximize(label) : shell_.user_maximize(label);
  };
  // Nothing to drag here; the window must exist.
  hooks_.start_dragging = [this](std::string_view label) -> ShellStatus {
    if (!shell_.has_window(label)) return std::unexpected(fmt::format("window {} not found", label));
    return {};
  };
  // Long polls and streams hold a thread each.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // One request per connection, answered with "Connection: close". Kept open,
  // a browser's idle connections all reached the wait below together, and a page
  // loaded just then could have each retry of a script land on one being closed.
  server_->set_keep_alive_max_count(1);
  // A connection opened but not yet used is closed after 1 s, so a stop is quick.
  server_->set_keep_alive_timeout(1);
  routes();
}

Bridge::~Bridge() = default;

std::optional<std::string> Bridge::caller(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  std::optional<std::string> found;
  for (const auto& [label, secret] : tokens_) {
    if (same_secret(token, secret)) found = label;
  }
  return found;
}

std::string Bridge::asset_base(std::string_view token) const {
  return fmt::format("http://{}/asset/{}/", host_, token);
}

std::expected<int, std::string> Bridge::bind(int port) {
  int bound = 0;
  if (port == 0) {
    bound = server_->bind_to_any_port("127.0.0.1");
    if (bound <= 0) return std::unexpected(std::string("cannot bind 127.0.0.1 to a free port"));
  } else {
    if (!server_->bind_to_port("127.0.0.1", port)) {
      return std::unexpected(fmt::format("cannot bind 127.0.0.1:{}", port));
    }
    bound = port;
  }
  host_ = fmt::format("127.0.0.1:{}", bound);
  return bound;
}

void Bridge::serve() { server_->listen_after_bind(); }

void Bridge::stop() {
  stopping_.store(true);
  server_->stop();
}

// A real fault for the crash drill.  Both volatile: the compiler may neither
// assume the address nor drop the store.  Out of the sanitizers' sight: the
// undefined-behaviour one would report the null store and exit without a signal.
static __attribute__((no_sanitize_undefined, no_sanitize_address)) void fault_now() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

void Bridge::routes() {
  // Only this origin may call: a page of another site (or a name that was made
  // to point at 127.0.0.1) is refused before any handler runs.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Answers go out uncompressed: httplib compresses every text body a browser
    // accepts compressed with brotli at its top quality, once per request, which
    // cost more processor time than the pages' own work here.  (The request is
    // httplib's own modifiable object; handlers are given a const view of it.)
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    if (req.get_header_value("Host") != host_) {
      send_error(res, 403, "forbidden host");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host_) {
      send_error(res, 403, "forbidden origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The commands and the events belong to a window: they need its token.  The
    // test actions stand for the user and need none.
    if (req.path != "/ipc" && !req.path.starts_with("/ipc/") && !req.path.starts_with("/events")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    std::string token = bearer(req);
    // Event streams of pages cannot set headers; they pass the token in the query.
    if (token.empty() && req.path == "/events/stream") token = req.get_param_value("token");
    if (!caller(token)) {
      send_error(res, 401, "unauthorized");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Runs `fn` on the event loop and waits for its value; nullopt when the host
  // is stopping first.
  auto on_loop = [this](auto fn) -> std::optional<decltype(fn())> {
    using R = decltype(fn());
    auto done = std::make_shared<std::promise<R>>();
    auto value = done->get_future();
    if (!loop_.post([done, fn]() mutable { done->set_value(fn()); })) return std::nullopt;
    while (value.wait_for(kPollStep) != std::future_status::ready) {
      if (stopping_.load()) return std::nullopt;
    }
    try {
      return value.get();
    } catch (const std::future_error&) {  // dropped by a stopping loop
      return std::nullopt;
    }
  };

  // One request of the window `label`: the shell's own commands run on the loop
  // with this host's window hooks, the application's go to the dispatcher.
  auto answer = [this](std::string label, IpcRequest ipc, std::optional<RawBytes> raw, httplib::Response& res) {
    struct InFlight {
      std::atomic<int>& count;
      explicit InFlight(std::atomic<int>& c) : count(c) { count.fetch_add(1); }
      ~InFlight() { count.fetch_sub(1); }
    } in_flight(commands_in_flight_);
    auto reply = std::make_shared<std::promise<InvokeReply>>();
    auto answered = reply->get_future();
    bool posted = loop_.post([this, reply, label, ipc = std::move(ipc), raw = std::move(raw)]() mutable {
      if (is_shell_command(ipc.command)) {
        reply->set_value(run_shell_command(shell_, hooks_, label, ipc.command, ipc.args));
        return;
      }
      InvokeRequest request{ipc.command, std::move(ipc.args), label};
      if (raw) request.body = std::move(*raw);
      std::string name = request.command;
      bool found = invoke_handler(ctx_, std::move(request),
                                  [reply](InvokeReply r) { reply->set_value(std::move(r)); });
      if (!found) reply->set_value(std::unexpected(Json(command_not_found(name))));
    });
    if (!posted) return send_error(res, 503, "the host is stopping");
    while (answered.wait_for(kPollStep) != std::future_status::ready) {
      if (stopping_.load()) return send_error(res, 503, "the host is stopping");
    }
    InvokeReply r;
    try {
      r = answered.get();
    } catch (const std::future_error&) {
      return send_error(res, 503, "the host is stopping");
    }
    res.status = 200;
    res.set_content(ipc_reply_text(r), "application/json");
  };

  server_->Post(R"(/ipc/([^/]+))", [this, answer](const httplib::Request& req, httplib::Response& res) {
    IpcRequest ipc{req.matches[1].str(), Json::object()};
    std::optional<RawBytes> raw;
    if (req.get_header_value("Content-Type").starts_with("application/octet-stream")) {
      raw = RawBytes{req.body};
    } else if (!req.body.empty()) {
      auto args = parse_json(req.body);
      if (!args) return send_error(res, 400, "invalid JSON body: " + args.error());
      ipc.args = std::move(*args);
    }
    answer(*caller(bearer(req)), std::move(ipc), std::move(raw), res);
  });

  // The pages' own door: {"command": name, "args": value}, as the desktop's channel.
  server_->Post("/ipc", [this, answer](const httplib::Request& req, httplib::Response& res) {
    auto ipc = parse_ipc_request(req.body);
    if (!ipc) return send_error(res, 400, "invalid IPC request: " + ipc.error());
    answer(*caller(bearer(req)), std::move(*ipc), std::nullopt, res);
  });

  server_->Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
    auto after = parse_seq(req.get_param_value("after"));
    if (!after) return send_error(res, 400, "after must be a sequence number");
    auto deadline = std::chrono::steady_clock::now() + kLongPoll;
    std::vector<RecordedEvent> events = shell_.events().events();
    while (events.size() <= *after && std::chrono::steady_clock::now() < deadline && !stopping_.load()) {
      std::this_thread::sleep_for(kPollStep);
      events = shell_.events().events();
    }
    Json out = Json::array();
    for (std::size_t i = *after; i < events.size(); ++i) out.push_back(event_json(i + 1, events[i]));
    send_json(res, 200, out);
  });

  server_->Get("/events/stream", [this](const httplib::Request& req, httplib::Response& res) {
    std::string token = bearer(req);
    if (token.empty()) token = req.get_param_value("token");
    std::string label = *caller(token);
    // A new stream starts with the next event, as a window hears only what is
    // sent while it listens; a reconnecting one resumes after its last event.
    std::optional<std::size_t> after = shell_.events().events().size();
    if (req.has_header("Last-Event-ID")) {
      after = parse_seq(req.get_header_value("Last-Event-ID"));
    } else if (req.has_param("after")) {
      after = parse_seq(req.get_param_value("after"));
    }
    if (!after) return send_error(res, 400, "after must be a sequence number");
    res.set_header("Cache-Control", "no-store");
    std::size_t next = *after;  // events up to here are sent
    // The page is told how far the stream has come at once and after every
    // batch, also when the last events were meant for other windows.
    std::optional<std::size_t> told;
    res.set_chunked_content_provider(
        "text/event-stream", [this, label, next, told](std::size_t, httplib::DataSink& sink) mutable {
          auto deadline = std::chrono::steady_clock::now() + kStreamKeepAlive;
          std::vector<RecordedEvent> events = shell_.events().events();
          while (told && events.size() <= next && std::chrono::steady_clock::now() < deadline && !stopping_.load()) {
            if (!sink.is_writable()) return false;
            std::this_thread::sleep_for(kPollStep);
            events = shell_.events().events();
          }
          if (stopping_.load()) {
            sink.done();
            return true;
          }
          std::string chunk;
          for (; next < events.size(); ++next) {
            const RecordedEvent& e = events[next];
            // A window hears the events sent to all windows and to itself.
            if (!e.target.is_all() && e.target.label != label) continue;
            chunk += fmt::format("id: {}\ndata: {}\n\n", next + 1, write_json(event_json(next + 1, e)));
            told = next + 1;
          }
          if (told != next) {
            chunk += fmt::format("id: {}\ndata: {}\n\n", next, write_json(Json{{"seq", next}}));
            told = next;
          }
          if (chunk.empty()) chunk = ": keep-alive\n\n";
          return sink.write(chunk.data(), chunk.size());
        });
  });

  // The bootstrap of a page: the IPC object of the token's window.
  server_->Get("/__bridge.js", [this](const httplib::Request& req, httplib::Response& res) {
    std::string token = req.get_param_value("token");
    auto label = caller(token);
    if (!label) return send_error(res, 401, "unauthorized");
    res.set_header("Cache-Control", "no-store");
    res.set_content(ipc_http_bootstrap_script(*label, token, asset_base(token)), "text/javascript; charset=utf-8");
  });

  // Local files for the pages: /asset/<token>/<percent-encoded absolute path>, only
  // inside the folders the pages may load from.  Pictures cannot send a header,
  // so the token is part of the address.
  server_->Get(R"(/asset/([0-9a-f]+)(/.*))", [this](const httplib::Request& req, httplib::Response& res) {
    if (!caller(req.matches[1].str())) return send_error(res, 401, "unauthorized");
    // httplib has decoded the path once; the asset form wants it encoded.
    std::string encoded = req.target.substr(req.target.find('/', std::string_view("/asset/").size()));
    encoded = encoded.substr(0, encoded.find('?'));
    auto file = open_asset_request(encoded, asset_roots_);
    if (!file) return send_error(res, 404, file.error());
    // Read from the descriptor that was checked, never reopened by name.
    std::string body;
    char chunk[64 * 1024];
    for (;;) {
      ssize_t n = ::read(file->fd.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return send_error(res, 404, "unreadable");
      if (n == 0) break;
      body.append(chunk, static_cast<size_t>(n));
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, std::string(asset_content_type(file->path)));
  });

  server_->Post(R"(/__test/close/([^/]+))",
                [this, on_loop](const httplib::Request& req, httplib::Response& res) {
                  std::string label = req.matches[1].str();
                  auto closed = on_loop([this, label] { return shell_.request_close(label); });
                  if (!closed) return send_error(res, 503, "the host is stopping");
                  if (!*closed) return send_error(res, 404, closed->error());
                  send_json(res, 200, Json{{"ok", **closed == CloseAction::kPrevent ? "hidden" : "closed"}});
                });

  server_->Post(R"(/__test/tray/([^/]+))",
                [this, on_loop](const httplib::Request& req, httplib::Response& res) {
                  std::string id = req.matches[1].str();
                  auto clicked = on_loop([this, id] { return shell_.click_tray_item(id); });
                  if (!clicked) return send_error(res, 503, "the host is stopping");
                  if (!*clicked) return send_error(res, 404, clicked->error());
                  send_json(res, 200, Json{{"ok", nullptr}});
                });

  // Files dragged onto a window from outside: the page hears what the desktop
  // shell would send it.
  server_->Post(R"(/__test/dragdrop/([^/]+))",
                [this, on_loop](const httplib::Request& req, httplib::Response& res) {
                  std::string label = req.matches[1].str();
                  auto given = parse_json(req.body);
                  if (!given) return send_error(res, 400, "invalid JSON body: " + given.error());
                  auto payload = read_drag_drop_payload(*given);
                  if (!payload) return send_error(res, 400, payload.error());
                  auto sent = on_loop([this, label, payload = *payload]() -> ShellStatus {
                    if (!shell_.has_window(label)) return std::unexpected(fmt::format("window {} not found", label));
                    shell_.emit(kDragDropEvent, payload, EventTarget::window(label));
                    return {};
                  });
                  if (!sent) return send_error(res, 503, "the host is stopping");
                  if (!*sent) return send_error(res, 404, sent->error());
                  send_json(res, 200, Json{{"ok", nullptr}});
                });

  // A window the start does not create (the pet), made as a test needs it.
  server_->Post(R"(/__test/create/([^/]+))",
                [this, on_loop](const httplib::Request& req, httplib::Response& res) {
                  std::string label = req.matches[1].str();
                  auto created = on_loop([this, label] { return shell_.create_window(label); });
                  if (!created) return send_error(res, 503, "the host is stopping");
                  if (!*created) return send_error(res, 409, created->error());
                  send_json(res, 200, Json{{"ok", nullptr}});
                });

  // The window watcher's clock jumps forward (whole seconds): its next tick
  // sees a scene held that much longer.
  server_->Post(R"(/__test/watcher/advance/([0-9]{1,6}))", [](const httplib::Request& req, httplib::Response& res) {
    advance_watcher_clock(std::chrono::seconds(std::stoll(req.matches[1].str())));
    send_json(res, 200, Json{{"ok", nullptr}});
  });

  // Every later call of the named window operation fails ("窗口操作失败: <op>").
  server_->Post(R"(/__test/fail/([^/]+))",
                [this, on_loop](const httplib::Request& req, httplib::Response& res) {
                  std::string op = req.matches[1].str();
                  auto done = on_loop([this, op] {
                    shell_.fail_operation(op);
                    return true;
                  });
                  if (!done) return send_error(res, 503, "the host is stopping");
                  send_json(res, 200, Json{{"ok", nullptr}});
                });

  // Crash drills for the crash reporter's tests: a code-path mark, a fatal fault,
  // and an exception that nothing catches on a thread of its own.
  server_->Post("/__test/crash/breadcrumb", [](const httplib::Request& req, httplib::Response& res) {
    crash_breadcrumb(req.body);
    send_json(res, 200, Json{{"ok", nullptr}});
  });
  server_->Post("/__test/crash/segv", [](const httplib::Request&, httplib::Response&) { fault_now(); });
  server_->Post("/__test/crash/thread-throw", [](const httplib::Request&, httplib::Response& res) {
    std::thread([] { throw std::runtime_error("drill: nothing catches this"); }).detach();
    send_json(res, 200, Json{{"ok", nullptr}});
  });

  // Host tests wait here before they write what the start-up's tasks read.
  server_->Get("/__test/startup", [this](const httplib::Request&, httplib::Response& res) {
    const auto deadline = std::chrono::steady_clock::now() + kStartupWait;
    while (!ctx_.startup_reads.wait(kPollStep)) {
      if (stopping_.load()) return send_error(res, 503, "the host is stopping");
      if (std::chrono::steady_clock::now() >= deadline)
        return send_error(res, 504, "the start-up's tasks have not read what they read yet");
    }
    send_json(res, 200, Json{{"ok", nullptr}});
  });

  // Browser tests wait here after leaving a page, before they read or reset what
  // its requests write: a request the browser gave up on may still be running.
  server_->Get("/__test/idle", [this](const httplib::Request&, httplib::Response& res) {
    const auto deadline = std::chrono::steady_clock::now() + kIdleWait;
    while (commands_in_flight_.load() > 0) {
      if (stopping_.load()) return send_error(res, 503, "the host is stopping");
      if (std::chrono::steady_clock::now() >= deadline)
        return send_error(res, 504, fmt::format("{} commands still running", commands_in_flight_.load()));
      std::this_thread::sleep_for(kPollStep);
    }
    send_json(res, 200, Json{{"ok", nullptr}});
  });

  // The number of the last event the host sent: a test that acted through the
  // host waits until the pages have taken the events up to it.
  server_->Get("/__test/events", [this](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, Json{{"ok", shell_.events().events().size()}});
  });

  server_->Get("/__test/windows", [this, on_loop](const httplib::Request&, httplib::Response& res) {
    auto windows = on_loop([this] { return shell_.windows(); });
    if (!windows) return send_error(res, 503, "the host is stopping");
    Json out = Json::array();
    for (const HeadlessWindow& w : *windows) {
      out.push_back(Json{{"label", w.label},
                         {"visible", w.visible},
                         {"always_on_top", w.always_on_top},
                         {"position", Json{{"x", w.position.x}, {"y", w.position.y}}},
                         {"size", Json{{"width", w.size.width}, {"height", w.size.height}}}});
    }
    send_json(res, 200, out);
  });

  // The front-end bundle, as every host serves it.  A page asked for with a
  // window's token (?token=) gets that window's bootstrap before its module
  // script, and only the window's own page may be asked for with it; without a
  // token the page runs as in a plain browser.
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    auto asset = serve_asset(embedded_assets(), req.path);
    if (!asset) return send_error(res, embedded_assets().entries.empty() ? 404 : 500, asset.error());
    if (!asset->csp.empty() && req.has_param("token")) {
      std::string token = req.get_param_value("token");
      auto label = caller(token);
      if (!label) return send_error(res, 401, "unauthorized");
      const WindowConfig* window = find_window_config(*label);
      if (window == nullptr || "/" + std::string(window->page) != asset->path) {
        return send_error(res, 403, fmt::format("the token of window {} does not open {}", *label, asset->path));
      }
      std::string tag = fmt::format(R"(<script src="/__bridge.js?token={}"></script>)", token);
      std::size_t at = asset->body.find("<script");
      if (at == std::string::npos) at = asset->body.find("</head>");
      if (at == std::string::npos) return send_error(res, 500, "the page has no place for the bridge");
      asset->body.insert(at, tag + "\n    ");
    }
    if (!asset->csp.empty()) res.set_header("Content-Security-Policy", asset->csp);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(asset->body), asset->mime);
  });
}

}  // namespace mirelo::headless
