// Feeds /embed answer bodies to the reply reader and vectors through the stored
// vector codec.  An accepted body holds exactly the count asked for, each of
// 1024 values, which agree with the body read as a plain JSON value; every
// accepted vector, and every 4096 bytes, round-trips bit for bit through the
// codec; a blob of any other length is refused.
//
// Input: byte 0 gives the count asked for (0-16), the rest is the body.  The
// rest is also read as blob bytes.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "base/json_record.h"
#include "embedding/client.h"
#include "embedding/codec.h"
#include "fuzz_check.h"

namespace {

using namespace mirelo;
using fuzz::check;

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

void check_codec(const std::vector<float>& values) {
  std::string blob = embedding_to_blob(values);
  check(blob.size() == values.size() * 4);
  auto back = blob_to_embedding(blob);
  check(back.has_value() == (values.size() == kEmbeddingDim));
  if (back) check(same_bits(*back, values));
}

void check_blob(std::string_view bytes) {
  auto values = blob_to_embedding(bytes);
  check(values.has_value() == (bytes.size() == kEmbeddingBlobBytes));
  if (values) check(embedding_to_blob(*values) == bytes);
}

void check_reply(std::string_view body, std::size_t count) {
  auto vectors = read_embed_reply(body, count);
  if (!vectors) {
    check(!vectors.error().empty());
    return;
  }
  check(vectors->size() == count);
  // The value route reads the same vectors, bit for bit.
  auto value = parse_json(body);
  check(value.has_value());
  for (const std::vector<float>& v : *vectors) {
    check(v.size() == kEmbeddingDim);
    check_codec(v);
  }
  if (fuzz::has_repeated_key(body)) return;  // the value route sees the last of a repeated key only
  const Json& list = value->is_object() ? (*value)["embeddings"] : (*value)[0];
  auto from_value = decode_json<std::vector<std::vector<float>>>(list);
  check(from_value.has_value() && from_value->size() == count);
  for (std::size_t i = 0; i < count; ++i) check(same_bits((*vectors)[i], (*from_value)[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = data[0] % (kMaxEmbedBatch + 1);
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_reply(rest, count);
  check_blob(rest);
  // Whatever the bytes, as values (a multiple of four of them).
  std::vector<float> values(rest.size() / 4);
  if (!values.empty()) std::memcpy(values.data(), rest.data(), values.size() * 4);
  check_codec(values);
  return 0;
}
