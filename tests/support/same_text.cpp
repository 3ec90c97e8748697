/*
 * Finds the first byte where two texts part and reports it as a character count, a line number and
 * the line around it in each text. The search and the helpers work on byte offsets; only the
 * reported position is counted in characters.
 */
#include "support/same_text.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/text.h"

namespace mirelo::test {

namespace {

// The byte offset where the scalar value containing byte i starts.
size_t char_start(std::string_view s, size_t i) {
  while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::string line_around(std::string_view s, size_t at) {
  // Searching from at - 1 makes a line break at `at` end its own line: for "ab\ncd" and at = 2 the
  // result is "ab".
  size_t begin = s.rfind('\n', at == 0 ? 0 : at - 1);
  begin = begin == std::string_view::npos ? 0 : begin + 1;
  size_t end = s.find('\n', at);
  if (end == std::string_view::npos) end = s.size();
  return std::string(s.substr(begin, end - begin));
}

std::string describe_char(std::string_view s, size_t at) {
  if (at >= s.size()) return "<end of text>";
  std::string_view c = cut_chars(s.substr(at), 1);
  if (c == "\n") return "<line break>";
  return fmt::format("\"{}\"", c);
}

}  // namespace

::testing::AssertionResult same_text(std::string_view actual, std::string_view expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  // The first differing byte can be inside a character: é (C3 A9) and è (C3 A8) part at byte 1,
  // and this steps back to 0. When expected has ended, only actual still has a byte there.
  i = char_start(expected.size() > i ? expected : actual, i);
  return ::testing::AssertionFailure() << fmt::format(
             "texts differ at character {} (line {}): expected {}, got {}\n  expected line: {}\n  actual line:   {}",
             char_count(expected.substr(0, i)), 1 + std::count(expected.begin(), expected.begin() + i, '\n'),
             describe_char(expected, i), describe_char(actual, i), line_around(expected, i),
             line_around(actual, i));
}

}  // namespace mirelo::test
