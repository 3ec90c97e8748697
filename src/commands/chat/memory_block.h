// The memory block of the chat prompt: what the OC remembers about the user,
// one line per recalled memory with its age.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/time.h"
#include "db/memory.h"

namespace mirelo {

inline constexpr std::size_t kMemoryBlockLines = 5;
inline constexpr std::size_t kMemoryLineChars = 60;

// The header line and the first five memories, in the given order.
std::string memory_prompt_block(const std::filesystem::path& db, const std::vector<MemoryItem>& memories);

// "- （{age}）{text}", or "- {text}" without an age phrase; the text cut to 60
// characters (then "…"), prefixed with its group and speaker when it was
// heard in a group chat (the group's id stands in for a group that is gone).
std::string format_memory_line(const std::filesystem::path& db, const MemoryItem& memory, TimePoint now_utc);

}  // namespace mirelo
