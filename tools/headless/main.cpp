// mirelo-headless: the real start-up on the recording headless shell, with the
// IPC bridge on loopback (bridge.h), for browser tests and black-box checks.  A
// test program: not installed, not the product.
//
//   mirelo-headless [--port N] [--update-endpoint TEMPLATE] [--update-pubkey KEY]
//
// --port: 0 or absent means any free port.  The update settings come from the
// two flags instead of the build's configuration (absent: not configured), so
// a test points the updater at its own server and key.
//
// Standard output carries only the protocol lines: "listening 127.0.0.1:<port>",
// then "token <label> <hex>" for main, pet and toast.  Log lines go to standard
// error.  The data folder is found as the product finds it (XDG_DATA_HOME).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/core.h>

#include "app/context.h"
#include "app/handlers.h"
#include "app/setup.h"
#include "base/log.h"
#include "bridge.h"
#include "event_loop.h"
#include "platform/headless_shell.h"

namespace {

using namespace mirelo;

void to_stderr(void*, bool, std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Nothing pending is awaited at exit, as with the product's quit.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

std::optional<int> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  UpdaterSettings updater;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    bool ok = false;
    if (a == "--update-endpoint" && i + 1 < argc) {
      updater.endpoint = argv[++i];
      ok = true;
    } else if (a == "--update-pubkey" && i + 1 < argc) {
      updater.public_key = argv[++i];
      ok = true;
    } else {
      std::optional<int> parsed;
      if (a == "--port" && i + 1 < argc) {
        parsed = parse_port(argv[++i]);
      } else if (a.starts_with("--port=")) {
        parsed = parse_port(a.substr(7));
      }
      if (parsed) port = *parsed;
      ok = parsed.has_value();
    }
    if (!ok) {
      std::fprintf(stderr, "usage: mirelo-headless [--port N] [--update-endpoint TEMPLATE] [--update-pubkey KEY]\n");
      return 2;
    }
  }

  set_log_sink(&to_stderr, nullptr);

  Runtime runtime;
  HeadlessShell shell;
  AppContext ctx(shell, runtime);
  ctx.updater = std::move(updater);
  headless::EventLoop loop;
  std::optional<int> exit_code;
  shell.set_exit_callback([&](int code) {
    if (!exit_code) exit_code = code;
    loop.stop();
  });
  install_window_events(ctx);

  // This thread is the event loop: the start-up runs on it before anything else.
  if (auto setup = setup_app(ctx); !setup) {
    if (!setup.error().abandoned) log_error("app", "应用设置失败: {}", setup.error().error);
    end_process(1);
  }

  headless::Bridge bridge(ctx, shell, loop);
  auto bound = bridge.bind(port);
  if (!bound) {
    log_error("headless", "{}", bound.error());
    end_process(1);
  }
  std::string banner = fmt::format("listening 127.0.0.1:{}\n", *bound);
  for (std::string_view label : {"main", "pet", "toast"}) {
    banner += fmt::format("token {} {}\n", label, bridge.tokens().at(std::string(label)));
  }
  std::fwrite(banner.data(), 1, banner.size(), stdout);
  std::fflush(stdout);

  std::thread server([&bridge] { bridge.serve(); });
  loop.run();
  bridge.stop();
  server.join();
  close_database_at_exit(ctx);
  end_process(exit_code.value_or(0));
}
