// The memory recall of one chat turn against 1 000, 10 000 and 100 000 embedded
// memories of one OC (other OCs' rows beside), with the query vector handed in.
// Each figure also shows its ratio to the floor: one open_db connection stepping
// the OC's stored vectors and touching every byte.
//   first:  the OC's first recall since start (the cache is filled)
//   warm:   a later recall
//   write:  a recall right after one memory was saved and embedded
//   vector, fts, tags: one route alone, warm
// Query "miss": a clause that neither the full text nor the tags find; query
// "word": a word in about 1 % of the texts and of the tags.
// Goals: first <= 1.5 x floor; warm and write <= 5 ms at 10 000, <= 40 ms at 100 000.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>

#include "base/async.h"
#include "base/log.h"
#include "bench_util.h"
#include "db/connection.h"
#include "db/memory.h"
#include "db/memory_cache.h"
#include "db/retrieval.h"
#include "db/schema.h"
#include "embedding/codec.h"
#include "embedding/memory_rows.h"
#include "migrations/runner.h"

namespace mirelo {
namespace {

using bench::bench_dir;
using bench::check;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kOc = "oc-main";
constexpr const char* kWord = "樱花";
constexpr const char* kMissClause = "周四晚上要不要一起去看海豚表演";

Embedding random_vector(std::mt19937& rng) {
  std::normal_distribution<float> normal;
  Embedding v(kEmbeddingDim);
  for (float& x : v) x = normal(rng);
  return v;
}

// Short everyday sentences from fixed pieces; about 1 % carry the word.
std::string sentence(std::mt19937& rng, int i) {
  static const char* who[] = {"她", "用户", "我们", "他"};
  static const char* when[] = {"周末", "昨天", "每天早上", "下班后", "小时候"};
  static const char* what[] = {"喜欢喝热可可", "去公园散步", "在窗边看书", "练习弹吉他", "给猫咪梳毛", "做番茄炒蛋"};
  std::string s = fmt::format("{}{}{}", who[rng() % 4], when[rng() % 5], what[rng() % 6]);
  if (i % 100 == 7) s += fmt::format("，还想去看{}", kWord);
  return s + fmt::format(" #{}", i);
}

std::string tags(std::mt19937& rng, int i) {
  static const char* pool[] = {"日常", "爱好", "饮食", "宠物", "音乐", "回忆", "周末", "家人"};
  std::string t = pool[rng() % 8];
  for (int k = rng() % 3; k > 0; --k) t += std::string(",") + pool[rng() % 8];
  if (i % 100 == 42) t += std::string(",") + kWord;
  return t;
}

struct Fixture {
  fs::path db;
  double floor_ms = 0;
};

double floor_once(const fs::path& db) {
  const auto start = Clock::now();
  auto conn = open_db(db);
  if (!conn) throw std::runtime_error(conn.error());
  auto stmt = conn->prepare("SELECT embedding FROM long_term_memory WHERE user_id = ?1 AND embedding IS NOT NULL");
  if (!stmt || !stmt->bind(1, kOc)) throw std::runtime_error("floor statement");
  std::uint64_t sum = 0;
  for (;;) {
    auto row = stmt->step();
    if (!row) throw std::runtime_error(row.error());
    if (!*row) break;
    for (unsigned char c : stmt->column_blob_view(0)) sum += c;
  }
  benchmark::DoNotOptimize(sum);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const Fixture& fixture(int memories) {
  static std::map<int, Fixture> made;
  auto it = made.find(memories);
  if (it != made.end()) return it->second;
  Fixture f;
  f.db = bench_dir() / fmt::format("n{}", memories) / "mirelo.db";
  fs::create_directories(f.db.parent_path());
  check(init_schema(f.db), "init_schema");
  auto migrated = run_migrations(f.db);
  if (!migrated) throw std::runtime_error(migrated.error());
  auto conn = open_db(f.db);
  if (!conn) throw std::runtime_error(conn.error());
  std::mt19937 rng(static_cast<unsigned>(memories));
  check(conn->exec("BEGIN"), "begin");
  auto stmt = conn->prepare(
      "INSERT INTO long_term_memory (user_id, memory_content, tags, importance_score, embedding) VALUES (?1, ?2, ?3, "
      "?4, ?5)");
  if (!stmt) throw std::runtime_error(stmt.error());
  // Other OCs' rows, one for every four of the main OC, mixed in.
  const int total = memories + memories / 4;
  for (int i = 0; i < total; ++i) {
    stmt->reset();
    const bool main = i % 5 != 4;
    check(stmt->bind_all(main ? kOc : "oc-other", sentence(rng, i), tags(rng, i), static_cast<int64_t>(rng() % 10 + 1)),
          "bind");
    check(stmt->bind_blob(5, embedding_to_blob(random_vector(rng))), "bind blob");
    check(stmt->run(), "insert");
  }
  check(conn->exec("COMMIT"), "commit");
  check(conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
  // The floor with a warm page cache, like every recall after the first.
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) runs.push_back(floor_once(f.db));
  std::sort(runs.begin(), runs.end());
  f.floor_ms = runs[2];
  return made.emplace(memories, std::move(f)).first->second;
}

Runtime& runtime() {
  static Runtime r;
  return r;
}

const Embedding& query_vector() {
  static const Embedding v = [] {
    std::mt19937 rng(99);
    return random_vector(rng);
  }();
  return v;
}

RecallOptions handed_in() {
  RecallOptions options;
  options.embed = [](const fs::path&, const std::vector<std::string>& texts) {
    return std::expected<std::vector<Embedding>, std::string>(std::vector<Embedding>(texts.size(), query_vector()));
  };
  return options;
}

void quiet(void*, bool, std::string_view) {}

const char* query_text(int which) { return which == 0 ? kMissClause : kWord; }

// Runs `body` per iteration with `prepare` untimed before it; reports ms and
// the ratio to the floor.
template <class Prepare, class Body>
void timed(benchmark::State& state, const Fixture& f, Prepare prepare, Body body) {
  set_log_sink(&quiet, nullptr);
  double total_ms = 0;
  for (auto _ : state) {
    prepare();
    const auto start = Clock::now();
    body();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    total_ms += ms;
  }
  set_log_sink(nullptr, nullptr);
  state.counters["floor_ms"] = f.floor_ms;
  state.counters["x_floor"] = total_ms / static_cast<double>(state.iterations()) / f.floor_ms;
}

void recall(const Fixture& f, int which) {
  auto got = recall_three_routes(runtime(), f.db, kOc, query_text(which), 5, handed_in());
  benchmark::DoNotOptimize(got);
}

void BM_Floor(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  timed(state, f, [] {}, [&] { benchmark::DoNotOptimize(floor_once(f.db)); });
}

void BM_FirstRecall(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  timed(state, f, [&] { forget_cached_memories(f.db); }, [&] { recall(f, static_cast<int>(state.range(1))); });
}

void BM_WarmRecall(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  recall(f, 0);
  timed(state, f, [] {}, [&] { recall(f, static_cast<int>(state.range(1))); });
}

void BM_RecallAfterWrite(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  recall(f, 0);
  static std::mt19937 rng(7);
  static int n = 0;  // new texts across every run of this benchmark
  timed(
      state, f,
      [&] {
        auto id = save_memory(f.db, kOc, fmt::format("刚刚记下的新事情 {} {}", n++, rng()), "新", 6);
        if (!id || !*id) throw std::runtime_error("save_memory");
        check(set_memory_embedding(f.db, **id, embedding_to_blob(random_vector(rng))), "set_memory_embedding");
      },
      [&] { recall(f, static_cast<int>(state.range(1))); });
}

void BM_RouteVector(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  recall(f, 0);
  timed(state, f, [] {}, [&] { benchmark::DoNotOptimize(recall_by_vector(f.db, kOc, query_vector())); });
}

void BM_RouteFts(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  recall(f, 0);
  timed(state, f, [] {},
        [&] { benchmark::DoNotOptimize(recall_fts(f.db, kOc, query_text(static_cast<int>(state.range(1))))); });
}

void BM_RouteTags(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  recall(f, 0);
  timed(state, f, [] {},
        [&] { benchmark::DoNotOptimize(recall_by_tags(f.db, kOc, query_text(static_cast<int>(state.range(1))))); });
}

// Sizes first, then the query (0: miss, 1: word).
void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 10000, 100000}) b->Args({n, 0});
}
void sizes_and_queries(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 10000, 100000})
    for (int q : {0, 1}) b->Args({n, q});
}

// Every benchmark here times itself, in milliseconds, over `args`.
void add_timed(const char* name, void (*fn)(benchmark::State&), void (*args)(benchmark::internal::Benchmark*),
               int iterations) {
  bench::add(name, fn)->Apply(args)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(iterations);
}

}  // namespace

void bench::register_benchmarks() {
  add_timed("BM_Floor", BM_Floor, sizes, 5);
  add_timed("BM_FirstRecall", BM_FirstRecall, sizes_and_queries, 3);
  add_timed("BM_WarmRecall", BM_WarmRecall, sizes_and_queries, 20);
  add_timed("BM_RecallAfterWrite", BM_RecallAfterWrite, sizes_and_queries, 10);
  add_timed("BM_RouteVector", BM_RouteVector, sizes, 20);
  add_timed("BM_RouteFts", BM_RouteFts, sizes_and_queries, 20);
  add_timed("BM_RouteTags", BM_RouteTags, sizes_and_queries, 20);
}

}  // namespace mirelo
