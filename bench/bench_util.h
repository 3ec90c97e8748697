// Pieces every benchmark program shares.
#pragma once

#include <fmt/core.h>
#include <stdlib.h>

#include <expected>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace mirelo::bench {

inline void check(const std::expected<void, std::string>& r, const char* what) {
  if (!r) throw std::runtime_error(fmt::format("{}: {}", what, r.error()));
}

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
