// Texts → vectors through the cloud service's /embed, with the stored login and
// only while the user's switch `memory_embedding_enabled` is on.  1 to 16 texts
// per request, 1024 values per vector, all or nothing.  Failures are texts for
// the caller to log; nothing is retried or logged here.
//
// embed_texts blocks for up to its time-out; callers run it on a worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

inline constexpr std::chrono::milliseconds kEmbedTimeout{20'000};
inline constexpr std::size_t kMaxEmbedBatch = 16;

using Embedding = std::vector<float>;

// False only when `memory_embedding_enabled` is exactly "false".
bool is_memory_embedding_enabled(const std::filesystem::path& db);

// The body of a successful /embed answer: exactly `count` vectors of
// kEmbeddingDim values, else the failure's text.
std::expected<std::vector<Embedding>, std::string> read_embed_reply(std::string_view body, std::size_t count);

// One vector per text, in order.  No texts: an empty list at once, with no check
// at all.
std::expected<std::vector<Embedding>, std::string> embed_texts(const std::filesystem::path& db,
                                                               const std::vector<std::string>& texts,
                                                               std::chrono::milliseconds timeout = kEmbedTimeout);

}  // namespace mirelo
