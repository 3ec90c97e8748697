// Settings reads and writes as the back-end makes them, each beside its floor from
// the same run:
//   - get_meta / set_meta through open_db (a pooled connection per call) against
//     the same statements on one connection held open (statements kept prepared,
//     as a pooled connection keeps them);
//   - the same statements on a held plain connection that compiles them every
//     time, as every call did before connections were pooled;
//   - get_app_meta_cmd through the IPC dispatcher against get_meta's statement on
//     the held connection.
// Each non-floor benchmark reports its floor (floor_ns) and the ratio to it
// (x_floor) as counters.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/context.h"
#include "app/dispatcher.h"
#include "bench_util.h"
#include "db/connection.h"
#include "db/meta.h"
#include "db/open_file.h"
#include "db/pool.h"
#include "db/schema.h"
#include "floor.h"
#include "platform/headless_shell.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::ns_per_op;
using bench::report_against_floor;

constexpr const char* kSelect = "SELECT value FROM app_meta WHERE key = ?1";
constexpr const char* kUpsert = "INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, ?2)";

// One database for the whole run, in a temporary folder removed at exit.
struct BenchDb {
  bench::BenchDir owner;
  fs::path dir = owner.path;
  fs::path path;
  BenchDb() {
    path = dir / "mirelo.db";
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    if (!init_schema(path)) std::abort();
    if (!set_meta(path, "ai_enabled", "true")) std::abort();
  }
  ~BenchDb() { close_idle_connections(path); }
};

BenchDb& db() {
  static BenchDb instance;
  return instance;
}

std::atomic<double> g_floor_get_ns{0};
std::atomic<double> g_floor_set_ns{0};

void get_on(Connection& conn) {
  auto stmt = conn.prepare(kSelect);
  (void)stmt->bind(1, "ai_enabled");
  benchmark::DoNotOptimize(stmt->step());
  benchmark::DoNotOptimize(stmt->column_text(0));
}

void set_on(Connection& conn) {
  auto stmt = conn.prepare(kUpsert);
  (void)stmt->bind_all("bench_key", "value");
  benchmark::DoNotOptimize(stmt->run());
}

// The floors: one connection held for the whole benchmark.
void BM_GetMeta_HeldConnection(benchmark::State& state) {
  auto conn = open_db(db().path);
  bench::check(conn, "open");
  auto start = Clock::now();
  for (auto _ : state) get_on(*conn);
  g_floor_get_ns = ns_per_op(Clock::now() - start, state);
}

void BM_SetMeta_HeldConnection(benchmark::State& state) {
  auto conn = open_db(db().path);
  bench::check(conn, "open");
  auto start = Clock::now();
  for (auto _ : state) set_on(*conn);
  g_floor_set_ns = ns_per_op(Clock::now() - start, state);
}

// A held connection outside the pool: every prepare compiles its statement.
std::expected<Connection, std::string> plain_connection() {
  auto conn = open_db_file(db().path);
  if (conn) (void)register_fts_prep(*conn);
  return conn;
}

void BM_GetMeta_HeldPlainConnection(benchmark::State& state) {
  auto conn = plain_connection();
  bench::check(conn, "open");
  auto start = Clock::now();
  for (auto _ : state) get_on(*conn);
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_floor_get_ns);
}

void BM_SetMeta_HeldPlainConnection(benchmark::State& state) {
  auto conn = plain_connection();
  bench::check(conn, "open");
  auto start = Clock::now();
  for (auto _ : state) set_on(*conn);
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_floor_set_ns);
}

// As the back-end does it: open_db per call.
void BM_GetMeta_OpenDbPerCall(benchmark::State& state) {
  const fs::path& path = db().path;
  auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(get_meta(path, "ai_enabled"));
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_floor_get_ns);
}

void BM_SetMeta_OpenDbPerCall(benchmark::State& state) {
  const fs::path& path = db().path;
  auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(set_meta(path, "bench_key", "value"));
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_floor_set_ns);
}

// The front-end's read of a global setting: argument decoding, the allow-list,
// get_meta and the JSON reply.
void BM_GetAppMetaCmd_Dispatcher(benchmark::State& state) {
  HeadlessShell shell;
  Runtime runtime;
  AppContext ctx(shell, runtime);
  ctx.states.register_db(DbState{db().path});
  const Json args = Json{{"key", "ai_enabled"}};
  bool ok = true;
  auto start = Clock::now();
  for (auto _ : state) {
    invoke_handler(ctx, InvokeRequest{"get_app_meta_cmd", args, "main"}, [&ok](InvokeReply r) {
      ok = ok && r.has_value();
      benchmark::DoNotOptimize(r);
    });
  }
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_floor_get_ns);
  runtime.shutdown();
  bench::expect(ok, "get_app_meta_cmd failed");
}

}  // namespace

void bench::register_benchmarks() {
  add("BM_GetMeta_HeldConnection", BM_GetMeta_HeldConnection);
  add("BM_SetMeta_HeldConnection", BM_SetMeta_HeldConnection);
  add("BM_GetMeta_HeldPlainConnection", BM_GetMeta_HeldPlainConnection);
  add("BM_SetMeta_HeldPlainConnection", BM_SetMeta_HeldPlainConnection);
  add("BM_GetMeta_OpenDbPerCall", BM_GetMeta_OpenDbPerCall);
  add("BM_SetMeta_OpenDbPerCall", BM_SetMeta_OpenDbPerCall);
  add("BM_GetAppMetaCmd_Dispatcher", BM_GetAppMetaCmd_Dispatcher);
}

}  // namespace mirelo
