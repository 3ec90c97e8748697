/*
 * Pins the stored form of a vector: four little-endian bytes per float, restored bit for bit, with
 * any other length than a full vector's refused.
 */
#include "embedding/codec.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace mirelo {
namespace {

TEST(EmbeddingCodec, LittleEndianBinary32InOrder) {
  // 1.0f is 0x3F800000 and -2.5f is 0xC0200000; the lowest byte comes first. The explicit length
  // 12 is needed because the literal contains zero bytes.
  const float values[] = {1.0f, -2.5f, 0.0f};
  EXPECT_EQ(embedding_to_blob(values), std::string("\x00\x00\x80\x3F"
                                                   "\x00\x00\x20\xC0"
                                                   "\x00\x00\x00\x00",
                                                   12));
  EXPECT_EQ(embedding_to_blob({}), "");
}

TEST(EmbeddingCodec, RoundTripIsBitForBit) {
  std::vector<float> values(kEmbeddingDim);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * -0.001f + 0.5f;
  values[0] = std::numeric_limits<float>::infinity();
  values[1] = -std::numeric_limits<float>::infinity();
  values[2] = std::bit_cast<float>(std::uint32_t{0x7FC12345});  // a NaN with a payload
  values[3] = -0.0f;
  values[4] = std::numeric_limits<float>::denorm_min();
  std::string blob = embedding_to_blob(values);
  ASSERT_EQ(blob.size(), 4096u);
  auto back = blob_to_embedding(blob);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), kEmbeddingDim);
  // Bits are compared because NaN never equals itself and -0.0f equals 0.0f.
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>((*back)[i]), std::bit_cast<std::uint32_t>(values[i])) << i;
}

TEST(EmbeddingCodec, OnlyExactly4096BytesDecode) {
  // 4092 and 4100 are whole floats, one too few and one too many; 4095 and 4097 split a float.
  for (std::size_t size : {0u, 4u, 4092u, 4095u, 4097u, 4100u, 8192u}) {
    auto r = blob_to_embedding(std::string(size, '\0'));
    ASSERT_FALSE(r) << size;
    EXPECT_EQ(r.error(), fmt::format("嵌入向量 BLOB 长度不符（期望 4096 字节，实际 {}）", size));
  }
}

}  // namespace
}  // namespace mirelo
