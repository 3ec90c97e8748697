// Answers of a fake embedding service.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <fmt/core.h>

namespace mirelo::test {

// A vector whose values tell the text index and the component apart.
inline float embed_value(std::size_t text, std::size_t component) {
  return static_cast<float>(text) + static_cast<float>(component) / 1024.0f;
}

// {"embeddings":[...]} with one vector per entry of `dims`, text i holding
// embed_value(i, k) at component k.
inline std::string embed_body_dims(const std::vector<std::size_t>& dims) {
  std::string body = R"({"embeddings":[)";
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (i > 0) body += ',';
    body += '[';
    for (std::size_t k = 0; k < dims[i]; ++k) {
      if (k > 0) body += ',';
      body += fmt::format("{}", embed_value(i, k));
    }
    body += ']';
  }
  body += "]}";
  return body;
}

inline std::string embed_body(std::size_t count, std::size_t dim = 1024) {
  return embed_body_dims(std::vector<std::size_t>(count, dim));
}

}  // namespace mirelo::test
