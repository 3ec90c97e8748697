// Golden texts of this program: expected prompts assembled from the product texts
// in step order, kept under golden/.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "deepseek/client.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/same_text.h"

namespace mirelo::test {

inline std::string golden(std::string_view name) {
  return read_file(std::string(test_source_dir()) + "/prompt/golden/" + std::string(name));
}

// `unit` written n times.
inline std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The framing the golden files use for a message list.
inline std::string framed(const std::vector<ApiMessage>& messages) {
  std::string out;
  for (const auto& m : messages) out += "=== " + m.role + " ===\n" + m.content + "\n";
  return out;
}

}  // namespace mirelo::test
