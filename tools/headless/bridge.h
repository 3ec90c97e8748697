// The loopback IPC bridge of the test host: pages and black-box tests reach the
// commands, the events and a few user actions over HTTP on 127.0.0.1.
//
//   POST /ipc/<command>            Authorization: Bearer <token>; body = JSON arguments
//                                  (application/octet-stream: raw bytes) → 200 {"ok":…}|{"err":…}
//   GET  /events?after=<seq>       every event after seq, waiting up to 10 s for the first
//   GET  /events/stream            server-sent events for the token's window, from now
//                                  (or after Last-Event-ID / ?after=); ?token= instead of
//                                  the header, as EventSource cannot send one
//   POST /ipc                      the pages' form: {"command": name, "args": value}; the
//                                  shell's own commands ("shell.…") are answered here too
//   GET  /<page>?token=<hex>       the front-end bundle; a page asked for with its window's
//                                  token carries the bootstrap of that window (GET
//                                  /__bridge.js?token=), which installs the IPC object
//   GET  /asset/<token>/<path>     local files the pages may load (percent-encoded path)
//   POST /__test/close/<label>     the user closes a window
//   POST /__test/tray/<id>         the user picks a tray entry (show, settings, quit)
//   POST /__test/dragdrop/<label>  files dragged onto the window: body {"type":
//                                  "enter"|"over"|"drop"|"leave", "paths": [...]}, sent
//                                  to that window's page as the shell's drag event
//   POST /__test/create/<label>    creates a window of the configuration (the pet)
//   POST /__test/fail/<op>         every later call of that window operation fails
//   POST /__test/watcher/advance/<s>  the window watcher's clock jumps s seconds ahead
//   GET  /__test/windows           labels, visibility, always-on-top, positions, sizes
//   GET  /__test/startup           answers once the start-up's background tasks have
//                                  read what they read (up to 20 s; 504 after that)
//   GET  /__test/idle              answers once no command is being answered (up to
//                                  20 s; 504 after that): a page's last requests, cut
//                                  off at the client by leaving it, have been carried out
//   POST /__test/crash/breadcrumb  body = a code-path mark for the crash reporter
//   POST /__test/crash/segv        the process dies of a fault (SIGSEGV)
//   POST /__test/crash/thread-throw  a thread dies of an uncaught exception
//
// Commands and events need a token of one of the windows (401 otherwise); the
// caller's window is the one its token belongs to.  The test actions need none.  A request whose Host is not this
// address or whose Origin is not this origin is refused (403); no CORS headers.
#pragma once

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <filesystem>

#include "app/context.h"
#include "event_loop.h"
#include "platform/asset_scope.h"
#include "platform/headless_shell.h"
#include "platform/shell_commands.h"

namespace httplib {
class Server;
}

namespace mirelo::headless {

class Bridge {
 public:
  Bridge(AppContext& ctx, HeadlessShell& shell, EventLoop& loop);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Binds 127.0.0.1:port (0: any free port) and returns the port.
  std::expected<int, std::string> bind(int port);
  // Serves until stop(); call on a thread of its own.
  void serve();
  // Ends long polls and streams and stops the server; serve() returns once the
  // requests in flight have been answered.
  void stop();

  // One random token per window label, new at every launch.
  const std::map<std::string, std::string>& tokens() const { return tokens_; }

 private:
  void routes();
  std::optional<std::string> caller(std::string_view token) const;
  std::string asset_base(std::string_view token) const;

  AppContext& ctx_;
  HeadlessShell& shell_;
  EventLoop& loop_;
  std::unique_ptr<httplib::Server> server_;
  std::map<std::string, std::string> tokens_;  // label → token
  ShellPageHooks hooks_;
  std::vector<AssetRoot> asset_roots_;
  std::string host_;                           // "127.0.0.1:<port>"
  std::atomic<bool> stopping_{false};
  std::atomic<int> commands_in_flight_{0};  // commands received and not answered yet
};

}  // namespace mirelo::headless
