// The OC calendar read over 90 days as the chat prompt reads it
// (load_oc_events_between) and as the calendar screen asks for it (list_oc_events
// through the dispatcher, with its JSON), each beside its floor from the same run:
// the same SELECT on a connection opened with open_db, every row stepped and its
// four columns read.  The data: 5 000 entries of the active OC over 90 days (a
// quarter all-day) beside 5 000 of another OC.  Counters: floor_ns and x_floor;
// the goal is at most 1.3x the floor for the function and 2x for the command.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <fmt/core.h>

#include "bench_app.h"
#include "db/connection.h"
#include "db/oc_events.h"
#include "db/query.h"
#include "floor.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using bench::must;
using bench::Clock;

constexpr int kEntriesPerOc = 5000;
constexpr const char* kFrom = "2026-01-01";
constexpr const char* kTo = "2026-03-31";  // 90 days

struct CalendarBench : bench::BenchApp {
  CalendarBench() { fill(); }

  void fill() {
    auto conn = open_db(path);
    must(conn.has_value(), "open");
    must(conn->exec("BEGIN").has_value(), "begin");
    auto row = conn->prepare(
        "INSERT INTO oc_events (user_id, date, time, text) "
        "VALUES (?1, date('2026-01-01', '+' || ?2 || ' days'), ?3, ?4)");
    must(row.has_value(), "prepare");
    for (int i = 0; i < 2 * kEntriesPerOc; ++i) {
      const char* oc = i % 2 ? "oc-other" : "oc-active";
      int n = i / 2;
      row->reset();
      must(row->bind_all(oc, int64_t{n % 90}).has_value(), "bind");
      must((n % 4 == 0 ? row->bind_null(3) : row->bind(3, fmt::format("{:02}:{:02}", n % 24, n % 60))).has_value(),
           "bind time");
      must(row->bind(4, fmt::format("第 {} 条安排：和朋友见面", n)).has_value(), "bind text");
      must(row->run().has_value(), "insert");
    }
    must(exec_bound(*conn, "INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', 'oc-active')")
             .has_value(),
         "active");
    must(conn->exec("COMMIT").has_value(), "commit");
  }
};

CalendarBench& bench_db() {
  static CalendarBench instance;
  return instance;
}

std::atomic<double> g_floor_ns{0};

void BM_OcEvents90Days_Floor(benchmark::State& state) {
  const fs::path& path = bench_db().path;
  auto start = Clock::now();
  for (auto _ : state) {
    auto conn = open_db(path);
    auto rows = prepare_bound(*conn,
                              "SELECT id, date, time, text FROM oc_events WHERE user_id = ?1 AND date >= ?2 AND "
                              "date <= ?3 ORDER BY date ASC, (time IS NOT NULL) ASC, time ASC, id ASC",
                              "oc-active", kFrom, kTo);
    int64_t n = 0;
    while (*rows->step()) {
      benchmark::DoNotOptimize(rows->column_int64(0));
      benchmark::DoNotOptimize(rows->column_text(1));
      benchmark::DoNotOptimize(rows->column_text(2));
      benchmark::DoNotOptimize(rows->column_text(3));
      ++n;
    }
    bench::expect(n == kEntriesPerOc, "floor read the wrong rows");
  }
  g_floor_ns = bench::ns_per_op(Clock::now() - start, state);
  bench::report_against_floor(state, g_floor_ns, 0);
}

void BM_OcEvents90Days_Function(benchmark::State& state) {
  const fs::path& path = bench_db().path;
  auto start = Clock::now();
  for (auto _ : state) {
    auto list = load_oc_events_between(path, "oc-active", kFrom, kTo);
    bench::expect(list && list->size() == kEntriesPerOc, "load_oc_events_between failed");
    benchmark::DoNotOptimize(list);
  }
  bench::report_against_floor(state, bench::ns_per_op(Clock::now() - start, state), g_floor_ns);
}

void BM_OcEvents90Days_Command(benchmark::State& state) {
  auto& b = bench_db();
  auto start = Clock::now();
  for (auto _ : state) {
    InvokeReply r = b.call("list_oc_events", Json{{"from", kFrom}, {"to", kTo}});
    bench::expect(r && r->size() == kEntriesPerOc, "list_oc_events failed");
    benchmark::DoNotOptimize(r);
  }
  bench::report_against_floor(state, bench::ns_per_op(Clock::now() - start, state), g_floor_ns);
}

}  // namespace

void bench::register_benchmarks() {
  add("BM_OcEvents90Days_Floor", BM_OcEvents90Days_Floor);
  add("BM_OcEvents90Days_Function", BM_OcEvents90Days_Function);
  add("BM_OcEvents90Days_Command", BM_OcEvents90Days_Command);
}

}  // namespace mirelo
