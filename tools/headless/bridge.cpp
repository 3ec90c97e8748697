#include "bridge.h"

#include <httplib.h>

#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "app/dispatcher.h"
#include "base/encoding.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/random.h"

namespace mirelo::headless {

namespace {

using namespace std::chrono_literals;

constexpr auto kLongPoll = 10s;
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
  // Long polls and streams hold a thread each.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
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

void Bridge::routes() {
  // Only this origin may call: a page of another site (or a name that was made
  // to point at 127.0.0.1) is refused before any handler runs.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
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
    if (!req.path.starts_with("/ipc/") && !req.path.starts_with("/events")) {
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

  server_->Post(R"(/ipc/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string label = *caller(bearer(req));
    InvokeRequest request{req.matches[1].str(), Json::object(), label};
    if (req.get_header_value("Content-Type").starts_with("application/octet-stream")) {
      request.body = RawBytes{req.body};
    } else if (!req.body.empty()) {
      auto args = parse_json(req.body);
      if (!args) return send_error(res, 400, "invalid JSON body: " + args.error());
      request.body = std::move(*args);
    }

    auto reply = std::make_shared<std::promise<InvokeReply>>();
    auto answered = reply->get_future();
    bool posted = loop_.post([this, reply, request]() mutable {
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
    send_json(res, 200, r ? Json{{"ok", std::move(*r)}} : Json{{"err", std::move(r.error())}});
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
    res.set_chunked_content_provider(
        "text/event-stream", [this, label, next](std::size_t, httplib::DataSink& sink) mutable {
          auto deadline = std::chrono::steady_clock::now() + kStreamKeepAlive;
          std::vector<RecordedEvent> events = shell_.events().events();
          while (events.size() <= next && std::chrono::steady_clock::now() < deadline && !stopping_.load()) {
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
          }
          if (chunk.empty()) chunk = ": keep-alive\n\n";
          return sink.write(chunk.data(), chunk.size());
        });
  });

  // Hosts that serve the front-end mount its pages here, each with the token of
  // the window it belongs to.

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

  server_->Get("/__test/windows", [this, on_loop](const httplib::Request&, httplib::Response& res) {
    auto windows = on_loop([this] { return shell_.windows(); });
    if (!windows) return send_error(res, 503, "the host is stopping");
    Json out = Json::array();
    for (const HeadlessWindow& w : *windows) {
      out.push_back(Json{{"label", w.label},
                         {"visible", w.visible},
                         {"position", Json{{"x", w.position.x}, {"y", w.position.y}}},
                         {"size", Json{{"width", w.size.width}, {"height", w.size.height}}}});
    }
    send_json(res, 200, out);
  });
}

}  // namespace mirelo::headless
