// Golden texts of this program: expected prompts assembled from the product texts
// in step order, kept under golden/.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "deepseek/client.h"
#include "support/files.h"
#include "support/same_text.h"

namespace mirelo::test {

inline std::string golden(std::string_view name) {
  return read_file(std::string(MIRELO_TEST_SOURCE_DIR) + "/golden/" + std::string(name));
}

// The framing the golden files use for a message list.
inline std::string framed(const std::vector<ApiMessage>& messages) {
  std::string out;
  for (const auto& m : messages) out += "=== " + m.role + " ===\n" + m.content + "\n";
  return out;
}

}  // namespace mirelo::test
