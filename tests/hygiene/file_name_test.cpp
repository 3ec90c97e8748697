/*
 * Checks sanitize_file_name against a table of names and limits, then with one long Chinese name.
 * Control characters, the eight characters in the table and malformed UTF-8 are dropped, and the
 * limit then counts the code points that remain. So "//a/b/c" with limit 2 gives "ab", not an
 * empty name.
 */
#include "app/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace mirelo {
namespace {

std::string repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// `limit` is in code points, not bytes; `what` labels the row in a failure message.
struct Case {
  const char* what;
  std::string input;
  size_t limit;
  std::string expected;
};

TEST(SanitizeFileName, Table) {
  using namespace std::string_literals;
  // Some literals are split because a hex escape takes every hex digit after it: "\x1f" followed
  // directly by c would read as one escape. The s suffix keeps the text after an embedded NUL.
  const Case cases[] = {
      {"plain name", "My World", 50, "My World"},
      {"empty", "", 50, ""},
      {"only slashes", "///", 50, ""},
      {"the eight characters", "<>:\\/|?*", 50, ""},
      {"eight characters inside", "a<b>c:d\\e/f|g?h*i", 50, "abcdefghi"},
      {"tab and line feed", "first\tsecond\nthird\r", 50, "firstsecondthird"},
      {"NUL and U+001F",
       "a\0b\x1f"s
       "c",
       50, "abc"},
      {"DEL and U+0080..U+009F",
       "a\x7f"
       "b\u0080c\u0085d\u009f",
       50, "abcd"},
      {"U+00A0 is not a control character", "a\u00a0b", 50, "a\u00a0b"},
      {"double quote, dots and punctuation", "\"Hi\" v1.2 (draft) #3 & co.", 50,
       "\"Hi\" v1.2 (draft) #3 & co."},
      {"spaces are not trimmed", "  name  ", 50, "  name  "},
      {"spaces only", "   ", 50, "   "},
      {"CJK", "星之海·世界", 50, "星之海·世界"},
      {"emoji", "🌙 night 🌟", 50, "🌙 night 🌟"},
      {"limit counts characters, not bytes", "星之海世界", 3, "星之海"},
      {"emoji counts once", "🌙🌟x", 2, "🌙🌟"},
      {"combining mark counts on its own", "e\u0301x", 1, "e"},
      {"dropped characters do not count", "//a/b/c", 2, "ab"},
      {"limit before trim keeps spaces", "  ab", 3, "  a"},
      {"limit zero", "abc", 0, ""},
      {"limit larger than name", "ab", 1000, "ab"},
      {"stray continuation and invalid bytes dropped",
       "a\xff"
       "b\x80"
       "c\xfe",
       50, "abc"},
      {"overlong encoding dropped",
       "a\xc0\xaf"
       "b",
       50, "ab"},
      {"encoded surrogate dropped",
       "a\xed\xa0\x80"
       "b",
       50, "ab"},
      {"truncated sequence at end dropped", "ab\xe6\x98", 50, "ab"},
      {"truncated sequence before ASCII keeps ASCII", "\xe6\x98/x", 50, "x"},
      {"invalid bytes do not count",
       "\xff\xfe"
       "ab",
       1, "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_file_name(c.input, c.limit), c.expected) << c.what;
  }
}

// The three export callers cut a long Chinese name at their own limits.
TEST(SanitizeFileName, LongChineseNameCutAtCallerLimits) {
  // 70 characters exceed both limits, and at three bytes each, a cut at 50 bytes would leave far
  // fewer than 50 characters.
  const std::string name = repeat("龙", 70);
  EXPECT_EQ(sanitize_file_name(name, 50), repeat("龙", 50));
  EXPECT_EQ(sanitize_file_name(name, 60), repeat("龙", 60));
}

}  // namespace
}  // namespace mirelo
