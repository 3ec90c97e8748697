// One user turn in a group of three OCs whose every reply names the other two,
// so every message draws two answers down to the third wave: 14 model calls
// (2 + 4 + 8) and 28 stored parts, the cloud a local fake that answers at once,
// 1 000 messages in the group before.  Today's count and extraction passes are
// reset and the memory extractions drained outside the timing.
//
// Floor, same run: the same 14 message lists sent bare with call_chat_api to
// the same fake, and 28 inserts each on a connection opened the same way.
// Goal: turn <= 3x the floor.  Printed beside it: the parts of one call
// (selection, prompt, storing).
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/network.h"
#include "base/async.h"
#include "base/json_read.h"
#include "base/log.h"
#include "bench_util.h"
#include "commands/groups/groups.h"
#include "db/connection.h"
#include "db/meta.h"
#include "db/schema.h"
#include "deepseek/client.h"
#include "floor.h"
#include "groups/member_call.h"
#include "groups/selection.h"
#include "groups/turn.h"
#include "migrations/runner.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using bench::check;
using bench::Clock;

constexpr const char* kOcs[] = {"oc-a", "oc-b", "oc-c"};
constexpr const char* kNames[] = {"阿一", "阿二", "阿三"};
constexpr const char* kGroup = "group-bench";
constexpr const char* kUserText = "阿一 阿二 阿三 今晚吃什么";
constexpr int kCalls = 14;

// Every reply names all three, so each speaker names the other two; the
// extraction requests (max_tokens 700) are counted and answered with nothing.
struct FakeCloud {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<int> extractions{0};
  std::mutex mutex;
  std::vector<std::string> reply_bodies;  // the member calls' requests, for the floor

  FakeCloud() {
    server.Post("/chat", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.body.find("\"max_tokens\":700") != std::string::npos) {
        res.set_content(R"({"content":"{\"memories\":[]}"})", "application/json");
        extractions.fetch_add(1);
        return;
      }
      {
        std::lock_guard lock(mutex);
        reply_bodies.push_back(req.body);
      }
      res.set_content(R"({"content":"阿一 阿二 阿三 都来吧|||好"})", "application/json");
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

Runtime& runtime() {
  static Runtime r;
  return r;
}

fs::path memory_dir() {
  static const bench::BenchDir dir(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  return dir.path;
}

void drop_log(void*, bool, std::string_view) {}

const fs::path& fixture() {
  static const fs::path db = [] {
    fs::path path = memory_dir() / "mirelo.db";
    check(init_schema(path), "init_schema");
    if (auto m = run_migrations(path); !m) throw std::runtime_error(m.error());
    auto conn = open_db(path);
    if (!conn) throw std::runtime_error(conn.error());
    check(conn->exec(fmt::format("INSERT INTO groups (group_id, name) VALUES ('{0}', '晚饭群');"
                                 "INSERT INTO group_members (group_id, member_type, member_id) VALUES ('{0}', 'user', "
                                 "'user');",
                                 kGroup)),
          "group");
    for (int i = 0; i < 3; ++i) {
      check(conn->exec(fmt::format(
                "INSERT INTO oc_registry (oc_id, display_name) VALUES ('{0}', '{1}');"
                "INSERT INTO oc_personas (user_id, oc_name, core_personality) VALUES ('{0}', '{1}', '温柔');"
                "INSERT INTO group_members (group_id, member_type, member_id) VALUES ('{2}', 'oc', '{0}');",
                kOcs[i], kNames[i], kGroup)),
            "oc");
    }
    check(conn->exec("BEGIN"), "begin");
    auto row = conn->prepare(
        "INSERT INTO group_messages (group_id, author_type, author_id, content) VALUES (?1, ?2, ?3, ?4)");
    if (!row) throw std::runtime_error(row.error());
    for (int i = 0; i < 1000; ++i) {
      row->reset();
      const bool user = i % 4 == 0;
      check(row->bind_all(kGroup, user ? "user" : "oc", user ? "user" : kOcs[i % 3],
                          fmt::format("第{}条，今天下雨了", i)),
            "bind");
      check(row->run(), "row");
    }
    check(conn->exec("COMMIT"), "commit");
    check(set_meta(path, "cloud_base_url", fmt::format("http://127.0.0.1:{}", cloud().port)), "url");
    check(set_meta(path, "cloud_token", "tok-bench"), "token");
    return path;
  }();
  return db;
}

Group bench_group() {
  auto g = load_group(fixture(), kGroup);
  if (!g || !*g) throw std::runtime_error("group");
  return **g;
}

// Today's count back to 0, and the day's extraction passes, so every turn runs whole.
void reset_count() {
  check(set_meta(fixture(), group_spoken_key(local_date_string()), "0"), "count");
  auto conn = open_db(fixture());
  if (!conn) throw std::runtime_error(conn.error());
  check(conn->exec("DELETE FROM app_meta WHERE key LIKE 'group_extract:%'"), "passes");
}

void drain_extractions(int expected) {
  while (cloud().extractions.load() < expected) std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // their writes after the answer
}

// The member calls' message lists of one turn, read back from what the fake received.
const std::vector<std::vector<ApiMessage>>& turn_messages() {
  static const std::vector<std::vector<ApiMessage>> lists = [] {
    std::vector<std::vector<ApiMessage>> out;
    std::lock_guard lock(cloud().mutex);
    const size_t n = cloud().reply_bodies.size();
    for (size_t i = n - kCalls; i < n; ++i) {
      auto body = parse_json(cloud().reply_bodies[i]);
      if (!body) throw std::runtime_error(body.error());
      std::vector<ApiMessage> list;
      for (const Json& m : (*body)["messages"]) list.push_back({m["role"].get<std::string>(), m["content"].get<std::string>()});
      out.push_back(std::move(list));
    }
    return out;
  }();
  return lists;
}

double g_floor_ns = 0;

// One whole turn: the user's message stored, then the loop, as send_group_message's task runs it.
std::expected<void, std::string> run_turn() {
  auto id = insert_user_group_message(fixture(), kGroup, kUserText);
  if (!id) return std::unexpected(id.error());
  run_group_turn(runtime(), fixture(), kGroup, {"user", "user", kUserText, *id, 0});
  return {};
}

void BM_Floor_BareCallsAndInserts(benchmark::State& state) {
  set_log_sink(drop_log, nullptr);
  network_enabled.store(true);
  // The lists to send come from a real turn.
  const int before = cloud().extractions.load();
  reset_count();
  check(run_turn(), "turn");
  drain_extractions(before + 3);
  const auto& lists = turn_messages();
  const auto start = Clock::now();
  for (auto _ : state) {
    for (const auto& list : lists) {
      auto r = call_chat_api(fixture(), list, kGroupReplyTemperature, kGroupReplyTokens, RequestKind::Life);
      if (!r) bench::fail(r.error().message);
    }
    for (int i = 0; i < 2 * kCalls; ++i)
      benchmark::DoNotOptimize(insert_group_message(fixture(), kGroup, "oc", kOcs[i % 3], "好", "text"));
  }
  g_floor_ns = bench::ns_per_op(Clock::now() - start, state);
}

void BM_GroupTurn(benchmark::State& state) {
  set_log_sink(drop_log, nullptr);
  network_enabled.store(true);
  Clock::duration total{};
  const size_t calls_before = cloud().reply_bodies.size();
  for (auto _ : state) {
    state.PauseTiming();
    const int before = cloud().extractions.load();
    reset_count();
    state.ResumeTiming();
    const auto start = Clock::now();
    check(run_turn(), "turn");
    total += Clock::now() - start;
    state.PauseTiming();
    drain_extractions(before + 3);
    state.ResumeTiming();
  }
  const size_t calls = cloud().reply_bodies.size() - calls_before;
  bench::expect(calls == static_cast<size_t>(kCalls) * state.iterations(), "not 14 calls per turn");
  bench::report_against_floor(state, bench::ns_per_op(total, state), g_floor_ns);
}

void BM_Part_Selection(benchmark::State& state) {
  const Group g = bench_group();
  const TimePoint now = now_local_wall();
  uint64_t seed = 1;
  for (auto _ : state) {
    auto candidates = build_speaker_candidates(fixture(), g, "oc", kOcs[0], "阿一 阿二 阿三 都来吧|||好", now);
    benchmark::DoNotOptimize(pick_speakers(candidates, ++seed));
  }
}

void BM_Part_Prompt(benchmark::State& state) {
  const Group g = bench_group();
  auto persona = load_persona(fixture(), kOcs[1]);
  if (!persona || !*persona) throw std::runtime_error("persona");
  const TimePoint now = now_local_wall();
  for (auto _ : state)
    benchmark::DoNotOptimize(group_member_messages(fixture(), g, kOcs[1], **persona, false, {}, std::nullopt, now));
}

void BM_Part_Storing(benchmark::State& state) {
  const std::vector<std::string> parts = {"阿一 阿二 阿三 都来吧", "好"};
  for (auto _ : state) {
    state.PauseTiming();
    reset_count();
    state.ResumeTiming();
    benchmark::DoNotOptimize(store_reply_parts(fixture(), kGroup, kOcs[2], parts, {nullptr, true, true, "bench", "{}"}));
  }
}

}  // namespace

void bench::register_benchmarks() {
  add("BM_Floor_BareCallsAndInserts", BM_Floor_BareCallsAndInserts)->Unit(benchmark::kMillisecond)->Iterations(50);
  add("BM_GroupTurn", BM_GroupTurn)->Unit(benchmark::kMillisecond)->Iterations(50);
  add("BM_Part_Selection", BM_Part_Selection)->Unit(benchmark::kMicrosecond);
  add("BM_Part_Prompt", BM_Part_Prompt)->Unit(benchmark::kMicrosecond);
  add("BM_Part_Storing", BM_Part_Storing)->Unit(benchmark::kMicrosecond);
}

}  // namespace mirelo
