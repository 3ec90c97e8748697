// The chat page and the conversation list as the front-end asks for them
// (through the dispatcher), each beside its floor from the same run: one
// connection opened with open_db and the same SELECTs of the same rows by hand.
// The data: 20 OCs with 10 000 interleaved messages each, a picture every 50th
// message, read markers near the newest, "0" or absent, a few open batches.
// Counters: floor_ns and x_floor (the ratio to the floor); the goal is at most
// 2x the floor, and on the development machine at most 5 ms per page and 20 ms
// per list.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "bench_app.h"
#include "db/connection.h"
#include "db/query.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using bench::drain;
using bench::must;
using Clock = std::chrono::steady_clock;

// OC number k owns every message index i with i % 20 == k, so two neighbouring messages of one OC
// lie 20 rows apart in chat_history.
constexpr int kOcs = 20;
constexpr int kMessagesPerOc = 10000;

// One database for the whole run, in a temporary folder removed at exit.
struct ChatBench : bench::BenchApp {
  ChatBench() { fill(); }

  // Runs once, from the constructor, when the base classes have already migrated the database and
  // registered it with ctx. All inserts share one transaction, so the 200 000 messages cost one
  // commit.
  void fill() {
    auto conn = open_db(path);
    must(conn.has_value(), "open");
    must(conn->exec("BEGIN").has_value(), "begin");
    fs::create_directories(dir / "chat_images");
    // All picture rows name this one file, so their image_path points at something that exists.
    // The temporary stream closes, and so flushes, at the end of the statement.
    std::ofstream(dir / "chat_images" / "ai-bench.png") << "png";
    auto row = conn->prepare(
        "INSERT INTO chat_history (user_id, role, content, timestamp, msg_type, image_path, image_status)\n"
        "VALUES (?1, ?2, ?3, datetime('2026-01-01 00:00:00', '+' || ?4 || ' seconds'), ?5, ?6, ?7)");
    must(row.has_value(), "prepare");
    for (int i = 0; i < kOcs * kMessagesPerOc; ++i) {
      const std::string oc = fmt::format("oc-{:02}", i % kOcs);
      // The division gives the message's number within its OC, 0 to 9999. Numbers 49, 99 and so on
      // up to 9999 are pictures, so the newest 20 rows of each OC hold exactly one, the very last.
      const bool picture = (i / kOcs) % 50 == 49;
      row->reset();
      // Fills ?1 to ?5; ?6 and ?7 follow below. The index doubles as the timestamp's offset in
      // seconds, so order by time and order by insertion agree.
      must(row->bind_all(oc, i % 3 ? "assistant" : "user", fmt::format("message {} of {}", i / kOcs, oc),
                         int64_t{i}, picture ? "image" : "text")
               .has_value(),
           "bind");
      // SQLite keeps bindings across a reset, hence the explicit null: a text row must not inherit
      // the path of the picture before it.
      must((picture ? row->bind(6, "chat_images/ai-bench.png") : row->bind_null(6)).has_value(), "bind path");
      must(row->bind(7, picture ? "done" : "none").has_value(), "bind status");
      must(row->run().has_value(), "insert");
    }
    for (int k = 0; k < kOcs; ++k) {
      const std::string oc = fmt::format("oc-{:02}", k);
      must(exec_bound(*conn, "INSERT INTO oc_registry (oc_id, display_name, created_at) VALUES (?1, ?2, ?3)", oc,
                      "OC " + oc, fmt::format("2025-01-01 00:00:{:02}", k))
               .has_value(),
           "registry");
      // Markers: near the newest for most, "0" for a few, absent for a few.
      if (k % 5 == 3) continue;
      // For k = 0 the near marker is 20 * 9990 = 199800. With ids counted from 1, its last ten
      // messages are 199801, 199821 up to 199981, all above the marker; the six from the assistant
      // among them are unread. A marker of "0" leaves all of an OC's assistant messages unread,
      // about 6 667.
      std::string marker = k % 5 == 4 ? "0"
                                      : std::to_string(kOcs * (kMessagesPerOc - 10) + k);
      must(exec_bound(*conn, "INSERT INTO app_meta (key, value) VALUES (?1, ?2)", oc + ":last_read_message_id", marker)
               .has_value(),
           "marker");
      // The continue above skips this too, so OC 8 gets no batch although 8 % 4 == 0. Batches go
      // to 0, 4, 12 and 16.
      if (k % 4 == 0)
        must(exec_bound(*conn,
                        "INSERT INTO message_queue (user_id, scheduled_at, status) VALUES (?1, '2026-06-01 00:00:00', "
                        "'pending')",
                        oc)
                 .has_value(),
             "batch");
    }
    must(exec_bound(*conn, "INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', 'oc-07')").has_value(),
         "active");
    must(conn->exec("COMMIT").has_value(), "commit");
  }
};

// Built on the first call. The benchmarks call it before they read the clock, so filling stays out
// of their times. Lookup of a name before :: ignores functions, so bench::expect still means the
// namespace.
ChatBench& bench() {
  static ChatBench instance;
  return instance;
}

// Written by the floor benchmarks and read by the command ones; 0 means that the floor has not
// run.
std::atomic<double> g_floor_history_ns{0};
std::atomic<double> g_floor_list_ns{0};

double ns_per_op(Clock::duration total, benchmark::State& state) {
  return state.iterations() == 0
             ? 0
             : std::chrono::duration<double, std::nano>(total).count() / static_cast<double>(state.iterations());
}

// A floor of 0 leaves x_floor out instead of dividing by zero. The floors themselves pass 0,
// having nothing to be compared with.
void report(benchmark::State& state, double per_call_ns, double floor_ns) {
  state.counters["ms_per_call"] = per_call_ns / 1e6;
  state.counters["floor_ns"] = floor_ns;
  if (floor_ns > 0) state.counters["x_floor"] = per_call_ns / floor_ns;
}

// The inner query takes the newest ?2 rows, the outer one turns them oldest first. The id settles
// the order of equal timestamps in both.
constexpr const char* kRecentSql =
    "SELECT id, role, content, msg_type, image_path, image_status, used_fallback, authored_by_user, timestamp FROM (\n"
    "SELECT id, role, content, msg_type, image_path, image_status, used_fallback, authored_by_user, timestamp\n"
    "FROM chat_history WHERE user_id = ?1 ORDER BY timestamp DESC, id DESC LIMIT ?2)\n"
    "ORDER BY timestamp ASC, id ASC";

void BM_ChatPage_Floor(benchmark::State& state) {
  const fs::path& path = bench().path;
  auto start = Clock::now();
  for (auto _ : state) {
    // Opened inside the loop, so the cost of getting a connection belongs to the floor.
    auto conn = open_db(path);
    auto active = prepare_bound(*conn, "SELECT value FROM app_meta WHERE key = ?1", "active_oc_id");
    (void)active->step();
    const std::string oc = active->column_text(0);
    auto rows = prepare_bound(*conn, kRecentSql, oc, int64_t{20});
    benchmark::DoNotOptimize(drain(*rows));
  }
  g_floor_history_ns = ns_per_op(Clock::now() - start, state);
  report(state, g_floor_history_ns, 0);
}

void BM_ChatPage_Command(benchmark::State& state) {
  auto& b = bench();
  auto start = Clock::now();
  for (auto _ : state) {
    // The empty arguments name neither OC nor page size, which is why the floor looks up
    // active_oc_id and reads 20 rows.
    InvokeReply r = b.call("get_chat_history_cmd", Json::object());
    bench::expect(r && r->size() == 20, "get_chat_history_cmd failed");
    benchmark::DoNotOptimize(r);
  }
  report(state, ns_per_op(Clock::now() - start, state), g_floor_history_ns);
}

void BM_ConversationList_Floor(benchmark::State& state) {
  const fs::path& path = bench().path;
  auto start = Clock::now();
  for (auto _ : state) {
    auto conn = open_db(path);
    (void)conn->exec("BEGIN");
    auto registry = conn->prepare(
        "SELECT oc_id, display_name, created_at, last_active_at, world_id FROM oc_registry "
        "ORDER BY created_at ASC, oc_id ASC");
    std::vector<std::string> ids;
    while (*registry->step()) ids.push_back(registry->column_text(0));
    // One pass makes 77 SELECTs in one transaction: the registry, then for 20 OCs the newest
    // message, marker and batch, and the unread count for the 16 that have a marker.
    for (const auto& oc : ids) {
      auto newest = prepare_bound(*conn, kRecentSql, oc, int64_t{1});
      benchmark::DoNotOptimize(drain(*newest));
      auto marker = prepare_bound(*conn, "SELECT value FROM app_meta WHERE key = ?1", oc + ":last_read_message_id");
      if (*marker->step()) {
        auto unread = prepare_bound(
            *conn, "SELECT COUNT(*) FROM chat_history WHERE user_id = ?1 AND role = 'assistant' AND id > ?2", oc,
            int64_t{std::stoll(marker->column_text(0))});
        benchmark::DoNotOptimize(drain(*unread));
      }
      auto batch = prepare_bound(*conn,
                                 "SELECT id, user_id, scheduled_at, status, attempts, scene_tag, cutoff_message_id, "
                                 "settling_at FROM message_queue WHERE user_id=?1 AND status IN ('pending','settling') "
                                 "LIMIT 1",
                                 oc);
      benchmark::DoNotOptimize(drain(*batch));
    }
    (void)conn->exec("COMMIT");
  }
  g_floor_list_ns = ns_per_op(Clock::now() - start, state);
  report(state, g_floor_list_ns, 0);
}

void BM_ConversationList_Command(benchmark::State& state) {
  auto& b = bench();
  auto start = Clock::now();
  for (auto _ : state) {
    InvokeReply r = b.call("list_conversations", Json::object());
    bench::expect(r && r->size() == kOcs, "list_conversations failed");
    benchmark::DoNotOptimize(r);
  }
  report(state, ns_per_op(Clock::now() - start, state), g_floor_list_ns);
}

}  // namespace

void bench::register_benchmarks() {
  // Each floor goes ahead of its command, which divides by the value the floor left behind.
  add("BM_ChatPage_Floor", BM_ChatPage_Floor);
  add("BM_ChatPage_Command", BM_ChatPage_Command);
  add("BM_ConversationList_Floor", BM_ConversationList_Floor);
  add("BM_ConversationList_Command", BM_ConversationList_Command);
}

}  // namespace mirelo
