// The update download and the diagnostic export, each beside its floor from the
// same run:
//   - install_update of a 64 MiB package from a loopback server, with its
//     progress events and the "ED" signature check (BLAKE2b-512, Ed25519),
//     against a bare HttpClient GET of the same package plus its BLAKE2b-512;
//   - export_diagnostic_in on a database with 100 000 chat rows and 1 000
//     settings, against the bare reads of the same rows on one held
//     connection (the schema query, the settings rows, the six counts).
// Each non-floor benchmark reports floor_ns and x_floor.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "app/context.h"
#include "app/network.h"
#include "bench_util.h"
#include "commands/updater/updater.h"
#include "db/connection.h"
#include "db/meta.h"
#include "db/pool.h"
#include "db/schema.h"
#include "diagnostic/export.h"
#include "migrations/runner.h"
#include "floor.h"
#include "platform/headless_shell.h"
#include "platform/http_client.h"
#include "support/update_signing.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::ns_per_op;
using bench::report_against_floor;

// Times two back-end jobs against the least work each could take. Fixtures are built once, on
// first use and before a clock starts: a loopback HTTP server with a signed package, and a data
// folder with a filled database. Each floor benchmark leaves its nanoseconds per operation in a
// shared atomic, and the benchmark it belongs to reads that value when it reports. A floor
// therefore has to run before its partner, which the registration order at the end provides.
constexpr std::size_t kPackageBytes = std::size_t{64} << 20;

// The update service: a manifest offering 0.3.0 and the signed package.
struct UpdateService {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string package;
  test::UpdateSigner signer;

  // The generator's fixed seed gives the same bytes in every run. They are written eight at a
  // time, which fits exactly because 64 MiB is a multiple of 8; another size would let the last
  // memcpy run past the end.
  UpdateService() : package(kPackageBytes, '\0') {
    std::mt19937_64 gen(7);
    for (std::size_t i = 0; i < package.size(); i += 8) {
      std::uint64_t v = gen();
      std::memcpy(package.data() + i, &v, 8);
    }
    // Binding comes first because the manifest holds the package URL, which needs the port the
    // system picked.
    port = server.bind_to_any_port("127.0.0.1");
    // Doubled braces are fmt's escape for the literal braces of the JSON. The signature covers the
    // finished package, so the bytes must not change after this.
    std::string manifest = fmt::format(R"({{"version":"0.3.0","notes":null,"url":"{}","signature":"{}"}})",
                                       package_url(), signer.sign(package, "ED"));
    // The manifest is a local, so the handler keeps its own copy. The path has to equal what the
    // updater makes of the endpoint template in BM_InstallUpdate_64MiB.
    server.Get("/updater/linux-x86_64/0.2.2", [manifest](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest, "application/json");
    });
    server.Get("/pkg.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package, "application/octet-stream");
    });
    // Listening starts last, once both routes are registered and the package is complete.
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~UpdateService() {
    // Stopping makes listen_after_bind return; without it the join would wait forever, and
    // destroying a thread not yet joined ends the program.
    server.stop();
    thread.join();
  }
  std::string base() const { return fmt::format("http://127.0.0.1:{}", port); }
  std::string package_url() const { return base() + "/pkg.bin"; }
};

UpdateService& service() {
  static UpdateService s;
  return s;
}

std::atomic<double> g_download_floor_ns{0};
std::atomic<double> g_export_floor_ns{0};

void BM_Floor_GetAndBlake2b(benchmark::State& state) {
  auto& s = service();
  auto start = Clock::now();
  for (auto _ : state) {
    // A new client for each pass keeps connection setup inside the floor.
    auto client = HttpClient::create();
    HttpRequest request;
    request.url = s.package_url();
    request.timeout = std::chrono::minutes(5);
    auto r = std::move(*client).send(request);
    bench::expect(r && r->body && r->body->size() == kPackageBytes, "download failed");
    benchmark::DoNotOptimize(test::UpdateSigner::blake2b512(*r->body));
  }
  g_download_floor_ns = ns_per_op(Clock::now() - start, state);
}

void BM_InstallUpdate_64MiB(benchmark::State& state) {
  auto& s = service();
  Runtime runtime;
  HeadlessShell shell;
  AppContext ctx(shell, runtime);
  // This string does not go through fmt::format, so its double braces reach the updater as
  // placeholders.
  ctx.updater = {s.base() + "/updater/{{target}}-{{arch}}/{{current_version}}", s.signer.public_key_file()};
  network_enabled.store(true);
  auto start = Clock::now();
  for (auto _ : state) {
    auto r = install_update(ctx);
    // A checked package ends at the install step, which this platform refuses.
    bench::expect(!r && r.error().find("0.3.0") != std::string::npos, "install_update did not verify");
    state.PauseTiming();
    shell.events().clear();
    state.ResumeTiming();
  }
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_download_floor_ns);
}

// A data folder whose database has 100 000 chat rows and 1 000 settings.
const fs::path& export_dir() {
  static const fs::path dir = [] {
    fs::path d = bench::bench_dir() / "data";
    fs::create_directories(d);
    ::setenv("XDG_CONFIG_HOME", (bench::bench_dir() / "config").c_str(), 1);
    fs::path db = d / "mirelo.db";
    bench::check(init_schema(db), "init_schema");
    auto migrated = run_migrations(db);
    if (!migrated) throw std::runtime_error(migrated.error());
    auto conn = open_db(db);
    if (!conn) throw std::runtime_error(conn.error());
    // One transaction holds all 101 000 inserts; otherwise SQLite would commit each row by itself,
    // and the setup would be far slower.
    bench::check(conn->exec("BEGIN"), "begin");
    auto chat = conn->prepare("INSERT INTO chat_history (user_id, role, content) VALUES ('default', ?1, ?2)");
    for (int i = 0; i < 100'000; ++i) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      chat->reset();
      bench::check(chat->bind_all(i % 2 ? "assistant" : "user", fmt::format("message number {} of the bench", i)),
                   "bind");
      bench::check(chat->run(), "chat row");
    }
    auto meta = conn->prepare("INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, ?2)");
    for (int i = 0; i < 1'000; ++i) {
      meta->reset();
      // Every tenth key is a proxy_url: 10 gives "oc-10:proxy_url", 11 gives "oc-1:setting_11".
      // The number i appears in each key, so no row replaces another of this loop.
      std::string key = i % 10 == 0 ? fmt::format("oc-{}:proxy_url", i) : fmt::format("oc-{}:setting_{}", i / 10, i);
      bench::check(meta->bind_all(key, fmt::format("socks5://127.0.0.1:{}", 1000 + i)), "bind");
      bench::check(meta->run(), "meta row");
    }
    bench::check(conn->exec("COMMIT"), "commit");
    return d;
  }();
  return dir;
}

void BM_Floor_BareReads(benchmark::State& state) {
  // Calling export_dir here, ahead of the clock, keeps the filling of the database out of the
  // figure.
  const fs::path db = export_dir() / "mirelo.db";
  auto conn = open_db(db);
  bench::check(conn, "open");
  auto read_all = [&](const char* sql) {
    auto stmt = conn->prepare(sql);
    if (!stmt) return;  // a missing table counts -1 in the export too
    while (*stmt->step())
      for (int c = 0; c < stmt->column_count(); ++c) benchmark::DoNotOptimize(stmt->column_text(c));
  };
  auto start = Clock::now();
  for (auto _ : state) {
    read_all("SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' "
             "ORDER BY type, name");
    read_all("SELECT key, value FROM app_meta ORDER BY key");
    // The formatted string is a temporary that lives until read_all returns, so the pointer stays
    // valid for the whole read.
    for (const char* t : {"chat_history", "long_term_memory", "quip_pool", "npc_profiles", "offline_events", "moments"})
      read_all(fmt::format("SELECT COUNT(*) FROM {}", t).c_str());
  }
  g_export_floor_ns = ns_per_op(Clock::now() - start, state);
}

void BM_ExportDiagnostic(benchmark::State& state) {
  const fs::path& dir = export_dir();
  auto start = Clock::now();
  for (auto _ : state) {
    auto r = export_diagnostic_in(dir);
    bench::check(r, "export_diagnostic_in");
  }
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_export_floor_ns);
}

}  // namespace

void bench::register_benchmarks() {
  // Google Benchmark runs these in registration order by default, so each floor stays ahead of the
  // benchmark that divides by it.
  add("BM_Floor_GetAndBlake2b", BM_Floor_GetAndBlake2b)->Unit(benchmark::kMillisecond)->MinTime(3);
  add("BM_InstallUpdate_64MiB", BM_InstallUpdate_64MiB)->Unit(benchmark::kMillisecond)->MinTime(3);
  add("BM_Floor_BareReads", BM_Floor_BareReads)->Unit(benchmark::kMillisecond);
  add("BM_ExportDiagnostic", BM_ExportDiagnostic)->Unit(benchmark::kMillisecond);
}

}  // namespace mirelo
