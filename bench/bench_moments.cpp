// The moments feed as the front-end asks for it (through the dispatcher), and the
// start-up's sweep of stale pending pictures, each beside its floor from the same
// run: the same statements on one connection opened with open_db, rows stepped
// and every column read (the sweep: the same UPDATEs by hand).
// The data: 10 000 moments over 20 OCs, three comments and three NPC likers each,
// a quarter liked by the user, 40 % "done" with their file in a moments folder of
// 10 000 files.  For the sweep a third of the moments are pending, posted an hour
// ago; they are put back to pending outside the timing.
// Counters: floor_ns and x_floor; the goals are at most 2x the floor for the two
// listings and 1.5x for the sweep.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "base/log.h"
#include "bench_app.h"
#include "commands/moments/feed.h"
#include "db/connection.h"
#include "db/oc_registry.h"
#include "db/query.h"
#include "floor.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::drain;
using bench::must;
using bench::ns_per_op;
using bench::report_against_floor;

// With 10 000 moments dealt out in turn, each OC owns 500, so a LIMIT of 50 is filled for every OC
// and the row counts expected below hold.
constexpr int kOcs = 20;
constexpr int kMoments = 10000;
constexpr int kFilesInFolder = 10000;

// The id stays the first column and posted_at ties fall back to the higher id, so the 50 rows of
// an OC come in a fixed order.
constexpr const char* kMomentColumns =
    "SELECT id, author_type, author_id, author_name, text_content, image_prompt, image_path, image_status, "
    "posted_at, likes_json, user_liked FROM moments WHERE user_id = ?1 ORDER BY posted_at DESC, id DESC LIMIT ?2";
constexpr const char* kRegistry =
    "SELECT oc_id, display_name, created_at, last_active_at, world_id FROM oc_registry ORDER BY created_at, oc_id";
// The youngest moment is posted an hour back, so the five-minute limit excludes none of the
// pending rows made here.
constexpr const char* kStaleSweep =
    "UPDATE moments SET image_status = 'failed' WHERE user_id = ?1 AND image_status = 'pending' "
    "AND posted_at < datetime('now', '-5 minutes')";
// Ids run from 1 to 10 000, so this hits 3, 6, ... 9999: 3333 rows, the same as kMoments / 3 in
// integer division, which the floor's sweep checks. It overwrites whatever status a row had,
// "done" included.
constexpr const char* kPendingAgain = "UPDATE moments SET image_status = 'pending' WHERE id % 3 = 0";

struct MomentsBench : bench::BenchApp {
  MomentsBench() { fill(); }

  void fill() {
    auto conn = open_db(path);
    must(conn.has_value(), "open");
    // One transaction holds all the inserts; without it each of the 40 000 moment and comment rows
    // would be a commit of its own.
    must(conn->exec("BEGIN").has_value(), "begin");
    fs::create_directories(dir / "moments");
    for (int f = 0; f < kFilesInFolder; ++f) {
      std::ofstream out(dir / "moments" / fmt::format("m-{:05}.jpg", f));
      out << "jpeg";
      must(out.good(), "picture file");
    }
    // The index doubles as the seconds of created_at, which gives the registry a definite order;
    // it yields a valid time only while kOcs is at most 60.
    for (int k = 0; k < kOcs; ++k)
      must(exec_bound(*conn, "INSERT INTO oc_registry (oc_id, display_name, created_at) VALUES (?1, ?2, ?3)",
                      fmt::format("oc-{:02}", k), fmt::format("OC {}", k), fmt::format("2025-01-01 00:00:{:02}", k))
               .has_value(),
           "registry");
    // ?10 is the moment's index and is joined into a date modifier: i = 0 is posted one hour ago,
    // i = 90 two and a half hours ago. The lowest ids are therefore the newest.
    auto moment = conn->prepare(
        "INSERT INTO moments (id, user_id, author_type, author_id, author_name, text_content, image_prompt, "
        "image_path, image_status, posted_at, likes_json, user_liked) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
        "datetime('now', '-1 hour', '-' || ?10 || ' minutes'), '[\"阿杰\",\"白露\",\"小林\"]', ?11)");
    auto comment = conn->prepare(
        "INSERT INTO moment_comments (user_id, moment_id, author_type, author_name, text, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, datetime('now', '-' || ?6 || ' seconds'))");
    must(moment.has_value() && comment.has_value(), "prepare");
    for (int i = 0; i < kMoments; ++i) {
      // Since 20 is a multiple of both 4 and 5, the moments of one OC share author type, liked
      // flag and picture status. For oc-07, i % 4 is 3 and i % 5 is 2: written by the OC, not
      // liked, no picture.
      const std::string oc = fmt::format("oc-{:02}", i % kOcs);
      const bool npc = i % 4 == 1;
      const bool done = i % 5 < 2;
      // SQLite takes new bindings only on a statement that has been reset after its last step.
      moment->reset();
      must(moment->bind_all(int64_t{i + 1}, oc, npc ? "npc" : "oc").has_value(), "bind");
      // Null is bound explicitly, here and for the path, because sqlite3_reset by itself keeps the
      // previous row's values.
      must((npc ? moment->bind(4, "npc-1") : moment->bind_null(4)).has_value(), "bind author id");
      must(moment->bind(5, npc ? "阿杰" : "小满").has_value(), "bind name");
      must(moment->bind(6, fmt::format("第 {} 条动态，今天的天气很好，去海边走了走。", i)).has_value(), "bind text");
      must(moment->bind(7, "海边的黄昏").has_value(), "bind prompt");
      must((done ? moment->bind(8, fmt::format("moments/m-{:05}.jpg", i % kFilesInFolder)) : moment->bind_null(8))
               .has_value(),
           "bind path");
      must(moment->bind(9, done ? "done" : "none").has_value(), "bind status");
      must(moment->bind(10, int64_t{i}).has_value(), "bind minutes");
      must(moment->bind(11, int64_t{i % 4 == 0}).has_value(), "bind liked");
      must(moment->run().has_value(), "insert moment");
      for (int c = 0; c < 3; ++c) {
        comment->reset();
        // The first comment is the user's and the other two an NPC's. Their times count back from
        // now by i * 3 + c seconds, so a larger c means an older comment.
        must(comment
                 ->bind_all(oc, int64_t{i + 1}, c == 0 ? "user" : "npc", c == 0 ? "你" : "阿杰",
                            fmt::format("评论 {}", c), int64_t{i * 3 + c})
                 .has_value(),
             "bind comment");
        must(comment->run().has_value(), "insert comment");
      }
    }
    // The active listing names no OC itself: the floor looks this key up, and the command is
    // called with an empty object.
    must(exec_bound(*conn, "INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', 'oc-07')").has_value(),
         "active");
    must(conn->exec("COMMIT").has_value(), "commit");
  }
};

MomentsBench& bench() {
  // Built on first use and shared by all the benchmarks here, so what one of them writes is seen
  // by those after it.
  static MomentsBench instance;
  return instance;
}

// The comments of these moments in one statement, as the feed reads them.
void drain_comments(Connection& conn, const std::vector<int64_t>& ids) {
  // Three ids give "?,?,?". No ids give "IN ()", which SQLite accepts as an empty list.
  std::string marks;
  for (size_t i = 0; i < ids.size(); ++i) marks += i ? ",?" : "?";
  auto stmt = conn.prepare(fmt::format("SELECT id, moment_id, author_type, author_name, text, created_at FROM "
                                       "moment_comments WHERE moment_id IN ({}) ORDER BY created_at, id",
                                       marks));
  // SQLite numbers parameters from 1, hence i + 1.
  for (size_t i = 0; i < ids.size(); ++i) (void)stmt->bind(static_cast<int>(i + 1), ids[i]);
  benchmark::DoNotOptimize(drain(*stmt));
}

// Each floor benchmark stores its time per operation here for its counterpart to compare with; the
// value is 0 until that floor has run.
std::atomic<double> g_all_floor_ns{0};
std::atomic<double> g_active_floor_ns{0};
std::atomic<double> g_sweep_floor_ns{0};

void BM_AllMoments_Floor(benchmark::State& state) {
  // Fetched before the clock starts, because the first call to bench() fills the database and
  // writes the picture files.
  const fs::path& path = bench().path;
  auto start = Clock::now();
  for (auto _ : state) {
    // Opening and closing the connection belong to the measured floor, as both happen inside the
    // loop.
    auto conn = open_db(path);
    auto registry = conn->prepare(kRegistry);
    std::vector<std::string> ocs;
    while (*registry->step()) ocs.push_back(registry->column_text(0));
    // The ids gathered over all OCs, 20 times 50 = 1000, are cut to 100 before the comments are
    // read, so resize only ever shortens the list.
    std::vector<int64_t> ids;
    for (const std::string& oc : ocs) {
      auto rows = prepare_bound(*conn, kMomentColumns, oc, int64_t{50});
      benchmark::DoNotOptimize(drain(*rows, &ids));
    }
    ids.resize(100);  // the command keeps the newest 100; which ones does not change the cost
    drain_comments(*conn, ids);
  }
  g_all_floor_ns = ns_per_op(Clock::now() - start, state);
  report_against_floor(state, g_all_floor_ns, 0);
}

void BM_AllMoments_Command(benchmark::State& state) {
  auto& b = bench();
  auto start = Clock::now();
  for (auto _ : state) {
    InvokeReply r = b.call("get_all_moments", Json::object());
    // A full page of 100 is required, so a failed or short reply can't pass as a fast one.
    bench::expect(r && r->size() == 100, "get_all_moments failed");
    benchmark::DoNotOptimize(r);
  }
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_all_floor_ns);
}

void BM_ActiveMoments_Floor(benchmark::State& state) {
  const fs::path& path = bench().path;
  auto start = Clock::now();
  for (auto _ : state) {
    auto conn = open_db(path);
    auto active = prepare_bound(*conn, "SELECT value FROM app_meta WHERE key = ?1", "active_oc_id");
    (void)active->step();
    // Kept as a string of its own, since it is bound in the two statements that follow.
    const std::string oc = active->column_text(0);
    auto entry = prepare_bound(*conn,
                               "SELECT oc_id, display_name, created_at, last_active_at, world_id FROM oc_registry "
                               "WHERE oc_id = ?1",
                               oc);
    benchmark::DoNotOptimize(drain(*entry));
    std::vector<int64_t> ids;
    auto rows = prepare_bound(*conn, kMomentColumns, oc, int64_t{50});
    benchmark::DoNotOptimize(drain(*rows, &ids));
    drain_comments(*conn, ids);
  }
  g_active_floor_ns = ns_per_op(Clock::now() - start, state);
  report_against_floor(state, g_active_floor_ns, 0);
}

void BM_ActiveMoments_Command(benchmark::State& state) {
  auto& b = bench();
  auto start = Clock::now();
  for (auto _ : state) {
    InvokeReply r = b.call("get_moments_cmd", Json::object());
    bench::expect(r && r->size() == 50, "get_moments_cmd failed");
    benchmark::DoNotOptimize(r);
  }
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_active_floor_ns);
}

// A third of the moments pending again; not timed.
void pend_again(Connection& conn, benchmark::State& state) {
  // This pauses only the library's timer. The ratio to the floor rests on the callers' own clock,
  // which they start after this function returns.
  state.PauseTiming();
  must(conn.exec(kPendingAgain).has_value(), "pending again");
  state.ResumeTiming();
}

void BM_StaleSweep_Floor(benchmark::State& state) {
  auto& b = bench();
  // A separate connection for putting rows back, opened once so that its cost stays out of the
  // timed part.
  auto setup = open_db(b.path);
  Clock::duration timed{};
  for (auto _ : state) {
    pend_again(*setup, state);
    auto t0 = Clock::now();
    auto conn = open_db(b.path);
    auto registry = conn->prepare(kRegistry);
    std::vector<std::string> ocs;
    while (*registry->step()) ocs.push_back(registry->column_text(0));
    int64_t changed = 0;
    // No transaction surrounds the updates, so each of the 20 OCs costs one commit. The changed
    // rows are summed for the check below.
    for (const std::string& oc : ocs) changed += *exec_bound(*conn, kStaleSweep, oc);
    // Taken before the iteration's scope ends, so closing the connection isn't counted here.
    timed += Clock::now() - t0;
    bench::expect(changed == kMoments / 3, "the floor's sweep changed the wrong rows");
  }
  g_sweep_floor_ns = ns_per_op(timed, state);
  report_against_floor(state, g_sweep_floor_ns, 0);
}

void BM_StaleSweep_Startup(benchmark::State& state) {
  auto& b = bench();
  auto setup = open_db(b.path);
  bench::QuietLog quiet_log;  // one count line per OC and run
  Clock::duration timed{};
  for (auto _ : state) {
    pend_again(*setup, state);
    auto t0 = Clock::now();
    auto ocs = list_oc_registry(b.path);
    for (const OcRegistryEntry& oc : *ocs) sweep_stale_moment_images(b.path, oc.oc_id);
    timed += Clock::now() - t0;
  }
  // Checked once, after the last iteration; the pending rows were put back before each sweep, so a
  // count of 0 shows that the last one reached them all.
  bench::expect(*query_int(*setup, "SELECT COUNT(*) FROM moments WHERE image_status = 'pending'") == 0,
                "the sweep left pending rows");
  report_against_floor(state, ns_per_op(timed, state), g_sweep_floor_ns);
}

}  // namespace

// Order matters: each floor is registered before the benchmark that divides by it, and the sweeps
// come last because they leave a third of the moments "failed", while the listings are meant to
// read the statuses as filled.
void bench::register_benchmarks() {
  add("BM_AllMoments_Floor", BM_AllMoments_Floor);
  add("BM_AllMoments_Command", BM_AllMoments_Command);
  add("BM_ActiveMoments_Floor", BM_ActiveMoments_Floor);
  add("BM_ActiveMoments_Command", BM_ActiveMoments_Command);
  add("BM_StaleSweep_Floor", BM_StaleSweep_Floor);
  add("BM_StaleSweep_Startup", BM_StaleSweep_Startup);
}

}  // namespace mirelo
