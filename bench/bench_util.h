// Pieces every benchmark program shares.
#pragma once

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <atomic>
#include <exception>
#include <expected>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "base/log.h"

namespace mirelo::bench {

// A benchmark's own checks throw; the benchmark registered with add() then
// stops where it is and reports `what` as its error.
[[noreturn]] inline void fail(std::string_view what) { throw std::runtime_error(std::string(what)); }

inline void expect(bool ok, std::string_view what) {
  if (!ok) fail(what);
}

template <class T>
void check(const std::expected<T, std::string>& r, std::string_view what) {
  if (!r) fail(fmt::format("{}: {}", what, r.error()));
}

// Set when a benchmark failed; the program's exit status (main.cpp).
inline std::atomic<bool> any_failed{false};

// Registers `fn(state)` under `name`.  A check failing anywhere in it leaves the
// benchmark at once, also from inside its loop: carrying on after SkipWithError
// would reach the next iteration's PauseTiming, which aborts the whole program.
// The other benchmarks of the program still run.
template <class Fn>
benchmark::internal::Benchmark* add(const char* name, Fn fn) {
  return benchmark::RegisterBenchmark(name, [fn](benchmark::State& state) {
    try {
      fn(state);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      any_failed = true;
    }
  });
}

// Each benchmark program defines it, registering its benchmarks with add().
void register_benchmarks();

// Drops the log's lines while it lives (a benchmark's own noise), and puts the
// log back when the benchmark ends, also when a failed check leaves it early.
struct QuietLog {
  QuietLog() { set_log_sink([](void*, bool, std::string_view) {}, nullptr); }
  ~QuietLog() { set_log_sink(nullptr, nullptr); }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;
};

// One folder for the whole run, removed at exit.  The folder's owner is a
// static object so its destructor, not an atexit hook registered while the
// path was still being built, does the removal: such a hook runs after the
// path is destroyed and removed nothing.
struct BenchDir {
  std::filesystem::path path;
  explicit BenchDir(const std::string& base = "/tmp") {
    std::string pattern = base + "/mirelo-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp in " + base);
    path = pattern;
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline const std::filesystem::path& bench_dir() {
  static const BenchDir dir;
  return dir.path;
}

}  // namespace mirelo::bench
