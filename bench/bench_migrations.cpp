// Migrating large databases to the current schema, each beside the time of one
// VACUUM INTO of the same file: the floor, since every run copies the file once
// for its snapshot and rebuilds it once more in the release hygiene.
//   version 1:  100 000 chat rows and 10 000 memories (step 14 indexes them all)
//   version 20: 5 000 map chunks with 8-bit heights (step 21 rewrites them all)
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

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

void quiet(void*, bool, std::string_view) {}

void migrate(benchmark::State& state, const fs::path& source) {
  set_log_sink(&quiet, nullptr);
  fs::path work_dir = bench_dir() / "work";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(work_dir);
    fs::create_directories(work_dir);
    fs::copy_file(source, work_dir / "mirelo.db");
    state.ResumeTiming();
    auto out = run_migrations(work_dir / "mirelo.db");
    if (!out || out->to_version != kTargetVersion) {
      state.SkipWithError(out ? "did not reach the target" : out.error().c_str());
      break;
    }
  }
  set_log_sink(nullptr, nullptr);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(source)) / 1e6;
}

void vacuum_into(benchmark::State& state, const fs::path& source) {
  fs::path target = bench_dir() / "floor.db";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
    auto conn = open_db_file(source);
    if (!conn) {
      state.SkipWithError(conn.error().c_str());
      break;
    }
    auto stmt = conn->prepare("VACUUM INTO ?1");
    if (!stmt || !stmt->bind(1, target.native()) || !stmt->run()) {
      state.SkipWithError("VACUUM INTO failed");
      break;
    }
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(source)) / 1e6;
}

void BM_Migrate_v1_to_33(benchmark::State& s) { migrate(s, v1_source()); }
void BM_VacuumInto_v1_floor(benchmark::State& s) { vacuum_into(s, v1_source()); }
void BM_Migrate_v20_to_33(benchmark::State& s) { migrate(s, v20_source()); }
void BM_VacuumInto_v20_floor(benchmark::State& s) { vacuum_into(s, v20_source()); }

BENCHMARK(BM_Migrate_v1_to_33)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VacuumInto_v1_floor)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Migrate_v20_to_33)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VacuumInto_v20_floor)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace mirelo
