// mirelo-bundle-server: serves the embedded front-end over loopback HTTP exactly as
// the hosts do (same lookup, same page policies), for browser tests of the pages
// that need no back-end.  Prints "listening 127.0.0.1:<port>" once it accepts.
//
//   mirelo-bundle-server [--port N]     (0 or absent: any free port)
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/assets.h"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--port N]\n", argv[0]);
      return 2;
    }
  }
  httplib::Server server;
  // One request per connection, as in tools/headless/bridge.cpp: no idle connection
  // holds a worker, and none is closed under a request the browser is sending on it.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_keep_alive_max_count(1);
  server.set_keep_alive_timeout(1);
  // Answers go out uncompressed (see the same in tools/headless/bridge.cpp).
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    auto r = mirelo::serve_asset(mirelo::embedded_assets(), req.path);
    if (!r) {
      res.status = 500;
      res.set_content(r.error(), "text/plain; charset=utf-8");
      return;
    }
    if (!r->csp.empty()) res.set_header("Content-Security-Policy", r->csp);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(r->body), r->mime);
  });
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) return 1;
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "cannot bind 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("listening 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
