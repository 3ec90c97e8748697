// Settings reads and writes as the back-end does them (a fresh connection through
// open_db per call) against the same statements on one reused connection, the
// floor that only the per-call open, pragma and function registration separate
// from.  The per-call benchmarks report the floor and their ratio to it as
// counters (floor_ns, x_floor).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "db/connection.h"
#include "floor.h"
#include "db/meta.h"
#include "db/schema.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::ns_per_op;
using bench::report_against_floor;

// One database for the whole run, in a temporary folder removed at exit.
struct BenchDb {
  fs::path dir;
  fs::path path;
  BenchDb() {
    char pattern[] = "/tmp/mirelo-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    dir = pattern;
    path = dir / "mirelo.db";
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    if (!init_schema(path)) std::abort();
    if (!set_meta(path, "ai_enabled", "true")) std::abort();
  }
  ~BenchDb() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

BenchDb& db() {
  static BenchDb instance;
  return instance;
}

std::atomic<double> g_floor_get_ns{0};
std::atomic<double> g_floor_set_ns{0};

void BM_GetMeta_ReusedConnection(benchmark::State& state) {
  auto conn = open_db(db().path);
  if (!conn) return state.SkipWithError(conn.error().c_str());
  auto start = Clock::now();
  for (auto _ : state) {
    auto stmt = conn->prepare("SELECT value FROM app_meta WHERE key = ?1");
    (void)stmt->bind(1, "ai_enabled");
    benchmark::DoNotOptimize(stmt->step());
    benchmark::DoNotOptimize(stmt->column_text(0));
  }
  g_floor_get_ns = ns_per_op(Clock::now() - start, state);
}
BENCHMARK(BM_GetMeta_ReusedConnection);

void BM_SetMeta_ReusedConnection(benchmark::State& state) {
  auto conn = open_db(db().path);
  if (!conn) return state.SkipWithError(conn.error().c_str());
  auto start = Clock::now();
  for (auto _ : state) {
    auto stmt = conn->prepare("INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, ?2)");
    (void)stmt->bind_all("bench_key", "value");
    benchmark::DoNotOptimize(stmt->run());
  }
  g_floor_set_ns = ns_per_op(Clock::now() - start, state);
}
BENCHMARK(BM_SetMeta_ReusedConnection);

void BM_GetMeta_OpenPerCall(benchmark::State& state) {
  const fs::path& path = db().path;
  auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(get_meta(path, "ai_enabled"));
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_floor_get_ns);
}
BENCHMARK(BM_GetMeta_OpenPerCall);

void BM_SetMeta_OpenPerCall(benchmark::State& state) {
  const fs::path& path = db().path;
  auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(set_meta(path, "bench_key", "value"));
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_floor_set_ns);
}
BENCHMARK(BM_SetMeta_OpenPerCall);

}  // namespace
}  // namespace mirelo
