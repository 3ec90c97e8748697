// mirelo-headless: the real start-up on the recording headless shell, with the
// IPC bridge on loopback (bridge.h), for browser tests and black-box checks.  A
// test program: not installed, not the product.
//
//   mirelo-headless [--port N] [--window-system null|x11] [--quip-pause-ms N]
//                   [--group-scheduler-period-s N] [--update-endpoint TEMPLATE] [--update-pubkey KEY]
//                   [--kill-at POINT]
//
// --port: 0 or absent for any free port.  --window-system: the other programs'
// windows; null (default) sees none, x11 reads $DISPLAY and exits with 1 when it
// cannot be opened.  --quip-pause-ms: the pause between the groups of a quip
// refresh (2 s in the product), so that tests of a whole run need not wait minutes.
// --group-scheduler-period-s: the group scheduler's cadence, 1 to 600 seconds
// (600 in the product), for the same reason.
// --update-endpoint, --update-pubkey: the updater's settings, instead of the
// build's configuration (absent: not configured), so a test points the updater
// at its own server and key.
// --kill-at: ends the process with SIGKILL when the work reaches the named kill
// point (base/kill_point.h), so a test can check what a crash exactly there
// leaves behind.
//
// MIRELO_STARTUP_HOLD_MS (environment, 0 to 60000): each of the start-up's
// background tasks waits that long before its first read, as on a slow machine,
// so a run of the host tests shows that they wait for those reads
// (GET /__test/startup) instead of racing them.
//
// Standard output carries only the protocol lines: "listening 127.0.0.1:<port>",
// then "token <label> <hex>" for main, pet and toast.  Log lines go to standard
// error.  The data folder is found as the product finds it (XDG_DATA_HOME).
#include <chrono>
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
#include "base/kill_point.h"
#include "base/log.h"
#include "bridge.h"
#include "groups/scheduler.h"
#include "event_loop.h"
#include "platform/headless_shell.h"
#include "platform/x11/x11_window_system.h"
#include "quip_refresh.h"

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

// A decimal number up to `max`.
std::optional<int> parse_number(std::string_view text, int max) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string_view window_system = "null";
  UpdaterSettings updater;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--update-endpoint" && i + 1 < argc) {
      updater.endpoint = argv[++i];
      continue;
    }
    if (a == "--update-pubkey" && i + 1 < argc) {
      updater.public_key = argv[++i];
      continue;
    }
    if (a == "--kill-at" && i + 1 < argc) {
      arm_kill_point(argv[++i]);
      continue;
    }
    if (a == "--window-system" && i + 1 < argc) {
      window_system = argv[++i];
      if (window_system == "null" || window_system == "x11") continue;
      std::fprintf(stderr, "usage: mirelo-headless [--port N] [--window-system null|x11] [--quip-pause-ms N] [--group-scheduler-period-s N] [--update-endpoint TEMPLATE] [--update-pubkey KEY] [--kill-at POINT]\n");
      return 2;
    }
    if (a == "--group-scheduler-period-s" && i + 1 < argc) {
      auto seconds = parse_number(argv[++i], 600);
      if (seconds && *seconds >= 1) {
        set_group_scheduler_period(std::chrono::seconds(*seconds));
        continue;
      }
    }
    bool is_port = a == "--port";
    std::optional<int> value;
    if (a.starts_with("--port=")) {
      is_port = true;
      value = parse_number(a.substr(7), 65535);
    } else if ((is_port || a == "--quip-pause-ms") && i + 1 < argc) {
      value = parse_number(argv[++i], is_port ? 65535 : 60000);
    }
    if (!value) {
      std::fprintf(stderr, "usage: mirelo-headless [--port N] [--window-system null|x11] [--quip-pause-ms N] [--group-scheduler-period-s N] [--update-endpoint TEMPLATE] [--update-pubkey KEY] [--kill-at POINT]\n");
      return 2;
    }
    if (is_port) {
      port = *value;
    } else {
      set_spawned_quip_refresh_pause(std::chrono::milliseconds(*value));
    }
  }

  std::optional<int> startup_hold_ms = 0;
  if (const char* hold = std::getenv("MIRELO_STARTUP_HOLD_MS")) startup_hold_ms = parse_number(hold, 60000);
  if (!startup_hold_ms) {
    std::fprintf(stderr, "MIRELO_STARTUP_HOLD_MS must be a number of milliseconds up to 60000\n");
    return 2;
  }

  set_log_sink(&to_stderr, nullptr);

  Runtime runtime;
  HeadlessShell shell;
  AppContext ctx(shell, runtime);
  ctx.updater = std::move(updater);
  if (*startup_hold_ms > 0) {
    ctx.startup_hold = std::chrono::milliseconds(*startup_hold_ms);
    log_info("headless", "start-up tasks held back {} ms before their first read", *startup_hold_ms);
  }
  if (window_system == "x11") {
    auto x11 = make_x11_window_system();
    if (!x11) {
      log_error("headless", "{}", x11.error());
      return 1;
    }
    ctx.window_system = std::move(*x11);
  }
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
