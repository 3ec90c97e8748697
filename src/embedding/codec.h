// Embedding vectors and their stored form: 1024 IEEE-754 binary32 values,
// little-endian, 4096 bytes with nothing around them.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

inline constexpr std::size_t kEmbeddingDim = 1024;
inline constexpr std::size_t kEmbeddingBlobBytes = kEmbeddingDim * 4;

// Four little-endian bytes per value, in order; any length, never fails.
std::string embedding_to_blob(std::span<const float> values);

// Exactly 4096 bytes → 1024 values, bit for bit (NaN and infinities included).
std::expected<std::vector<float>, std::string> blob_to_embedding(std::string_view blob);

}  // namespace mirelo
