// The group scheduler step as the window watcher calls it every 3 seconds,
// forever: at rest (not due) it must cost next to nothing.  Floor: one
// steady_clock::now().  Goal: <= 5x the floor (no database at rest).
// Printed without a goal: a due run over 20 groups of three members.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "app/context.h"
#include "base/async.h"
#include "base/log.h"
#include "bench_util.h"
#include "db/connection.h"
#include "db/meta.h"
#include "db/schema.h"
#include "floor.h"
#include "groups/scheduler.h"
#include "migrations/runner.h"
#include "platform/headless_shell.h"
#include "window_watcher/periodic_steps.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using bench::check;
using bench::Clock;

struct App {
  Runtime runtime;
  HeadlessShell shell;
  AppContext ctx{shell, runtime};
};

App& app() {
  static App a;
  return a;
}

void drop_log(void*, bool, std::string_view) {}

// 20 groups of three OCs with personas and empty schedules; the AI switch on, no
// cloud, so a topic start spawned by a run fails at once.
const fs::path& fixture() {
  static const fs::path db = [] {
    static const bench::BenchDir dir(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    fs::path path = dir.path / "mirelo.db";
    check(init_schema(path), "init_schema");
    if (auto m = run_migrations(path); !m) throw std::runtime_error(m.error());
    auto conn = open_db(path);
    if (!conn) throw std::runtime_error(conn.error());
    for (int o = 0; o < 60; ++o) {
      check(conn->exec(fmt::format("INSERT INTO oc_registry (oc_id, display_name) VALUES ('oc-{0}', 'OC{0}');"
                                   "INSERT INTO oc_personas (user_id, oc_name, core_personality) VALUES "
                                   "('oc-{0}', 'OC{0}', '温柔');",
                                   o)),
            "oc");
    }
    for (int g = 0; g < 20; ++g) {
      check(conn->exec(fmt::format("INSERT INTO groups (group_id, name) VALUES ('g-{0}', '群{0}');"
                                   "INSERT INTO group_members (group_id, member_type, member_id) VALUES "
                                   "('g-{0}', 'user', 'user'), ('g-{0}', 'oc', 'oc-{1}'), ('g-{0}', 'oc', 'oc-{2}'), "
                                   "('g-{0}', 'oc', 'oc-{3}');",
                                   g, 3 * g, 3 * g + 1, 3 * g + 2)),
            "group");
    }
    return path;
  }();
  return db;
}

double g_floor_ns = 0;

void BM_Floor_SteadyNow(benchmark::State& state) {
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
  g_floor_ns = bench::ns_per_op(Clock::now() - start, state);
}

void BM_StepAtRest(benchmark::State& state) {
  GroupSchedulerState s;
  s.last_run = std::chrono::steady_clock::now();
  const auto start = Clock::now();
  for (auto _ : state) group_scheduler_step(app().ctx, fixture(), s);
  bench::report_against_floor(state, bench::ns_per_op(Clock::now() - start, state), g_floor_ns);
  bench::expect(s.tick_count == 0, "the step ran while not due");
}

void BM_DueRun_20Groups_NoGoal(benchmark::State& state) {
  set_log_sink(drop_log, nullptr);
  GroupSchedulerState s;
  for (auto _ : state) {
    s.last_run = std::chrono::steady_clock::now() - std::chrono::hours(1);
    group_scheduler_step(app().ctx, fixture(), s);
  }
}

}  // namespace

void bench::register_benchmarks() {
  add("BM_Floor_SteadyNow", BM_Floor_SteadyNow)->Unit(benchmark::kNanosecond);
  add("BM_StepAtRest", BM_StepAtRest)->Unit(benchmark::kNanosecond);
  add("BM_DueRun_20Groups_NoGoal", BM_DueRun_20Groups_NoGoal)->Unit(benchmark::kMillisecond);
}

}  // namespace mirelo
