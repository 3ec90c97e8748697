// Migrating large databases to the current schema, each beside two floors from
// the same run: one VACUUM INTO of the same file (the snapshot every run takes;
// the release hygiene rebuilds the migrated file by one more), and that plus one
// VACUUM with its closing checkpoint of a WAL-mode copy (the in-place rebuild the
// release hygiene makes of any other file that was never cleaned).  The
// migrations report both floors and their ratios to them as counters (into_ms,
// x_into, into_rebuild_ms, x_into_rebuild); x_into is the one to watch.
//   version 1:  100 000 chat rows and 10 000 memories (step 14 indexes them all)
//   version 20: 5 000 map chunks with 8-bit heights (step 21 rewrites them all)
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "base/log.h"
#include "bench_util.h"
#include "db/connection.h"
#include "db/open_file.h"
#include "db/schema.h"
#include "migrations/runner.h"
#include "migrations/steps.h"

namespace mirelo {
namespace {

using bench::bench_dir;
using bench::check;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void fill(Connection& conn, const char* sql, int rows, auto&& bind_row) {
  check(conn.exec("BEGIN"), "begin");
  auto stmt = conn.prepare(sql);
  check(stmt ? std::expected<void, std::string>() : std::unexpected(stmt.error()), "prepare");
  for (int i = 0; i < rows; ++i) {
    stmt->reset();
    check(bind_row(*stmt, i), "bind");
    check(stmt->run(), "insert");
  }
  check(conn.exec("COMMIT"), "commit");
}

// Leaves the content in the main file, so a plain file copy carries all of it.
void settle(Connection& conn) { check(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint"); }

const fs::path& v1_source() {
  static const fs::path db = [] {
    fs::path p = bench_dir() / "v1" / "mirelo.db";
    fs::create_directories(p.parent_path());
    check(init_schema(p), "init_schema");
    auto conn = open_db(p);
    if (!conn) throw std::runtime_error(conn.error());
    fill(*conn, "INSERT INTO chat_history (user_id, role, content) VALUES ('default', ?1, ?2)", 100000,
         [](Statement& s, int i) {
           return s.bind_all(i % 2 ? "assistant" : "user",
                             fmt::format("第{}条消息：今天下雨了，我们在窗边看书喝茶 message {}", i, i));
         });
    fill(*conn, "INSERT INTO long_term_memory (user_id, memory_content, tags) VALUES ('default', ?1, ?2)", 10000,
         [](Statement& s, int i) {
           return s.bind_all(fmt::format("她记得第{}个周末一起去了海边，喜欢草莓蛋糕 memory {}", i, i),
                             i % 3 ? std::string("日常,回忆") : std::string());
         });
    settle(*conn);
    return p;
  }();
  return db;
}

const fs::path& v20_source() {
  static const fs::path db = [] {
    fs::path p = bench_dir() / "v20" / "mirelo.db";
    fs::create_directories(p.parent_path());
    check(init_schema(p), "init_schema");
    auto conn = open_db(p);
    if (!conn) throw std::runtime_error(conn.error());
    for (const MigrationStep& step : migration_steps()) {
      if (step.version > 20) break;
      check(in_transaction(*conn, TxMode::kDeferred, [&](Connection& c) { return step.run(c); }), "step");
    }
    check(in_transaction(*conn, TxMode::kDeferred, [](Connection& c) { return set_schema_version(c, 20); }),
          "version");
    std::string heights(1024, '\0');
    for (size_t i = 0; i < heights.size(); ++i) heights[i] = static_cast<char>(i * 7);
    fill(*conn, "INSERT INTO map_chunks (map_id, cx, cy, heights, overlay) VALUES ('m', ?1, ?2, ?3, ?4)", 5000,
         [&](Statement& s, int i) -> std::expected<void, std::string> {
           if (auto r = s.bind(1, i % 100); !r) return r;
           if (auto r = s.bind(2, i / 100); !r) return r;
           if (auto r = s.bind_blob(3, heights); !r) return r;
           return s.bind_blob(4, std::string(1024, '\1'));
         });
    settle(*conn);
    return p;
  }();
  return db;
}

// The floors of each source, in milliseconds per run.
struct Floors {
  double into_ms = 0;
  double rebuild_ms = 0;
};
Floors g_v1_floors;
Floors g_v20_floors;

double ms_per_run(Clock::duration total, benchmark::State& state) {
  return state.iterations() == 0
             ? 0
             : std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(state.iterations());
}

void migrate(benchmark::State& state, const fs::path& source, const Floors& floors) {
  fs::path work_dir = bench_dir() / "work";
  Clock::duration total{};
  bench::QuietLog quiet_log;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(work_dir);
    fs::create_directories(work_dir);
    fs::copy_file(source, work_dir / "mirelo.db");
    state.ResumeTiming();
    auto start = Clock::now();
    auto out = run_migrations(work_dir / "mirelo.db");
    total += Clock::now() - start;
    check(out, "run_migrations");
    bench::expect(out->to_version == kTargetVersion, "did not reach the target");
  }
  double ms = ms_per_run(total, state);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(source)) / 1e6;
  state.counters["into_ms"] = floors.into_ms;
  state.counters["into_rebuild_ms"] = floors.into_ms + floors.rebuild_ms;
  if (floors.into_ms > 0) state.counters["x_into"] = ms / floors.into_ms;
  if (floors.rebuild_ms > 0) state.counters["x_into_rebuild"] = ms / (floors.into_ms + floors.rebuild_ms);
}

void vacuum_into(benchmark::State& state, const fs::path& source, Floors& floors) {
  fs::path target = bench_dir() / "floor.db";
  Clock::duration total{};
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
    auto start = Clock::now();
    auto conn = open_db_file(source);
    check(conn, "open");
    auto stmt = conn->prepare("VACUUM INTO ?1");
    bench::expect(stmt && stmt->bind(1, target.native()) && stmt->run(), "VACUUM INTO failed");
    stmt = Statement();
    conn = Connection();
    total += Clock::now() - start;
  }
  floors.into_ms = ms_per_run(total, state);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(source)) / 1e6;
}

// A copy of the source in WAL mode rebuilt in place, as the hygiene does it for
// a file it does not hold alone.
void rebuild(benchmark::State& state, const fs::path& source, Floors& floors) {
  fs::path work_dir = bench_dir() / "rebuild";
  Clock::duration total{};
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(work_dir);
    fs::create_directories(work_dir);
    fs::copy_file(source, work_dir / "mirelo.db");
    state.ResumeTiming();
    auto start = Clock::now();
    auto conn = open_db_file(work_dir / "mirelo.db");
    bench::expect(conn && conn->exec("VACUUM") && conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"), "rebuild failed");
    conn = Connection();
    total += Clock::now() - start;
  }
  floors.rebuild_ms = ms_per_run(total, state);
}

void BM_VacuumInto_v1_floor(benchmark::State& s) { vacuum_into(s, v1_source(), g_v1_floors); }
void BM_Rebuild_v1_floor(benchmark::State& s) { rebuild(s, v1_source(), g_v1_floors); }
void BM_Migrate_v1_to_33(benchmark::State& s) { migrate(s, v1_source(), g_v1_floors); }
void BM_VacuumInto_v20_floor(benchmark::State& s) { vacuum_into(s, v20_source(), g_v20_floors); }
void BM_Rebuild_v20_floor(benchmark::State& s) { rebuild(s, v20_source(), g_v20_floors); }
void BM_Migrate_v20_to_33(benchmark::State& s) { migrate(s, v20_source(), g_v20_floors); }

// Floors first: the migrations report their ratios to them.

}  // namespace

void bench::register_benchmarks() {
  add("BM_VacuumInto_v1_floor", BM_VacuumInto_v1_floor)->Unit(benchmark::kMillisecond)->Iterations(5);
  add("BM_Rebuild_v1_floor", BM_Rebuild_v1_floor)->Unit(benchmark::kMillisecond)->Iterations(5);
  add("BM_Migrate_v1_to_33", BM_Migrate_v1_to_33)->Unit(benchmark::kMillisecond)->Iterations(5);
  add("BM_VacuumInto_v20_floor", BM_VacuumInto_v20_floor)->Unit(benchmark::kMillisecond)->Iterations(5);
  add("BM_Rebuild_v20_floor", BM_Rebuild_v20_floor)->Unit(benchmark::kMillisecond)->Iterations(5);
  add("BM_Migrate_v20_to_33", BM_Migrate_v20_to_33)->Unit(benchmark::kMillisecond)->Iterations(5);
}

}  // namespace mirelo
