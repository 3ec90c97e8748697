// Fixtures for the ZIP tests on top of the shared archive fixtures: contents
// that do or do not compress.
#pragma once

#include <cstddef>
#include <random>
#include <string>

#include "support/temp_dir.h"
#include "support/zip_fixtures.h"

namespace mirelo::test {

// Bytes that do not compress, from a fixed seed.
inline std::string random_bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// Text that compresses well but is not one repeated byte.
inline std::string sample_text(std::size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + " 的内容 lorem ipsum\n";
  s.resize(n);
  return s;
}

}  // namespace mirelo::test
