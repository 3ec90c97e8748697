/*
 * Moves each float's raw bit pattern through shifts, so the stored byte order does not depend on
 * the host's.
 */
#include "embedding/codec.h"

#include <bit>
#include <cstdint>

#include <fmt/core.h>

namespace mirelo {

std::string embedding_to_blob(std::span<const float> values) {
  std::string blob;
  blob.reserve(values.size() * 4);
  for (float v : values) {
    auto bits = std::bit_cast<std::uint32_t>(v);
    // Lowest byte first: 1.0f has the bits 0x3F800000 and becomes 00 00 80 3F.
    for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<char>((bits >> shift) & 0xFF));
  }
  return blob;
}

std::expected<std::vector<float>, std::string> blob_to_embedding(std::string_view blob) {
  if (blob.size() != kEmbeddingBlobBytes)
    return std::unexpected(
        fmt::format("嵌入向量 BLOB 长度不符（期望 {} 字节，实际 {}）", kEmbeddingBlobBytes, blob.size()));
  std::vector<float> values(kEmbeddingDim);
  for (std::size_t i = 0; i < kEmbeddingDim; ++i) {
    std::uint32_t bits = 0;
    // Walks back from the highest byte, so each shift makes room for the next lower one.
    for (int b = 3; b >= 0; --b) bits = (bits << 8) | static_cast<unsigned char>(blob[i * 4 + b]);
    values[i] = std::bit_cast<float>(bits);
  }
  return values;
}

}  // namespace mirelo
