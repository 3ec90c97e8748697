/*
 * Renders recalled memories as lines of prompt text. Each line is cut first, then wrapped with its
 * group and speaker, then given its age, so the length limit covers the memory's own words and not
 * what is added around them.
 */
#include "commands/chat/memory_block.h"

#include <fmt/core.h>

#include "base/text.h"
#include "db/groups.h"
#include "deepseek/prompt/time_phrases.h"

namespace mirelo {

namespace {

#include "commands/chat/reply_texts.inc"

}  // namespace

std::string format_memory_line(const std::filesystem::path& db, const MemoryItem& memory, TimePoint now_utc) {
  std::string text(cut_chars(memory.memory_content, kMemoryLineChars));
  // A memory of exactly 60 characters stays as it is; one of 61 keeps 60 and gains the ellipsis.
  if (char_count(memory.memory_content) > kMemoryLineChars) text += kEllipsis;
  if (memory.source_group_id && memory.source_speaker && !memory.source_group_id->empty() &&
      !memory.source_speaker->empty()) {
    // A group that is gone (or unreadable) is named by its id.
    auto group = load_group(db, *memory.source_group_id);
    const std::string& name = group && *group ? (*group)->name : *memory.source_group_id;
    text = fmt::format(fmt::runtime(kMemoryGroupLine), name, *memory.source_speaker, text);
  }
  const std::string phrase = relative_time_phrase(memory.created_at, now_utc);
  if (phrase.empty()) return fmt::format(fmt::runtime(kMemoryLine), text);
  return fmt::format(fmt::runtime(kMemoryLineWithPhrase), phrase, text);
}

std::string memory_prompt_block(const std::filesystem::path& db, const std::vector<MemoryItem>& memories) {
  // Read once, so that the ages of all lines are measured from the same moment.
  const TimePoint now_utc = now();
  std::string block(kMemoryBlockHeader);
  block += '\n';
  for (size_t i = 0; i < memories.size() && i < kMemoryBlockLines; ++i) {
    if (i > 0) block += '\n';
    block += format_memory_line(db, memories[i], now_utc);
  }
  return block;
}

}  // namespace mirelo
