/*
 * Reads the stored relationship JSON into a value, folds one update into a copy of it and renders
 * a state as prompt text. The update step calls the JSON writer on its own result, so the size
 * limit is measured on the same text that the writer gives for storing. The input state and the
 * update stay unchanged; the caller gets a new value.
 */
#include "relationship.h"

#include <algorithm>

#include "base/json_write.h"
#include "base/text.h"

namespace mirelo {

RelationshipState parse_relationship_state(std::string_view stored) {
  std::string_view text = trim_ws(stored);
  if (text.empty()) return {};
  auto state = read_json<RelationshipState>(text);
  if (!state) return {};
  return std::move(*state);
}

std::string write_relationship_state_json(const RelationshipState& state) {
  return write_json(to_json(state));
}

namespace {

// Trim, then keep the first n characters; a blank result means "no change".
std::optional<std::string> trimmed_cut(const std::optional<std::string>& value, size_t n) {
  if (!value) return std::nullopt;
  // Trimming comes first, so leading blanks do not use up any of the n characters.
  std::string_view cut = cut_chars(trim_ws(*value), n);
  if (cut.empty()) return std::nullopt;
  return std::string(cut);
}

}  // namespace

RelationshipState apply_relationship_update(const RelationshipState& state,
                                            const RelationshipUpdate& update) {
  RelationshipState next = state;

  int64_t delta = std::clamp<int64_t>(update.familiarity_delta, 0, 3);
  // Clamping the stored value first gives the same result without overflowing
  // on an extreme stored number.
  int64_t base = std::clamp<int64_t>(next.familiarity, -3, 100);
  // 99 + 3 is cut to 100. A stored -50 becomes -3 first, and -3 + 3 gives 0, the same as clamping
  // -50 + 3.
  next.familiarity = std::clamp<int64_t>(base + delta, 0, 100);

  if (auto tone = trimmed_cut(update.tone, 30)) next.tone = std::move(*tone);

  // A joke is compared after trimming and by exact text. A repeat is not added and keeps its old
  // place, so telling it again does not save it from being dropped as the oldest.
  if (update.new_joke) {
    std::string joke(trim_ws(*update.new_joke));
    if (!joke.empty() &&
        std::find(next.shared_jokes.begin(), next.shared_jokes.end(), joke) == next.shared_jokes.end()) {
      next.shared_jokes.push_back(std::move(joke));
      while (next.shared_jokes.size() > kMaxSharedJokes) next.shared_jokes.erase(next.shared_jokes.begin());
    }
  }

  if (auto address = trimmed_cut(update.address_change, 10)) next.address_style = std::move(*address);

  // The stored text goes into every prompt: the oldest jokes give way first.
  while (char_count(write_relationship_state_json(next)) > kMaxRelationshipJsonChars &&
         !next.shared_jokes.empty())
    next.shared_jokes.erase(next.shared_jokes.begin());
  return next;
}

std::string_view relationship_stage_text(int64_t familiarity) {
  if (familiarity <= 20) return "你们刚认识不久，还在互相摸索";
  if (familiarity <= 50) return "你们渐渐熟起来了，说话比刚认识时随意";
  if (familiarity <= 80) return "你们已经很熟了，说话不用客气，能开彼此的玩笑";
  return "你们非常亲近，很多话不用说完对方就懂";
}

std::optional<std::string> relationship_prompt_block(const RelationshipState& state) {
  // Familiarity 1 alone is enough to get a block, which then holds just the heading and the stage
  // sentence.
  if (state.familiarity == 0 && state.tone.empty() && state.shared_jokes.empty() &&
      state.address_style.empty())
    return std::nullopt;

  std::string block = "【你们的关系】";
  block += relationship_stage_text(state.familiarity);
  block += "。";
  if (!state.tone.empty()) block += "最近的氛围：" + state.tone + "。";
  if (!state.shared_jokes.empty()) {
    block += "你们之间的梗：";
    for (size_t i = 0; i < state.shared_jokes.size(); ++i) {
      if (i > 0) block += "、";
      block += state.shared_jokes[i];
    }
    block += "。";
  }
  if (!state.address_style.empty()) block += "你现在叫他" + state.address_style + "。";
  return block;
}

}  // namespace mirelo
