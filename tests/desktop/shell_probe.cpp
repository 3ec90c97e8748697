// A test program: the desktop shell with small pages of its own and a start-up
// sequence that returns only once the main page has sent a command, to show
// that the pages load meanwhile but the command is handled after it.  Then the
// toast window is shown and its page answers as "toast".  Prints what it saw as
// "key value" lines, then "done", and runs until a signal ends it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/gtk/gtk_shell.h"

namespace mirelo {
namespace {

// The main page sends a command, then asks for "/sent"; the toast page asks for
// "/toast-listening" once it listens and answers the back-end's "probe-toast".
constexpr std::string_view kMainPage = R"(<!doctype html><meta charset="utf-8">
<body style="background:#2d6a4f;color:#fff"><h1>main probe</h1><script>
const ipc = window.__MIRELO_IPC__;
ipc.invoke("probe_ping", {}).then((v) => fetch("/answered/" + encodeURIComponent(JSON.stringify(v))),
                                  (e) => fetch("/answered/" + encodeURIComponent("error " + e)));
fetch("/sent");
</script></body>)";

constexpr std::string_view kToastPage = R"(<!doctype html><meta charset="utf-8">
<body style="background:#b5651d;color:#fff"><h1>toast probe</h1><script>
const ipc = window.__MIRELO_IPC__;
ipc.listen("probe-toast", () => ipc.invoke("probe_toast", {}).then(
  (v) => fetch("/toast-answered/" + encodeURIComponent(JSON.stringify(v)))));
fetch("/toast-listening");
</script></body>)";

void say(const std::string& key, const std::string& value) {
  std::printf("%s %s\n", key.c_str(), value.c_str());
  std::fflush(stdout);
}

std::string unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

int run() {
  std::mutex mutex;
  std::condition_variable changed;
  bool sent = false;
  std::atomic<bool> handled{false};
  std::atomic<bool> started{false};
  GtkShell* shell = nullptr;

  GtkShellOptions options;
  options.pages = [&](std::string_view path) -> std::expected<PageResponse, std::string> {
    if (path == "/index.html") return PageResponse{"text/html", std::string(kMainPage), ""};
    if (path == "/toast.html") return PageResponse{"text/html", std::string(kToastPage), ""};
    if (path == "/sent") {
      std::lock_guard lock(mutex);
      sent = true;
      changed.notify_all();
    } else if (path.starts_with("/answered/")) {
      say("main_got", unescape(path.substr(10)));
    } else if (path == "/toast-listening") {
      (void)shell->show("toast");
      shell->emit("probe-toast", Json::object(), EventTarget::window("toast"));
    } else if (path.starts_with("/toast-answered/")) {
      say("toast_got", unescape(path.substr(16)));
      auto visible = shell->is_visible("toast");
      say("toast_visible", visible && *visible ? "true" : "false");
      say("done", "");
    }
    return PageResponse{"text/plain", "", ""};
  };
  options.ipc = [&](std::string_view label, IpcRequest request, IpcResponder respond) {
    handled = true;
    if (request.command == "probe_ping") {
      say("ping_handled_after_startup", started ? "true" : "false");
      respond(Json("pong"));
    } else {
      respond(Json(std::string(label)));
    }
  };

  auto created = GtkShell::create(std::move(options));
  if (!created) {
    say("error", created.error());
    return 1;
  }
  shell = created->get();
  auto code = shell->run([&]() -> std::expected<void, std::string> {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(120), [&] { return sent; }))
      return std::unexpected(std::string("the main page never loaded"));
    say("handled_during_startup", handled ? "true" : "false");
    started = true;
    return {};
  });
  if (!code) {
    say("error", code.error());
    return 1;
  }
  return *code;
}

}  // namespace
}  // namespace mirelo

int main() { return mirelo::run(); }
