// One long absence as the user comes back: check_offline_events_impl for an OC
// away 10 hours, with a 12-slot schedule, 8 NPCs, 5 open events, 10 000 chat
// rows and 1 000 memories, the cloud a local fake that answers at once with a
// canned reply (7 events, 2 moments, status; mode "manual", no NPC named), the
// proactive gate closed so the batch is stored; then backfill_deliver_retry of
// that batch as a first delivery.  Against the floor, measured in the same run:
// one bare call_chat_api_text round trip to the same fake plus the rows both
// write as plain statements on one open connection (the delivery's in one
// IMMEDIATE transaction).  Goal: <= 2x the floor on the memory file system.
// Printed beside it: the parts (gathering, model call, writes, delivery) and the
// awake-window arithmetic with absolute budgets (awake_windows over 48 hours
// <= 50 us, pick_window_time of 10 instants in 3 windows <= 2 us).
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/network.h"
#include "backfill/awake_windows.h"
#include "base/async.h"
#include "base/json_write.h"
#include "base/log.h"
#include "base/time.h"
#include "bench_util.h"
#include "commands/offline/generate.h"
#include "db/backfill.h"
#include "db/chat.h"
#include "db/connection.h"
#include "db/emotion.h"
#include "db/event_graph.h"
#include "db/memory.h"
#include "db/meta.h"
#include "db/moments.h"
#include "db/npc.h"
#include "db/open_file.h"
#include "db/persona.h"
#include "db/query.h"
#include "db/schema.h"
#include "deepseek/client.h"
#include "floor.h"
#include "migrations/runner.h"
#include "platform/events.h"
#include "quiet_signal.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using bench::check;
using bench::Clock;

constexpr const char* kOc = "oc-main";
constexpr int kRows = 10'000;
constexpr int kMemories = 1'000;

constexpr const char* kSchedule =
    R"({"00:00":{"activity":"睡觉","location":"家","end_time":"07:00"},"07:00":{"activity":"起床洗漱","location":"家"},)"
    R"("07:30":{"activity":"早饭","location":"家"},"08:30":{"activity":"上班","location":"公司"},)"
    R"("12:00":{"activity":"午饭","location":"食堂"},"13:00":{"activity":"午睡","location":"公司"},)"
    R"("13:30":{"activity":"上班","location":"公司"},"18:00":{"activity":"回家","location":"路上"},)"
    R"("19:00":{"activity":"晚饭","location":"家"},"20:00":{"activity":"看书","location":"家"},)"
    R"("22:00":{"activity":"洗澡","location":"家"},"23:00":{"activity":"睡觉","location":"家","end_time":"07:00"}})";

// The model's answer: seven events, two of them hidden, two moments and a status.
std::string canned_reply() {
  Json events = Json::array();
  const char* texts[] = {"早上赶地铁差点迟到", "午饭吃了新开的面馆", "下午开会被夸了",  "下班路上下起了雨",
                         "晚上煮了一锅汤",     "有点想家",           "偷偷买了一条裙子"};
  const char* types[] = {"encounter", "gift", "favor", "encounter", "gossip", "conflict", "gift"};
  for (int i = 0; i < 7; ++i)
    events.push_back(Json{{"event_text", texts[i]}, {"event_type", types[i]}, {"hidden", i >= 5}});
  Json reply{{"events", events},
             {"moments", Json::array({Json{{"author", "我"}, {"text", "今天的汤很好喝"}},
                                      Json{{"author", "NPC0"}, {"text", "下雨了"}}})},
             {"status", Json{{"physical", "有点累"}, {"needs", "想睡觉"}}}};
  return write_json(Json{{"content", write_json(reply)}});
}

struct FakeCloud {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  const std::string reply = canned_reply();

  FakeCloud() {
    server.Post("/chat", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(reply, "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~FakeCloud() {
    server.stop();
    thread.join();
  }
};

FakeCloud& cloud() {
  static FakeCloud c;
  return c;
}

// The runs' tasks (the NPC follow-up, picture jobs) go to a pool of a fixed
// size, so that a reset can wait for them (wait_for_tasks).  A runtime made and
// shut down for every run would wait as well, but starting and joining its
// threads slowed every timed part after it (the generation by a fifth).
constexpr std::size_t kWorkers = 4;

Runtime& runtime() {
  static Runtime r(RuntimeOptions{.min_workers = kWorkers, .max_workers = kWorkers});
  return r;
}

// Returns once every task spawned before has ended: one task per worker, each
// waiting for all the others, gets through only when every worker is free, and
// the queue is first in, first out.
void wait_for_tasks() {
  auto all = std::make_shared<std::latch>(kWorkers + 1);
  for (std::size_t i = 0; i < kWorkers; ++i) runtime().spawn([all] { all->arrive_and_wait(); });
  all->arrive_and_wait();
}

RecordingEventSink& events() {
  static RecordingEventSink e;
  return e;
}

fs::path memory_dir() {
  static const bench::BenchDir dir(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  return dir.path;
}

void drop_log(void*, bool, std::string_view) {}

// The run's "now": the real time at the start, on a whole ten seconds, so
// SQLite's clock and the pinned one agree to within seconds.  The generation's
// seed is this Unix second and decides how many events the batch keeps, one for
// eight seeds in ten and two for the rest: on a whole ten every run keeps one,
// so every run delivers the same single message.
TimePoint pinned_now() {
  static const TimePoint t = [] {
    const TimePoint now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return now - std::chrono::seconds(unsigned_unix_seconds(now) % 10);
  }();
  return t;
}

void exec_all(Connection& conn, const std::string& sql) { check(conn.exec(sql), sql.c_str()); }

// The database as the fixture made it, beside the one the runs change.
fs::path fixture_copy(const fs::path& db) { return db.parent_path() / "fixture.db"; }

const fs::path& fixture() {
  static const fs::path db = [] {
    fs::path path = memory_dir() / "offline" / "mirelo.db";
    fs::create_directories(path.parent_path());
    check(init_schema(path), "init_schema");
    if (auto m = run_migrations(path); !m) throw std::runtime_error(m.error());
    auto conn = open_db(path);
    if (!conn) throw std::runtime_error(conn.error());
    exec_all(*conn, fmt::format("INSERT INTO oc_registry (oc_id, display_name, created_at) VALUES ('{0}', '林夏', "
                                "'2026-01-01 00:00:00');"
                                "INSERT INTO oc_personas (user_id, oc_name, core_personality, daily_schedule) VALUES "
                                "('{0}', '林夏', '温柔', '{1}');",
                                kOc, kSchedule));
    exec_all(*conn, "BEGIN");
    // Every chat row lies before the absence.
    auto row = conn->prepare("INSERT INTO chat_history (user_id, role, content, timestamp) VALUES (?1, ?2, ?3, ?4)");
    if (!row) throw std::runtime_error(row.error());
    for (int i = 0; i < kRows; ++i) {
      row->reset();
      check(row->bind_all(kOc, i % 2 ? "assistant" : "user", fmt::format("第{}条消息，今天天气不错", i),
                          format_utc(pinned_now() - std::chrono::seconds(11 * 3600 + (kRows - i) * 30),
                                     kDateTimeFmt)),
            "bind");
      check(row->run(), "row");
    }
    auto mem = conn->prepare(
        "INSERT INTO long_term_memory (user_id, memory_content, tags, importance_score) VALUES "
        "(?1, ?2, '日常,爱好', ?3)");
    if (!mem) throw std::runtime_error(mem.error());
    for (int i = 0; i < kMemories; ++i) {
      mem->reset();
      check(mem->bind_all(kOc, fmt::format("用户喜欢在周末去海边散步 #{}", i), static_cast<int64_t>(1 + i % 10)),
            "bind");
      check(mem->run(), "memory");
    }
    exec_all(*conn, "COMMIT");
    for (int i = 0; i < 8; ++i) {
      const std::string id = fmt::format("npc-{}", i);
      check(insert_npc_profile(*conn, NpcProfile{id, kOc, fmt::format("NPC{}", i), "开朗", "同事", "", true}), "npc");
      check(bump_npc_rel_state(*conn, kOc, id, i * 5, 0, ""), "rel");
    }
    check(set_meta(path, "active_oc_id", kOc), "active");
    check(set_meta(path, "cloud_base_url", fmt::format("http://127.0.0.1:{}", cloud().port)), "url");
    check(set_meta(path, "cloud_token", "tok-bench"), "token");
    check(set_meta(path, oc_meta_key(kOc, "npc_generation_mode"), "manual"), "mode");
    check(set_meta(path, oc_meta_key(kOc, kProactiveEnabledKey), "0"), "gate");
    check(insert_emotion_state(path, kOc, "calm", 50, 45, 40), "emotion");
    // Just returned after 10 hours, with five open events.
    for (int i = 0; i < 5; ++i) {
      check(insert_event_graph_event(path, kOc, fmt::format("还没结束的事 {}", i), std::nullopt, std::nullopt,
                                     std::nullopt, "visible"),
            "open event");
    }
    check(set_meta(path, oc_meta_key(kOc, "last_close_time"),
                   format_local(pinned_now() - std::chrono::hours(10), kDateTimeFmt)),
          "close time");
    check(exec_bound(*conn, "VACUUM INTO ?1", fixture_copy(path).string()), "fixture copy");
    return path;
  }();
  return db;
}

// What a run and the floor's writes change, copied back from the fixture as
// made, ids and counters included; the chat rows they add go by id.  Then the
// write-ahead log is checkpointed, so that no run pays for a checkpoint the
// writes before it made due (which one did moved with what the reset wrote).
constexpr const char* kResetSql =
    "BEGIN;"
    "DELETE FROM main.chat_history WHERE id > (SELECT MAX(id) FROM fixture.chat_history);"
    "DELETE FROM main.event_graph; INSERT INTO main.event_graph SELECT * FROM fixture.event_graph;"
    "DELETE FROM main.offline_events; INSERT INTO main.offline_events SELECT * FROM fixture.offline_events;"
    "DELETE FROM main.moments; INSERT INTO main.moments SELECT * FROM fixture.moments;"
    "DELETE FROM main.emotion_state; INSERT INTO main.emotion_state SELECT * FROM fixture.emotion_state;"
    "DELETE FROM main.app_meta; INSERT INTO main.app_meta SELECT * FROM fixture.app_meta;"
    "DELETE FROM main.sqlite_sequence; INSERT INTO main.sqlite_sequence SELECT * FROM fixture.sqlite_sequence;"
    "COMMIT;"
    "PRAGMA main.wal_checkpoint(PASSIVE);";

// The connection the resets run on, with the fixture's copy attached.  It stays
// open: opening one per reset (and reading the schema twice over) made the
// timed writes after it about a tenth slower.
Connection& reset_connection(const fs::path& db) {
  static Connection conn = [&] {
    auto c = open_db_file(db);
    check(c, "open");
    check(exec_bound(*c, "ATTACH ?1 AS fixture", fixture_copy(db).string()), "attach");
    return std::move(*c);
  }();
  return conn;
}

// Back to the fixture: "just returned after 10 hours", no batch, no delivery,
// and nothing of the last run still going.
void reset(const fs::path& db) {
  wait_for_tasks();
  exec_all(reset_connection(db), kResetSql);
}

uint64_t delivery_seed() { return unsigned_unix_seconds(pinned_now()) * 53; }

// The rows the run and the delivery write, as plain statements on one open
// connection; the delivery's in one IMMEDIATE transaction.
void plain_writes(Connection& conn) {
  const std::string close = format_local(pinned_now() - std::chrono::hours(10), kDateTimeFmt);
  const std::string end = format_local(pinned_now(), kDateTimeFmt);
  exec_all(conn, fmt::format("INSERT INTO offline_events (user_id, offline_start, offline_end, events) VALUES "
                             "('{}', '{}', '{}', '[\"早上赶地铁差点迟到\"]')",
                             kOc, close, end));
  for (int i = 0; i < 7; ++i)
    exec_all(conn, fmt::format("INSERT INTO event_graph (user_id, event_text, event_type, visibility) VALUES "
                               "('{}', '事件{}', 'gift', 'visible')",
                               kOc, i));
  for (int i = 0; i < 2; ++i)
    exec_all(conn, fmt::format("INSERT INTO moments (user_id, author_type, author_name, text_content, image_status, "
                               "likes_json) VALUES ('{}', 'oc', '林夏', '汤', 'none', '[]')",
                               kOc));
  exec_all(conn, fmt::format("UPDATE emotion_state SET physical_tag = '累', needs_tag = '睡', v_score = 50 WHERE "
                             "user_id = '{}'",
                             kOc));
  exec_all(conn, fmt::format("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('{0}:last_close_time', '{1}'), "
                             "('{0}:last_share_at', '{1}')",
                             kOc, end));
  exec_all(conn, "BEGIN IMMEDIATE");
  exec_all(conn, fmt::format("INSERT INTO chat_history (user_id, role, content, timestamp, msg_type, used_fallback) "
                             "VALUES ('{}', 'assistant', '早上赶地铁差点迟到', datetime('now', '-5 hours'), 'text', 0)",
                             kOc));
  exec_all(conn, "UPDATE offline_events SET delivered = 1 WHERE id = (SELECT MAX(id) FROM offline_events)");
  exec_all(conn, fmt::format("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('{0}:life_first_batch_done', '1'), "
                             "('{0}:last_read_message_id', '1')",
                             kOc));
  exec_all(conn, "COMMIT");
}

struct Floor {
  double round_trip_ns = 0;
  double writes_ns = 0;
};

// The floor's two parts, timed once for the whole run.
const Floor& floor_parts() {
  static const Floor f = [] {
    const fs::path& db = fixture();
    Floor out;
    constexpr int kRounds = 50;
    auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i)
      benchmark::DoNotOptimize(call_chat_api_text(db, {{"user", "回来啦"}}, 0.8, 900, RequestKind::Life));
    out.round_trip_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
    auto conn = open_db(db);
    if (!conn) throw std::runtime_error(conn.error());
    Clock::duration total{};
    for (int i = 0; i < kRounds; ++i) {
      reset(db);
      start = Clock::now();
      plain_writes(*conn);
      total += Clock::now() - start;
    }
    out.writes_ns = std::chrono::duration<double, std::nano>(total).count() / kRounds;
    return out;
  }();
  return f;
}

void setup_run() {
  set_log_sink(drop_log, nullptr);
  network_enabled.store(true);
  set_clock_for_test(pinned_now());
}

void BM_OfflineLife(benchmark::State& state) {
  setup_run();
  const fs::path& db = fixture();
  const Floor& floor = floor_parts();
  Clock::duration generate{}, deliver{};
  for (auto _ : state) {
    state.PauseTiming();
    reset(db);
    state.ResumeTiming();
    auto start = Clock::now();
    const bool generated = check_offline_events_impl(AppHandle{runtime(), events()}, db);
    generate += Clock::now() - start;
    start = Clock::now();
    auto delivered = backfill_deliver_retry(db, kOc, kSchedule, pinned_now(), delivery_seed(), 1);
    deliver += Clock::now() - start;
    bench::expect(generated, "nothing generated");
    if (!delivered) bench::fail(delivered.error().message);
    if (delivered->delivered != 1)
      bench::fail(fmt::format("{} chat messages delivered, 1 expected", delivered->delivered));
  }
  const double gen_ns = bench::ns_per_op(generate, state);
  const double deliver_ns = bench::ns_per_op(deliver, state);
  state.counters["generate_ms"] = gen_ns / 1e6;
  state.counters["deliver_ms"] = deliver_ns / 1e6;
  state.counters["round_trip_ms"] = floor.round_trip_ns / 1e6;
  state.counters["plain_writes_ms"] = floor.writes_ns / 1e6;
  bench::report_against_floor(state, gen_ns + deliver_ns, floor.round_trip_ns + floor.writes_ns);
}

// The reads the run makes before its model call.
void BM_Part_Gathering(benchmark::State& state) {
  setup_run();
  const fs::path& db = fixture();
  reset(db);
  for (auto _ : state) {
    benchmark::DoNotOptimize(check_proactive_allowed(db, kOc, now_local_wall()));
    benchmark::DoNotOptimize(get_meta(db, oc_meta_key(kOc, "last_close_time")));
    benchmark::DoNotOptimize(load_persona(db, kOc));
    benchmark::DoNotOptimize(get_meta(db, oc_meta_key(kOc, "npc_generation_mode")));
    benchmark::DoNotOptimize(list_recent_active_npcs(db, kOc));
    benchmark::DoNotOptimize(list_npc_npc_rels(db, kOc));
    benchmark::DoNotOptimize(abandon_stale_events(db, kOc));
    benchmark::DoNotOptimize(list_open_visible_events(db, kOc, 5));
    benchmark::DoNotOptimize(load_recent_chat(db, kOc, 6));
    benchmark::DoNotOptimize(recall_memories_two_round(db, kOc, {}, 3));
    benchmark::DoNotOptimize(load_emotion_state(db, kOc));
    benchmark::DoNotOptimize(last_oc_moment_at(db, kOc));
    benchmark::DoNotOptimize(get_meta(db, oc_meta_key(kOc, "last_share_at")));
  }
}

void BM_Part_ModelCall(benchmark::State& state) {
  setup_run();
  const fs::path& db = fixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(call_chat_api_text(db, {{"user", "回来啦"}}, 0.8, 900, RequestKind::Life));
}

void BM_Part_Writes(benchmark::State& state) {
  setup_run();
  const fs::path& db = fixture();
  auto conn = open_db(db);
  if (!conn) throw std::runtime_error(conn.error());
  for (auto _ : state) {
    state.PauseTiming();
    reset(db);
    state.ResumeTiming();
    plain_writes(*conn);
  }
}

void BM_Part_Delivery(benchmark::State& state) {
  setup_run();
  const fs::path& db = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    reset(db);
    check_offline_events_impl(AppHandle{runtime(), events()}, db);
    state.ResumeTiming();
    benchmark::DoNotOptimize(backfill_deliver_retry(db, kOc, kSchedule, pinned_now(), delivery_seed(), 1));
  }
}

void BM_AwakeWindows48h(benchmark::State& state) {
  const TimePoint to = pinned_now();
  const TimePoint from = to - std::chrono::hours(48);
  for (auto _ : state) benchmark::DoNotOptimize(awake_windows(kSchedule, from, to));
  state.counters["budget_us"] = 50;
}

void BM_PickWindowTime(benchmark::State& state) {
  const TimePoint t = pinned_now();
  using std::chrono::hours;
  const std::vector<TimeWindow> windows{{t, t + hours(2)}, {t + hours(5), t + hours(6)}, {t + hours(9), t + hours(12)}};
  uint64_t seed = 1;
  for (auto _ : state) benchmark::DoNotOptimize(pick_window_time(windows, 10, seed++));
  state.counters["budget_us"] = 2;
}

}  // namespace

void bench::register_benchmarks() {
  add("BM_OfflineLife", BM_OfflineLife)->Unit(benchmark::kMillisecond)->Iterations(100);
  add("BM_Part_Gathering", BM_Part_Gathering)->Unit(benchmark::kMicrosecond);
  add("BM_Part_ModelCall", BM_Part_ModelCall)->Unit(benchmark::kMicrosecond);
  add("BM_Part_Writes", BM_Part_Writes)->Unit(benchmark::kMicrosecond)->Iterations(100);
  add("BM_Part_Delivery", BM_Part_Delivery)->Unit(benchmark::kMicrosecond)->Iterations(100);
  add("BM_AwakeWindows48h", BM_AwakeWindows48h)->Unit(benchmark::kMicrosecond);
  add("BM_PickWindowTime", BM_PickWindowTime)->Unit(benchmark::kMicrosecond);
}

}  // namespace mirelo
