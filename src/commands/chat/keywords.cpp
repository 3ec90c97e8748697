/*
 * Cuts a message into pieces at white space and punctuation and keeps those long enough to look
 * up.
 */
#include "commands/chat/keywords.h"

#include "base/text.h"

namespace mirelo {

namespace {

bool is_keyword_separator(char32_t c) {
  switch (c) {
    case U',': case U'.': case U'!': case U';': case U'?': case U':': case U'"': case U'\'':
    case U'(': case U')': case U'[': case U']': case U'{': case U'}':
    // 。 ， 、 ！ ？ ： ； （ ） 【 】 and the curly quotes
    case 0x3002: case 0xFF0C: case 0x3001: case 0xFF01: case 0xFF1F: case 0xFF1A: case 0xFF1B:
    case 0xFF08: case 0xFF09: case 0x3010: case 0x3011:
    case 0x2018: case 0x2019: case 0x201C: case 0x201D:
      return true;
    default:
      return is_white_space(c);
  }
}

}  // namespace

std::vector<std::string> split_keywords(std::string_view text) {
  std::vector<std::string> keywords;
  // Length is counted in characters, not bytes, so a two-character CJK word passes. "tea, a cat"
  // gives "tea" and "cat"; "a" is dropped, as an empty piece would be.
  for (std::string_view piece : split_on(text, is_keyword_separator))
    if (char_count(piece) >= 2) keywords.emplace_back(piece);
  return keywords;
}

}  // namespace mirelo
