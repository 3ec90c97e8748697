// Turning a model reply into chat bubbles: the OC separates its bubbles with
// "|||"; stage directions and copied history stamps are removed, a reply cut
// off at the token limit is taken back to its last whole sentence, and a bubble
// of the form "[图片: ...]" asks for a picture.  Pure text functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirelo {

inline constexpr std::size_t kMaxReplySegments = 4;

// For a short user message: an extra instruction that keeps the answer short,
// and the token budget that goes with it.  None above 50 characters.
struct LightReplyHint {
  std::string_view hint;
  uint32_t max_tokens = 0;
};
std::optional<LightReplyHint> light_reply_hint(std::string_view message);

// A reply that stopped at the token limit goes back to its last sentence end
// when that keeps more than 40% of it; `shortened` then asks for a
// continuation.  Other replies come back whole.
struct SentenceCut {
  std::string kept;
  bool shortened = false;
};
SentenceCut split_sentences(std::string_view reply, bool cut_off);

// At most four bubbles, cleaned, none empty.
std::vector<std::string> split_reply_segments(std::string_view reply);

// One bubble without stage directions ("（以下是…的对话）", "（3小时后）") and
// without history stamps at the start of its lines; possibly empty.
std::string clean_reply_segment(std::string_view segment);

// One line without a leading bracketed stamp of digits, "月", "日", ":" and
// spaces (the form the history lines given to the model start with); none when
// nothing but white space is left.  Other lines come back unchanged.
std::optional<std::string> strip_history_stamp(std::string_view line);

// The picture prompt of a "[图片: ...]" / "[图片：...]" bubble; none for any
// other bubble or an empty prompt.
std::optional<std::string> parse_image_marker(std::string_view segment);

}  // namespace mirelo
