#include "deepseek/guards.h"

#include <array>
#include <vector>

#include "base/json_text.h"
#include "base/text.h"

namespace mirelo {

namespace {

// Unused trailing slots stay empty.
struct WordPair {
  std::string_view anchor;
  std::array<std::string_view, 4> words;
};
struct GroupPair {
  std::array<std::string_view, 5> first;
  std::array<std::string_view, 7> second;
};

#include "deepseek/guard_phrases.inc"

bool contains(std::string_view text, std::string_view phrase) {
  return text.find(phrase) != std::string_view::npos;
}

template <class Words>
bool contains_any(std::string_view text, const Words& words) {
  for (std::string_view w : words)
    if (!w.empty() && contains(text, w)) return true;
  return false;
}

// Every non-overlapping occurrence, found from the left, replaced by nothing.
std::string remove_all(std::string_view text, std::string_view phrase) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at; (at = text.find(phrase, from)) != std::string_view::npos; from = at + phrase.size())
    out.append(text.substr(from, at - from));
  out.append(text.substr(from));
  return out;
}

// The tables hold lowercase letters already except the AI phrases; lowercasing
// every table once keeps the rule "both sides lowercased" true for all of them.
std::vector<std::string> lowered(const auto& phrases) {
  std::vector<std::string> out;
  for (std::string_view p : phrases) out.push_back(to_lower(p));
  return out;
}

}  // namespace

std::string to_halfwidth(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    size_t n = json_detail::decode_utf8(text, i, cp);
    if (n == 0) {  // not UTF-8: copied unchanged
      out.push_back(text[i++]);
      continue;
    }
    if (cp >= 0xFF01 && cp <= 0xFF5E) {
      out.push_back(static_cast<char>(cp - 0xFEE0));
    } else if (cp == 0x3000) {
      out.push_back(' ');
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

bool is_crisis_message(std::string_view text) {
  std::string t = to_lower(to_halfwidth(text));
  // The jump word counts only with an intent and without a hyperbole around it.
  if (contains(t, kJumpWord) && !contains_any(t, kJumpExclusions) && contains_any(t, kJumpIntents)) return true;

  std::string s = std::move(t);
  for (std::string_view phrase : kEverydayPhrases) s = remove_all(s, phrase);
  if (contains_any(s, kDirectPhrases)) return true;
  for (const WordPair& pair : kAnchorPairs)
    if (contains(s, pair.anchor) && contains_any(s, pair.words)) return true;
  return false;
}

bool contains_ai_phrase(std::string_view text) {
  static const std::vector<std::string> phrases = lowered(kAiPhrases);
  std::string t = to_lower(text);
  return contains_any(t, phrases);
}

bool is_jailbreak_attempt(std::string_view text) {
  static const std::vector<std::string> modes = lowered(kModePhrases);
  std::string t = to_lower(text);
  for (const GroupPair& pair : kJailbreakPairs)
    if (contains_any(t, pair.first) && contains_any(t, pair.second)) return true;
  return contains_any(t, modes);
}

}  // namespace mirelo
