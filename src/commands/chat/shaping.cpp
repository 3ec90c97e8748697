/*
 * Cuts raw model text into bubbles and reads the markers inside them. split_reply_segments drives
 * the main path: it cuts at the separator, trims each piece and hands it to clean_reply_segment,
 * which drops a stage direction whole and passes the lines of other pieces to strip_history_stamp.
 * Sentence cutting, the short-message hint and image markers are separate entry points that this
 * path does not call. The functions share no mutable state; the helpers work on views into the
 * caller's text, and the results own their strings except for the hint.
 */
#include "commands/chat/shaping.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace mirelo {

namespace {

#include "commands/chat/shaping_texts.inc"

// Unicode scalars for ) ] ” … 。 」 』 ！ ） ？ ～, so a closing quote or bracket also ends a sentence.
constexpr std::array<char32_t, 11> kSentenceEnds = {0x29,   0x5D,   0x201D, 0x2026, 0x3002, 0x300D,
                                                    0x300F, 0xFF01, 0xFF09, 0xFF1F, 0xFF5E};

// Decodes the first scalar value of a valid UTF-8 piece.
char32_t first_scalar(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return b;
  // n counts the continuation bytes, and the mask keeps the lead byte's payload bits. For E3 80
  // 82, n is 2: the lead gives 3, then 0xC0, then 0x3002 (。). The piece must not be empty.
  int n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  char32_t c = b & (0x3F >> n);
  for (int i = 1; i <= n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return c;
}

// A run longer than the separator leaves spare pipes on the next piece: "a||||b" splits into "a"
// and "|b".
std::string_view trim_pipes(std::string_view s) {
  while (!s.empty() && s.front() == '|') s.remove_prefix(1);
  while (!s.empty() && s.back() == '|') s.remove_suffix(1);
  return s;
}

// White space, then "|" at both ends, then white space again.
std::string_view trim_piece(std::string_view s) { return trim_ws(trim_pipes(trim_ws(s))); }

bool is_stage_direction(std::string_view t) {
  // This floor is in bytes, while the limit on the second form below is in characters: at most 12,
  // with an ASCII digit, so longer narration in the same frame stays.
  if (t.size() < 12) return false;
  if (t.starts_with(kStageDialogueOpen) && t.ends_with(kStageDialogueClose)) return true;
  return t.starts_with(kStageLaterOpen) && t.ends_with(kStageLaterClose) &&
         std::ranges::any_of(t, [](char c) { return c >= '0' && c <= '9'; }) && char_count(t) < 13;
}

// Digits, spaces, ":", "月" and "日" only, with at least one "月".
bool is_history_stamp(std::string_view inner) {
  // Without the month test, a bracketed time such as "[12:30]" would be taken for a stamp and
  // lost.
  if (inner.find(kStampMonth) == std::string_view::npos) return false;
  while (!inner.empty()) {
    if ((inner[0] >= '0' && inner[0] <= '9') || inner[0] == ' ' || inner[0] == ':') {
      inner.remove_prefix(1);
    } else if (inner.starts_with(kStampMonth)) {
      inner.remove_prefix(kStampMonth.size());
    } else if (inner.starts_with(kStampDay)) {
      inner.remove_prefix(kStampDay.size());
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<LightReplyHint> light_reply_hint(std::string_view message) {
  const size_t n = char_count(message);
  // 14 characters give a budget of 200, 15 to 50 give 400, and 51 give no hint.
  if (n < 15) return LightReplyHint{kHintCasual, 200};
  if (n <= 50) return LightReplyHint{kHintLight, 400};
  return std::nullopt;
}

SentenceCut split_sentences(std::string_view reply, bool cut_off) {
  if (!cut_off) return {std::string(reply), false};
  const std::vector<std::string_view> chars = split_chars(reply);
  if (chars.empty()) return {std::string(reply), false};
  for (size_t i = chars.size(); i-- > 0;) {
    if (std::ranges::find(kSentenceEnds, first_scalar(chars[i])) == kSentenceEnds.end()) continue;
    const double ratio = static_cast<double>(i + 1) / static_cast<double>(chars.size());
    // Ends further left keep even less, so the search stops here. Of 10 characters, an end at the
    // 4th gives 0.4 and is refused; one at the 5th gives 0.5 and is used.
    if (ratio <= 0.4) break;
    // The pointer difference relies on the pieces being views into `reply`.
    const size_t bytes = static_cast<size_t>(chars[i].data() + chars[i].size() - reply.data());
    return {std::string(reply.substr(0, bytes)), true};
  }
  return {std::string(reply), false};
}

std::optional<std::string> strip_history_stamp(std::string_view line) {
  std::string_view rest = trim_ws_start(line);
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    if (close != std::string_view::npos && is_history_stamp(rest.substr(1, close - 1))) {
      // "[3月5日 14:20] 早安" becomes "早安". Only one stamp is taken off.
      std::string_view after = trim_ws_start(rest.substr(close + 1));
      if (trim_ws(after).empty()) return std::nullopt;
      return std::string(after);
    }
  }
  if (trim_ws(line).empty()) return std::nullopt;
  return std::string(line);
}

std::string clean_reply_segment(std::string_view segment) {
  const std::string_view t = trim_ws(segment);
  if (is_stage_direction(t)) return {};
  std::string out;
  size_t start = 0;
  // With `<=` an empty text still gets one pass; blank lines yield nothing and so vanish from the
  // result.
  while (start <= t.size()) {
    size_t end = t.find('\n', start);
    if (end == std::string_view::npos) end = t.size();
    if (auto line = strip_history_stamp(t.substr(start, end - start))) {
      if (!out.empty()) out += '\n';
      out += *line;
    }
    start = end + 1;
  }
  return std::string(trim_ws(out));
}

std::vector<std::string> split_reply_segments(std::string_view reply) {
  std::vector<std::string> kept;
  size_t start = 0;
  while (true) {
    const size_t sep = reply.find(kSegmentSeparator, start);
    const std::string_view piece = reply.substr(start, sep == std::string_view::npos ? sep : sep - start);
    std::string cleaned = clean_reply_segment(trim_piece(piece));
    if (!cleaned.empty()) kept.push_back(std::move(cleaned));
    if (sep == std::string_view::npos) break;
    start = sep + kSegmentSeparator.size();
  }
  // When cleaning leaves nothing, the reply comes back as one bubble with only its ends trimmed; a
  // reply of pipes and spaces alone gives an empty list.
  if (kept.empty()) {
    const std::string_view whole = trim_piece(reply);
    if (!whole.empty()) kept.emplace_back(whole);
    return kept;
  }
  // The surplus joins the last allowed bubble: of six pieces, the 4th, 5th and 6th become one,
  // joined by spaces.
  if (kept.size() > kMaxReplySegments) {
    std::string last = std::move(kept[kMaxReplySegments - 1]);
    for (size_t i = kMaxReplySegments; i < kept.size(); ++i) last += " " + kept[i];
    kept.resize(kMaxReplySegments);
    kept.back() = std::move(last);
  }
  return kept;
}

std::optional<std::string> parse_image_marker(std::string_view segment) {
  std::string_view t = trim_ws(segment);
  if (t.starts_with(kImageMarkerAscii)) {
    t.remove_prefix(kImageMarkerAscii.size());
  } else if (t.starts_with(kImageMarkerFull)) {
    t.remove_prefix(kImageMarkerFull.size());
  } else {
    return std::nullopt;
  }
  // The bracket must end the bubble; text after it makes the bubble ordinary text.
  if (!t.ends_with(']')) return std::nullopt;
  const std::string_view prompt = trim_ws(t.substr(0, t.size() - 1));
  if (prompt.empty()) return std::nullopt;
  return std::string(prompt);
}

}  // namespace mirelo
