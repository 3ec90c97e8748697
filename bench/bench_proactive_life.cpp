// The watcher's proactive steps over 50 OCs, each beside its floor from the same
// run (one connection opened with open_db and held, the same rows read and
// written by hand):
//   - one life run: every OC has two due delayed events and one future one and
//     a change of schedule activity; the clock is pinned so that the share's
//     chance fails (no task, no model call).  The state is put back between
//     iterations outside the timing.  Goal: x_floor <= 2.
//   - one quip attempt with nothing to do: every OC is at its daily cap.
//     Goal: x_floor <= 3.
//   - the resting steps (the quip step inside a fired stretch, the life step
//     within its minute): no database at all (checked with open_db_calls) and
//     at most 1 us a call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>

#include <fmt/core.h>

#include "base/log.h"
#include "base/time.h"
#include "bench_app.h"
#include "db/connection.h"
#include "db/pool.h"
#include "db/query.h"
#include "floor.h"
#include "window_watcher/periodic_steps.h"

namespace mirelo {
namespace {

using bench::Clock;
using bench::must;
using bench::ns_per_op;
using bench::report_against_floor;

constexpr int kOcs = 50;
constexpr const char* kEvents = R"([{"text":"楼下的猫生了小猫","due_utc":"2000-01-01 00:00:00"},)"
                                R"({"text":"明天要考试","due_utc":"2999-01-01 00:00:00"},)"
                                R"({"text":"又下雨了","due_utc":"2001-01-01 00:00:00"}])";
constexpr const char* kLeft = R"([{"text":"明天要考试","due_utc":"2999-01-01 00:00:00"}])";
constexpr const char* kSchedule = R"({"00:00":{"location":"食堂","activity":"吃午饭"}})";
constexpr const char* kUpsert = "INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, ?2)";
constexpr const char* kSelectMeta = "SELECT value FROM app_meta WHERE key = ?1";

std::string oc_id(int i) { return fmt::format("oc-{:02}", i); }
std::string key(int i, std::string_view name) { return fmt::format("{}:{}", oc_id(i), name); }

void quiet_log(void*, bool, std::string_view) {}

// 50 OCs with a persona on one all-day slot; no chat rows.
struct ProactiveBench : bench::BenchApp {
  ProactiveBench() {
    set_log_sink(&quiet_log, nullptr);
    // 12:00:00 UTC plus 99 ns: the share's draw (99 % 100) fails.
    set_clock_for_test(*parse_utc("2026-03-10 12:00:00", kDateTimeFmt) + std::chrono::nanoseconds(99));
    auto conn = open_db(path);
    must(conn.has_value(), "open");
    must(conn->exec("BEGIN").has_value(), "begin");
    for (int i = 0; i < kOcs; ++i) {
      must(exec_bound(*conn, "INSERT INTO oc_registry (oc_id, display_name, created_at) VALUES (?1, ?2, ?3)",
                      oc_id(i), "OC " + oc_id(i), fmt::format("2025-01-01 00:00:{:02}", i))
               .has_value(),
           "registry");
      must(exec_bound(*conn,
                      "INSERT INTO oc_personas (user_id, oc_name, core_personality, daily_schedule) "
                      "VALUES (?1, ?2, '温柔', ?3)",
                      oc_id(i), "OC " + oc_id(i), kSchedule)
               .has_value(),
           "persona");
      // The quip attempt's OCs are all at their cap.
      must(exec_bound(*conn, kUpsert, key(i, "proactive_date"), "2026-03-10").has_value(), "date");
      must(exec_bound(*conn, kUpsert, key(i, "proactive_count_today"), "5").has_value(), "count");
    }
    must(conn->exec("COMMIT").has_value(), "commit");
  }

  // Every OC back to two due events and a changed activity; no chat rows.
  void put_back() {
    auto conn = open_db(path);
    must(conn.has_value(), "open");
    must(conn->exec("BEGIN IMMEDIATE; DELETE FROM chat_history").has_value(), "clear");
    for (int i = 0; i < kOcs; ++i) {
      must(exec_bound(*conn, kUpsert, key(i, "delayed_events"), kEvents).has_value(), "events");
      must(exec_bound(*conn, kUpsert, key(i, "life_last_activity"), "上课").has_value(), "activity");
    }
    must(conn->exec("COMMIT").has_value(), "commit");
    shell.events().clear();
  }
};

ProactiveBench& bench_db() {
  static ProactiveBench instance;
  return instance;
}

std::atomic<double> g_life_floor_ns{0};
std::atomic<double> g_quip_floor_ns{0};

void read_meta(Connection& c, const std::string& k) {
  auto stmt = prepare_bound(c, kSelectMeta, k);
  must(stmt.has_value(), "prepare");
  benchmark::DoNotOptimize(stmt->step());
}

// The gate's reads: the switch, do-not-disturb, cooldown and the OC's last
// unanswered messages.
void read_gate(Connection& c, int i) {
  read_meta(c, key(i, "proactive_enabled"));
  read_meta(c, key(i, "quiet_until"));
  read_meta(c, key(i, "proactive_cooldown"));
  auto stmt = prepare_bound(c,
                            "SELECT timestamp FROM chat_history WHERE user_id = ?1 AND role = 'assistant' AND id > "
                            "COALESCE((SELECT MAX(id) FROM chat_history WHERE user_id = ?1 AND role = 'user'), 0) "
                            "ORDER BY id DESC LIMIT 3",
                            oc_id(i));
  must(stmt.has_value(), "prepare");
  while (*stmt->step()) {
  }
}

void read_registry(Connection& c) {
  auto stmt = c.prepare("SELECT oc_id, display_name, created_at, last_active_at, world_id FROM oc_registry "
                        "ORDER BY created_at, oc_id");
  must(stmt.has_value(), "prepare");
  while (*stmt->step()) benchmark::DoNotOptimize(stmt->column_text(0));
}

void life_floor_once(Connection& c) {
  read_registry(c);
  read_meta(c, "ai_enabled");
  for (int i = 0; i < kOcs; ++i) {
    must(in_transaction(c, TxMode::kImmediate,
                        [&](Connection& t) -> std::expected<void, std::string> {
                          read_meta(t, key(i, "delayed_events"));
                          for (const char* text : {"对了，楼下的猫生了小猫", "对了，又下雨了"}) {
                            auto r = exec_bound(t,
                                                "INSERT INTO chat_history (user_id, role, content, msg_type, "
                                                "image_status, used_fallback) VALUES (?1, 'assistant', ?2, 'text', "
                                                "'none', 0)",
                                                oc_id(i), text);
                            if (!r) return std::unexpected(r.error());
                          }
                          auto w = exec_bound(t, kUpsert, key(i, "delayed_events"), kLeft);
                          if (!w) return std::unexpected(w.error());
                          return {};
                        })
             .has_value(),
         "delivery");
  }
  for (int i = 0; i < kOcs; ++i) {
    auto persona = prepare_bound(c, "SELECT * FROM oc_personas WHERE user_id = ?1", oc_id(i));
    must(persona.has_value() && *persona->step(), "persona");
    read_meta(c, key(i, "life_last_activity"));
    must(exec_bound(c, kUpsert, key(i, "life_last_activity"), "吃午饭").has_value(), "activity");
    read_gate(c, i);
    read_meta(c, key(i, "life_date"));
    read_meta(c, key(i, "proactive_last_at"));
  }
}

void BM_LifeRun_Floor(benchmark::State& state) {
  ProactiveBench& b = bench_db();
  auto conn = open_db(b.path);
  bench::check(conn, "open");
  Clock::duration total{};
  for (auto _ : state) {
    b.put_back();
    auto start = Clock::now();
    life_floor_once(*conn);
    auto took = Clock::now() - start;
    total += took;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  g_life_floor_ns = ns_per_op(total, state);
}
// Each run commits 50 transactions: a few runs, so that one slow disk sync does
// not decide the ratio.

void BM_LifeRun(benchmark::State& state) {
  ProactiveBench& b = bench_db();
  const SteadyTime t0 = SteadyTime{} + std::chrono::hours(1000);
  Clock::duration total{};
  for (auto _ : state) {
    b.put_back();
    SteadyTime last_run = t0;
    auto start = Clock::now();
    proactive_life_tick(b.ctx, b.path, last_run, t0 + std::chrono::seconds(60));
    auto took = Clock::now() - start;
    total += took;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  // The run did its work and spawned nothing.
  auto conn = open_db(b.path);
  const auto rows = conn ? query_int(*conn, "SELECT COUNT(*) FROM chat_history") : std::expected<int64_t, std::string>(0);
  bench::expect(rows && *rows == 2 * kOcs, "the run did not deliver every due event");
  bench::expect(b.shell.events().events_named("proactive-message-arrived").size() == kOcs,
                "one announcement per OC expected");
  report_against_floor(state, ns_per_op(total, state), g_life_floor_ns);
}

// The quip attempt's reads: the registry, each OC's switch, then for the drawn
// OC the gate, its emotion row and its day count.
void BM_QuipAttemptAtCap_Floor(benchmark::State& state) {
  ProactiveBench& b = bench_db();
  auto conn = open_db(b.path);
  bench::check(conn, "open");
  auto start = Clock::now();
  for (auto _ : state) {
    read_registry(*conn);
    for (int i = 0; i < kOcs; ++i) read_meta(*conn, key(i, "proactive_enabled"));
    const int drawn = 99 % kOcs;
    read_gate(*conn, drawn);
    auto emotion = prepare_bound(*conn, "SELECT * FROM emotion_state WHERE user_id = ?1", oc_id(drawn));
    must(emotion.has_value(), "emotion");
    benchmark::DoNotOptimize(emotion->step());
    read_meta(*conn, key(drawn, "proactive_date"));
    read_meta(*conn, key(drawn, "proactive_count_today"));
  }
  g_quip_floor_ns = ns_per_op(Clock::now() - start, state);
}

void BM_QuipAttemptAtCap(benchmark::State& state) {
  ProactiveBench& b = bench_db();
  const SteadyTime t0 = SteadyTime{} + std::chrono::hours(1000);
  const uint64_t rows_before = b.shell.events().events().size();
  auto start = Clock::now();
  for (auto _ : state) {
    ProactiveSceneState scene;
    scene.scene = "coding";
    scene.began = t0;
    proactive_quip_tick(b.ctx, b.path, "coding", scene, t0 + std::chrono::seconds(90));
  }
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_quip_floor_ns);
  bench::expect(b.shell.events().events().size() == rows_before, "a capped OC got a quip");
}

void BM_RestingSteps(benchmark::State& state) {
  ProactiveBench& b = bench_db();
  const SteadyTime t0 = SteadyTime{} + std::chrono::hours(1000);
  ProactiveSceneState scene;
  scene.scene = "coding";
  scene.began = t0;
  scene.fired = true;
  SteadyTime last_run = t0;
  const uint64_t opened = open_db_calls();
  SteadyTime now = t0;
  for (auto _ : state) {
    now += std::chrono::milliseconds(1);
    if (now - t0 >= std::chrono::seconds(59)) now = t0;
    proactive_quip_tick(b.ctx, b.path, "coding", scene, now);
    proactive_life_tick(b.ctx, b.path, last_run, now);
  }
  bench::expect(open_db_calls() == opened, "a resting step reached the database");
  state.counters["budget_ns"] = 1000;
}

}  // namespace

void bench::register_benchmarks() {
  add("BM_LifeRun_Floor", BM_LifeRun_Floor)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
  add("BM_LifeRun", BM_LifeRun)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
  add("BM_QuipAttemptAtCap_Floor", BM_QuipAttemptAtCap_Floor)->Unit(benchmark::kMicrosecond);
  add("BM_QuipAttemptAtCap", BM_QuipAttemptAtCap)->Unit(benchmark::kMicrosecond);
  add("BM_RestingSteps", BM_RestingSteps);
}

}  // namespace mirelo
