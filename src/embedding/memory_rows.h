// The two memory-table operations the embedding jobs need: which memories of an
// OC still lack a vector, and storing a vector.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

struct MemoryText {
  std::int64_t id = 0;
  std::string content;  // `memory_content`
};

// The OC's memories whose `embedding` IS NULL, oldest id first, at most `limit`.
std::expected<std::vector<MemoryText>, std::string> list_unembedded_memories(const std::filesystem::path& db,
                                                                             std::string_view oc_id,
                                                                             std::int64_t limit);

// Stores the BLOB; an id that no longer exists changes nothing and is no error.
// The recall cache follows the change.
std::expected<void, std::string> set_memory_embedding(const std::filesystem::path& db, std::int64_t memory_id,
                                                      std::string_view blob);

}  // namespace mirelo
