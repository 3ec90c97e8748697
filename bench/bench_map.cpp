// The map store's hot paths against their floors, reported as counters
// (floor_ns, x_floor):
//   - upsert_map_chunks of 256 chunks, beside the same rows written by one
//     prepared INSERT in one transaction on an open connection; goals: 5 ms and
//     x_floor <= 2;
//   - compute_overview at level 0 over 100 x 100 chunks, beside reading the same
//     rows and their BLOBs alone; goal 30 ms;
//   - get_chunk_batch of a 16 x 16 viewport, beside the same SELECTs on an open
//     connection; goal x_floor <= 2;
//   - opening and closing a connection alone, and one empty transaction, which
//     is where the time beyond the floors goes.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "bench_util.h"
#include "db/connection.h"
#include "db/map/chunks.h"
#include "db/map/overview.h"
#include "db/query.h"
#include "db/schema.h"
#include "floor.h"
#include "map_chunks.h"
#include "migrations/runner.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::ns_per_op;
using bench::chunk_block;
using bench::report_against_floor;

constexpr int kSide = 100;  // the overview map is kSide x kSide chunks

std::atomic<double> g_insert_floor_ns{0};
std::atomic<double> g_read_floor_ns{0};
std::atomic<double> g_select_floor_ns{0};

// A migrated database with the maps "big" (kSide x kSide chunks and a palette)
// and "saved" (written by the save benchmarks), in a temporary folder removed
// at exit.
struct Fixture {
  bench::BenchDir owner;
  fs::path dir = owner.path;
  fs::path db;
  Fixture() {
    db = dir / "mirelo.db";
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    if (!init_schema(db)) throw std::runtime_error("init_schema");
    if (!run_migrations(db)) throw std::runtime_error("run_migrations");
    {
      auto conn = open_db(db);
      if (!conn || !conn->exec("INSERT INTO maps (map_id, world_id, hypso_scale) VALUES ('big', 'w', 1.5), "
                               "('saved', 'w2', 1.0);"
                               "INSERT INTO map_palette (map_id, slot, color, label) VALUES ('big', 9, '#00ff00', 'g')"))
        throw std::runtime_error("fixture rows");
    }
    for (int y = 0; y < kSide; y += 10)
      if (auto r = upsert_map_chunks(db, "big", chunk_block(0, y, kSide, 10)); !r) throw std::runtime_error(r.error());
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

const std::vector<MapChunk>& save_list() {
  static const std::vector<MapChunk> list = chunk_block(-200, -200, 16, 16);
  return list;
}

// ------------------------------------------------------------ saving 256 chunks

void BM_BareChunkInserts(benchmark::State& state) {
  auto conn = open_db(fixture().db);
  bench::check(conn, "open");
  std::vector<std::pair<std::string, std::string>> blobs;
  for (const MapChunk& c : save_list()) blobs.emplace_back(heights_to_le_bytes(c.heights), std::string(as_bytes(c.overlay)));
  auto start = Clock::now();
  for (auto _ : state) {
    auto r = in_transaction(*conn, TxMode::kDeferred, [&](Connection& c) -> std::expected<void, std::string> {
      auto stmt = c.prepare(
          "INSERT INTO map_chunks (map_id, cx, cy, heights, overlay) VALUES (?1, ?2, ?3, ?4, ?5) "
          "ON CONFLICT(map_id, cx, cy) DO UPDATE SET heights=excluded.heights, overlay=excluded.overlay");
      if (!stmt) return std::unexpected(stmt.error());
      for (size_t i = 0; i < blobs.size(); ++i) {
        stmt->reset();
        stmt->bind(1, "floor");
        stmt->bind(2, save_list()[i].cx);
        stmt->bind(3, save_list()[i].cy);
        stmt->bind_blob(4, blobs[i].first);
        stmt->bind_blob(5, blobs[i].second);
        if (auto s = stmt->run(); !s) return s;
      }
      return {};
    });
    bench::check(r, "inserts");
  }
  g_insert_floor_ns = ns_per_op(Clock::now() - start, state);
}

void BM_UpsertMapChunks(benchmark::State& state) {
  const fs::path& db = fixture().db;
  auto start = Clock::now();
  for (auto _ : state)
    bench::check(upsert_map_chunks(db, "saved", save_list()), "upsert_map_chunks");
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_insert_floor_ns);
}

// The same while another connection stays open: closing the last connection
// checkpoints the journal into the database file, which this avoids.
void BM_UpsertMapChunksBesideAnOpenConnection(benchmark::State& state) {
  const fs::path& db = fixture().db;
  auto other = open_db(db);
  auto start = Clock::now();
  for (auto _ : state)
    bench::check(upsert_map_chunks(db, "saved", save_list()), "upsert_map_chunks");
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_insert_floor_ns);
}

// ------------------------------------------------------------ overview

void BM_ReadOverviewRows(benchmark::State& state) {
  const fs::path& db = fixture().db;
  auto start = Clock::now();
  for (auto _ : state) {
    auto conn = open_db(db);
    auto stmt = prepare_bound(*conn, "SELECT cx, cy, heights, overlay FROM map_chunks WHERE map_id = ?1", "big");
    size_t bytes = 0;
    while (stmt->step().value_or(false)) bytes += stmt->column_blob(2).size() + stmt->column_blob(3).size();
    bench::expect(bytes == size_t{kSide} * kSide * 3072, "rows");
  }
  g_read_floor_ns = ns_per_op(Clock::now() - start, state);
}

void BM_ComputeOverview(benchmark::State& state) {
  const fs::path& db = fixture().db;
  auto start = Clock::now();
  for (auto _ : state) {
    auto o = compute_overview(db, "big", 0);
    bench::expect(o && o->w == kSide, "overview");
    benchmark::DoNotOptimize(o->rgb.data());
  }
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_read_floor_ns);
}

// ------------------------------------------------------------ 16 x 16 viewport

std::vector<ChunkCoord> viewport() {
  std::vector<ChunkCoord> coords;
  for (int cy = 40; cy < 56; ++cy)
    for (int cx = 40; cx < 56; ++cx) coords.emplace_back(cx, cy);
  return coords;
}

void BM_BareViewportSelects(benchmark::State& state) {
  auto conn = open_db(fixture().db);
  const auto coords = viewport();
  auto start = Clock::now();
  for (auto _ : state) {
    auto stmt = prepare_bound(*conn, "SELECT heights, overlay FROM map_chunks WHERE map_id = ?1 AND cx = ?2 AND cy = ?3",
                              "big");
    size_t found = 0;
    for (const auto& [cx, cy] : coords) {
      stmt->reset();
      stmt->bind(2, cx);
      stmt->bind(3, cy);
      if (!stmt->step().value_or(false)) continue;
      benchmark::DoNotOptimize(stmt->column_blob(0));
      benchmark::DoNotOptimize(stmt->column_blob(1));
      ++found;
    }
    bench::expect(found == coords.size(), "viewport");
  }
  g_select_floor_ns = ns_per_op(Clock::now() - start, state);
}

void BM_GetChunkBatch(benchmark::State& state) {
  const fs::path& db = fixture().db;
  const auto coords = viewport();
  auto start = Clock::now();
  for (auto _ : state) {
    auto batch = get_chunk_batch(db, "big", coords);
    bench::expect(batch && batch->size() == coords.size(), "batch");
  }
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_select_floor_ns);
}

// ------------------------------------------------------------ where the rest goes

void BM_OpenAndCloseConnection(benchmark::State& state) {
  const fs::path& db = fixture().db;
  for (auto _ : state) benchmark::DoNotOptimize(open_db(db));
}

void BM_EmptyWriteTransaction(benchmark::State& state) {
  auto conn = open_db(fixture().db);
  for (auto _ : state)
    benchmark::DoNotOptimize(in_transaction(*conn, TxMode::kImmediate, [](Connection& c) {
      return c.exec("UPDATE maps SET cell_km = cell_km WHERE map_id = 'big'");
    }));
}

}  // namespace

void bench::register_benchmarks() {
  add("BM_BareChunkInserts", BM_BareChunkInserts)->Unit(benchmark::kMillisecond);
  add("BM_UpsertMapChunks", BM_UpsertMapChunks)->Unit(benchmark::kMillisecond);
  add("BM_UpsertMapChunksBesideAnOpenConnection", BM_UpsertMapChunksBesideAnOpenConnection)
      ->Unit(benchmark::kMillisecond);
  add("BM_ReadOverviewRows", BM_ReadOverviewRows)->Unit(benchmark::kMillisecond);
  add("BM_ComputeOverview", BM_ComputeOverview)->Unit(benchmark::kMillisecond);
  add("BM_BareViewportSelects", BM_BareViewportSelects)->Unit(benchmark::kMicrosecond);
  add("BM_GetChunkBatch", BM_GetChunkBatch)->Unit(benchmark::kMicrosecond);
  add("BM_OpenAndCloseConnection", BM_OpenAndCloseConnection)->Unit(benchmark::kMicrosecond);
  add("BM_EmptyWriteTransaction", BM_EmptyWriteTransaction)->Unit(benchmark::kMicrosecond);
}

}  // namespace mirelo
