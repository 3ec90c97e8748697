// One chat turn as the user waits for it: send_chat in the tier "instant" for an
// OC with 10 000 chat rows and 10 000 memories without vectors, the cloud a
// local fake that answers at once (/embed 503).  Reported beside its parts
// (the same functions timed alone on the same fixture: prompt, history, recall,
// writes) and beside the floor, one bare call_chat_api round trip to the fake.
// Goal: turn <= 10 ms on the memory file system.  Printed without a goal: the
// turn with embedded memories, and on the disk.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>

#include "app/network.h"
#include "base/async.h"
#include "base/log.h"
#include "bench_util.h"
#include "commands/chat/send_chat.h"
#include "db/chat.h"
#include "db/connection.h"
#include "db/meta.h"
#include "db/oc_registry.h"
#include "db/persona.h"
#include "db/retrieval.h"
#include "db/schema.h"
#include "deepseek/client.h"
#include "deepseek/prompt/system_prompt.h"
#include "embedding/codec.h"
#include "floor.h"
#include "migrations/runner.h"
#include "platform/events.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using bench::check;
using bench::Clock;

constexpr const char* kOc = "oc-main";
constexpr int kRows = 10'000;
constexpr int kMemories = 10'000;

// The cloud: replies at once; extraction requests (max_tokens 700) are counted
// so that a turn's background work can be drained outside the timing.
struct FakeCloud {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<int> extractions{0};

  FakeCloud() {
    server.Post("/chat", [this](const httplib::Request& req, httplib::Response& res) {
      // Matches raw text, so it relies on the client writing JSON without a space after the colon.
      if (req.body.find("\"max_tokens\":700") != std::string::npos) {
        res.set_content(R"({"content":"{\"memories\":[]}"})", "application/json");
        // Counted before the handler returns, so the count rises before the client has its answer.
        // That is why drain_extractions still sleeps after seeing it.
        extractions.fetch_add(1);
        return;
      }
      // The ||| parts the reply into the two segments that BM_ChatTurn expects.
      res.set_content(R"({"content":"在呢|||刚下班，你呢"})", "application/json");
    });
    server.Post("/embed", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    // Binding here rather than in the thread makes the port known when the constructor returns;
    // fixture() writes it into the database.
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

// First used after fixture() has built the cloud. Statics are destroyed in reverse order, so the
// fake server outlives the runtime and its tasks.
Runtime& runtime() {
  static Runtime r;
  return r;
}

RecordingEventSink& events() {
  static RecordingEventSink e;
  return e;
}

// A folder on the memory file system when there is one, else in /tmp.
fs::path memory_dir() {
  static const bench::BenchDir dir(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  return dir.path;
}

fs::path disk_dir() {
  static const bench::BenchDir dir("/var/tmp");
  return dir.path;
}

void drop_log(void*, bool, std::string_view) {}

// 10 000 chat rows and 10 000 memories of the OC, logged in, tier "instant".
const fs::path& fixture(const fs::path& dir, bool embedded) {
  // Keyed by folder and kind, so each database is filled once and then shared by the benchmarks
  // that ask for it. Adding to a std::map does not move its elements, so references returned
  // earlier stay valid.
  static std::map<std::string, fs::path> made;
  const std::string key = dir.string() + (embedded ? "/e" : "/p");
  if (auto it = made.find(key); it != made.end()) return it->second;
  fs::path db = dir / (embedded ? "embedded" : "plain") / "mirelo.db";
  fs::create_directories(db.parent_path());
  check(init_schema(db), "init_schema");
  if (auto m = run_migrations(db); !m) throw std::runtime_error(m.error());
  auto conn = open_db(db);
  if (!conn) throw std::runtime_error(conn.error());
  check(conn->exec(fmt::format(
            "INSERT INTO oc_registry (oc_id, display_name, created_at) VALUES ('{}', '林', '2026-01-01 00:00:00');"
            "INSERT INTO oc_personas (user_id, oc_name, core_personality) VALUES ('{}', '林', '温柔但嘴硬');",
            kOc, kOc)),
        "oc");
  check(conn->exec("BEGIN"), "begin");
  auto row = conn->prepare("INSERT INTO chat_history (user_id, role, content, timestamp) VALUES (?1, ?2, ?3, "
                           "datetime('now', '-' || ?4 || ' seconds'))");
  if (!row) throw std::runtime_error(row.error());
  for (int i = 0; i < kRows; ++i) {
    row->reset();
    // Row 0 is dated 300 000 seconds back, about three and a half days, and row 9999 only 30
    // seconds back, so ids and times rise together.
    check(row->bind_all(kOc, i % 2 ? "assistant" : "user", fmt::format("第{}条消息，今天天气不错", i),
                        static_cast<int64_t>(kRows - i) * 30),
          "bind");
    check(row->run(), "row");
  }
  auto mem = conn->prepare(
      "INSERT INTO long_term_memory (user_id, memory_content, tags, importance_score, embedding) VALUES (?1, ?2, ?3, "
      "5, ?4)");
  if (!mem) throw std::runtime_error(mem.error());
  // The fixed seed gives the same vectors on every run, which keeps runs comparable.
  std::mt19937 rng(7);
  std::normal_distribution<float> normal;
  for (int i = 0; i < kMemories; ++i) {
    mem->reset();
    // Fills ?1 to ?3 only; ?4 is bound on both branches below, as a blob or as null.
    check(mem->bind_all(kOc, fmt::format("用户喜欢在周末去海边散步 #{}", i), "日常,爱好"), "bind");
    if (embedded) {
      Embedding v(kEmbeddingDim);
      for (float& x : v) x = normal(rng);
      check(mem->bind_blob(4, embedding_to_blob(v)), "blob");
    } else {
      check(mem->bind_null(4), "null");
    }
    check(mem->run(), "memory");
  }
  check(conn->exec("COMMIT"), "commit");
  // set_meta takes the path, not this connection, so it comes after the COMMIT: SQLite allows one
  // writer at a time, and the open transaction would have held the lock.
  check(set_meta(db, "active_oc_id", kOc), "active");
  check(set_meta(db, "cloud_base_url", fmt::format("http://127.0.0.1:{}", cloud().port)), "url");
  check(set_meta(db, "cloud_token", "tok-bench"), "token");
  check(set_meta(db, oc_meta_key(kOc, "reply_delay_tier"), "instant"), "tier");
  check(set_meta(db, oc_meta_key(kOc, "messages_sent"), "100"), "count");
  return made.emplace(key, db).first->second;
}

// The count only grows, so callers pass the value read before the turn plus what the turn will
// add. The loop ends only when that many have arrived, so expecting too many would hang the run.
void drain_extractions(int expected) {
  while (cloud().extractions.load() < expected) std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // its writes after the answer
}

// Two clocks are kept: total covers send_chat alone and yields ms_per_turn, while the pause keeps
// the draining out of the library's own time. The fixture is built before the loop, so its inserts
// count in neither.
void BM_ChatTurn(benchmark::State& state, bool on_disk, bool embedded) {
  set_log_sink(drop_log, nullptr);
  network_enabled.store(true);
  const fs::path& db = fixture(on_disk ? disk_dir() : memory_dir(), embedded);
  Clock::duration total{};
  for (auto _ : state) {
    // Read anew for each turn, before sending, so that an extraction answered early is not missed.
    const int before = cloud().extractions.load();
    const auto start = Clock::now();
    auto r = send_chat(AppHandle{runtime(), events()}, db, "unknown", "你在干嘛呀", std::nullopt);
    total += Clock::now() - start;
    check(r, "send_chat");
    bench::expect(r->segments.size() == 2, "unexpected reply");
    state.PauseTiming();
    drain_extractions(before + 1);
    state.ResumeTiming();
  }
  state.counters["ms_per_turn"] = bench::ns_per_op(total, state) / 1e6;
}

void BM_Floor_ChatRoundTrip(benchmark::State& state) {
  const fs::path& db = fixture(memory_dir(), false);
  network_enabled.store(true);
  for (auto _ : state) {
    // The limit of 900 keeps this request off the fake's extraction branch, so it gets the
    // ordinary reply and leaves the count alone.
    auto r = call_chat_api(db, {{"user", "你在干嘛呀"}}, 0.85, 900, RequestKind::Chat);
    benchmark::DoNotOptimize(r);
  }
}

void BM_Part_Prompt(benchmark::State& state) {
  const fs::path& db = fixture(memory_dir(), false);
  auto persona = load_persona(db, kOc);
  // Two cases end here: the load failed, or it worked and found no persona.
  if (!persona || !*persona) throw std::runtime_error("persona");
  OcPromptContext ctx;
  ctx.mood = "neutral";
  for (auto _ : state) benchmark::DoNotOptimize(build_oc_system_prompt(**persona, ctx));
}

void BM_Part_History(benchmark::State& state) {
  const fs::path& db = fixture(memory_dir(), false);
  for (auto _ : state) benchmark::DoNotOptimize(load_chat_turns(db, kOc, 120));
}

void BM_Part_Recall(benchmark::State& state) {
  const fs::path& db = fixture(memory_dir(), false);
  set_log_sink(drop_log, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(recall_three_routes(runtime(), db, kOc, "你在干嘛呀", 5));
}

// Repeats by hand the storing of one turn: the user's row, the fake's two segments as separate
// rows, then the read marker moved to the newest id.
void BM_Part_Writes(benchmark::State& state) {
  const fs::path& db = fixture(memory_dir(), false);
  for (auto _ : state) {
    check(insert_user_message(db, kOc, "你在干嘛呀"), "user row");
    benchmark::DoNotOptimize(insert_chat_message(db, kOc, "assistant", "在呢", "text", "none", false));
    benchmark::DoNotOptimize(insert_chat_message(db, kOc, "assistant", "刚下班，你呢", "text", "none", false));
    auto newest = max_chat_id(db, kOc);
    if (newest) benchmark::DoNotOptimize(set_meta(db, oc_meta_key(kOc, "last_read_message_id"), std::to_string(*newest)));
  }
}

}  // namespace

void bench::register_benchmarks() {
  // The fixed number of iterations keeps the library from repeating the benchmark with growing
  // counts, each turn of which would also wait for its extraction.
  add("BM_ChatTurn/memory_fs", [](benchmark::State& state) { BM_ChatTurn(state, false, false); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(200);
  add("BM_Part_Prompt", BM_Part_Prompt)->Unit(benchmark::kMicrosecond);
  add("BM_Part_History", BM_Part_History)->Unit(benchmark::kMicrosecond);
  add("BM_Part_Recall", BM_Part_Recall)->Unit(benchmark::kMicrosecond);
  // Adds three chat rows per iteration to the fixture that the other parts share, so it stands
  // after History and Recall; ahead of them it would change the data they read.
  add("BM_Part_Writes", BM_Part_Writes)->Unit(benchmark::kMicrosecond);
  add("BM_Floor_ChatRoundTrip", BM_Floor_ChatRoundTrip)->Unit(benchmark::kMicrosecond);
  add("BM_ChatTurn/embedded_no_goal", [](benchmark::State& state) { BM_ChatTurn(state, false, true); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(100);
  add("BM_ChatTurn/disk_no_goal", [](benchmark::State& state) { BM_ChatTurn(state, true, false); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(100);
}

}  // namespace mirelo
