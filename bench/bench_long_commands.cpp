// How long the event loop keeps a window waiting while a long command runs:
// get_app_state is sent to the loop again and again while
//   - export_backup archives a database of 30 000 chat rows;
//   - import_dorarudar reads a package of 20 000 chunks into a world's map;
// and the worst wait for its answer is reported (worst_ms) beside the
// command's own time (command_ms).  No floor fits a wait that should be none,
// so the goal is absolute: worst_ms at most budget_ms (50 ms); the label says
// whether it held.  idle_worst_ms, the worst of as many probes with no command
// running, tells a loaded machine's scheduling from the command's doing.  Each command is sent to the loop the way the IPC bridge
// sends it (tools/headless).
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/context.h"
#include "app/dispatcher.h"
#include "app/network.h"
#include "base/json_write.h"
#include "bench_util.h"
#include "commands/map/package_export.h"
#include "db/connection.h"
#include "db/map/chunks.h"
#include "db/map/meta.h"
#include "db/pool.h"
#include "db/schema.h"
#include "headless/event_loop.h"
#include "map_chunks.h"
#include "migrations/runner.h"
#include "platform/headless_shell.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kBudgetMs = 50;
constexpr int kChatRows = 30000;
constexpr int kChunkSide = 200;  // kChunkSide x kChunkSide / 2 = 20 000 chunks

// A started program on a data folder of its own: the database at the current
// schema with a world "w1" and its OC, the dispatcher, and the event loop on a
// thread of its own.
struct Host {
  bench::BenchDir owner;
  fs::path app_data = owner.path / "com.mirelo.desktop";
  fs::path db = app_data / "mirelo.db";
  HeadlessShell shell;
  Runtime runtime;
  AppContext ctx{shell, runtime};
  headless::EventLoop loop;
  std::thread loop_thread;

  Host() {
    ::setenv("XDG_CONFIG_HOME", (owner.path / "config").c_str(), 1);
    fs::create_directories(app_data);
    bench::check(init_schema(db), "init_schema");
    if (auto r = run_migrations(db); !r) throw std::runtime_error("run_migrations: " + r.error());
    auto conn = open_db(db);
    if (!conn) throw std::runtime_error(conn.error());
    bench::check(conn->exec("INSERT INTO worlds (world_id, name) VALUES ('w1', 'One');"
                    "INSERT INTO oc_registry (oc_id, display_name, world_id) VALUES ('oc1', 'A', 'w1');"
                    "INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', 'oc1')"),
         "world");
    ctx.states.register_db(DbState{db});
    network_enabled.store(true);
    loop_thread = std::thread([this] { loop.run(); });
  }
  ~Host() {
    loop.stop();
    loop_thread.join();
    runtime.shutdown();
    close_idle_connections(db);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The command as the bridge sends it: dispatched on the loop, answered
  // whenever the command finishes.
  std::future<InvokeReply> send(std::string name, Json args) {
    auto reply = std::make_shared<std::promise<InvokeReply>>();
    auto answer = reply->get_future();
    loop.post([this, name = std::move(name), args = std::move(args), reply]() mutable {
      invoke_handler(ctx, InvokeRequest{std::move(name), std::move(args), "main"},
                     [reply](InvokeReply r) { reply->set_value(std::move(r)); });
    });
    return answer;
  }
};

// The database of export_backup, whose data folder is found through
// XDG_DATA_HOME: chat rows of some 300 characters that do not compress to
// nothing.
struct BackupFixture {
  Host host;
  BackupFixture() {
    ::setenv("XDG_DATA_HOME", host.owner.path.c_str(), 1);
    auto conn = open_db(host.db);
    if (!conn) throw std::runtime_error(conn.error());
    bench::check(conn->exec(fmt::format(
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                     "INSERT INTO chat_history (user_id, role, content, timestamp) "
                     "SELECT 'oc1', CASE i % 2 WHEN 0 THEN 'user' ELSE 'assistant' END, "
                     "printf('%d ', i) || hex(randomblob(150)), "
                     "datetime('2026-01-01', printf('+%d seconds', i)) FROM n",
                     kChatRows)),
                 "chat rows");
  }
};

BackupFixture& backup_fixture() {
  static BackupFixture fixture;
  return fixture;
}

// The map host's package of 20 000 chunks, exported from its own world.
struct MapFixture {
  Host host;
  fs::path package;
  MapFixture() {
    auto map = get_or_create_map(host.db, "w1");
    if (!map) throw std::runtime_error(map.error());
    for (int y = 0; y < kChunkSide / 2; y += 10) {
      if (auto r = upsert_map_chunks(host.db, map->map_id, bench::chunk_block(0, y, kChunkSide, 10)); !r)
        throw std::runtime_error(r.error());
    }
    auto written = write_map_package(host.db, "w1", std::nullopt, host.app_data);
    if (!written) throw std::runtime_error(written.error());
    package = *written;
  }
};

MapFixture& map_fixture() {
  static MapFixture fixture;
  return fixture;
}

// Sends `name` to the loop and, until it answers, get_app_state one after the
// other; the worst wait for get_app_state and the command's time, in ms.
struct Waits {
  double worst_ms = 0;
  double command_ms = 0;
  int probes = 0;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One get_app_state through the loop; how long its answer took, in ms.
double probe(Host& host) {
  const auto sent = Clock::now();
  InvokeReply state = host.send("get_app_state", Json::object()).get();
  if (!state) throw std::runtime_error("get_app_state failed");
  return ms(Clock::now() - sent);
}

Waits waits_during(Host& host, const char* name, Json args) {
  Waits out;
  const auto start = Clock::now();
  auto command = host.send(name, std::move(args));
  while (command.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    out.worst_ms = std::max(out.worst_ms, probe(host));
    ++out.probes;
  }
  out.command_ms = ms(Clock::now() - start);
  if (InvokeReply r = command.get(); !r) throw std::runtime_error(fmt::format("{}: {}", name, write_json(r.error())));
  return out;
}

// The worst wait of as many probes with no command running: what the machine's
// scheduling alone costs (a loaded machine's figure, not the command's).
double idle_worst_ms(Host& host, int probes) {
  double worst = 0;
  for (int i = 0; i < probes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worst = std::max(worst, probe(host));
  }
  return worst;
}

void report(benchmark::State& state, Host& host, const Waits& worst, double command_ms) {
  state.counters["worst_ms"] = worst.worst_ms;
  state.counters["idle_worst_ms"] = idle_worst_ms(host, worst.probes);
  state.counters["command_ms"] = command_ms;
  state.counters["probes"] = worst.probes;
  state.counters["budget_ms"] = kBudgetMs;
  state.SetLabel(worst.worst_ms <= kBudgetMs ? "within budget" : "OVER BUDGET");
}

void BM_GetAppStateDuringExportBackup(benchmark::State& state) {
  Host& host = backup_fixture().host;
  Waits worst;
  double command_ms = 0;
  for (auto _ : state) {
    Waits w = waits_during(host, "export_backup", Json{{"targetPath", nullptr}});
    if (w.worst_ms >= worst.worst_ms) worst = w;
    command_ms = std::max(command_ms, w.command_ms);
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(host.app_data / "backups", ec);
    state.ResumeTiming();
  }
  report(state, host, worst, command_ms);
}

void BM_GetAppStateDuringImportDorarudar(benchmark::State& state) {
  MapFixture& fixture = map_fixture();
  Waits worst;
  double command_ms = 0;
  for (auto _ : state) {
    Waits w = waits_during(fixture.host, "import_dorarudar",
                           Json{{"path", fixture.package.string()}, {"worldId", "w1"}});
    if (w.worst_ms >= worst.worst_ms) worst = w;
    command_ms = std::max(command_ms, w.command_ms);
  }
  report(state, fixture.host, worst, command_ms);
}

}  // namespace

void bench::register_benchmarks() {
  add("BM_GetAppStateDuringExportBackup", BM_GetAppStateDuringExportBackup)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  add("BM_GetAppStateDuringImportDorarudar", BM_GetAppStateDuringImportDorarudar)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
}

}  // namespace mirelo
