// A benchmark program's database and host: a migrated database in a temporary
// folder of its own, and the pieces a command needs to run through the dispatcher.
// Made once per run (a function-local static) and removed at exit.
#pragma once

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "app/context.h"
#include "app/dispatcher.h"
#include "bench_util.h"
#include "db/connection.h"
#include "db/pool.h"
#include "db/schema.h"
#include "migrations/runner.h"
#include "platform/headless_shell.h"

namespace mirelo::bench {

// Set-up that fails leaves nothing worth measuring.
inline void must(bool ok, const char* what) {
  if (!ok) {
    fmt::print(stderr, "bench setup failed: {}\n", what);
    std::abort();
  }
}

// Steps a statement to its end reading every column, as a reader does; each
// row's first column goes to `ids` when given.  The number of rows.
inline int64_t drain(Statement& stmt, std::vector<int64_t>* ids = nullptr) {
  int64_t n = 0;
  while (*stmt.step()) {
    if (ids) ids->push_back(stmt.column_int64(0));
    for (int c = 0; c < stmt.column_count(); ++c) benchmark::DoNotOptimize(stmt.column_text(c));
    ++n;
  }
  return n;
}

struct MigratedDb {
  bench::BenchDir owner;
  std::filesystem::path dir = owner.path;
  std::filesystem::path path;

  MigratedDb() {
    path = dir / "mirelo.db";
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    must(init_schema(path).has_value(), "init_schema");
    must(run_migrations(path).has_value(), "run_migrations");
  }
  ~MigratedDb() { close_idle_connections(path); }
  MigratedDb(const MigratedDb&) = delete;
  MigratedDb& operator=(const MigratedDb&) = delete;
};

struct BenchApp : MigratedDb {
  HeadlessShell shell;
  Runtime runtime;
  AppContext ctx{shell, runtime};

  BenchApp() { ctx.states.register_db(DbState{path}); }
  ~BenchApp() { runtime.shutdown(); }

  // A command as a window would send it; the reply it gets.
  InvokeReply call(const char* name, Json args) {
    InvokeReply out;
    invoke_handler(ctx, InvokeRequest{name, std::move(args), "main"}, [&out](InvokeReply r) { out = std::move(r); });
    return out;
  }
};

}  // namespace mirelo::bench
