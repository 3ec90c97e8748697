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

// One folder for the whole run, removed at exit.
inline const std::filesystem::path& bench_dir() {
  static const std::filesystem::path dir = [] {
    char pattern[] = "/tmp/mirelo-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(bench_dir(), ec);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

}  // namespace mirelo::bench
