/*
 * Pins down the UTF-8 text helpers: validation, trimming, counting, cutting, slicing and
 * lower-casing. They work in Unicode scalar values, not bytes or visible characters, and apart
 * from the validator they accept ill-formed input and keep its bytes. Trimming, cutting and
 * slicing give back pieces of the input, and the last two must split text into the same units that
 * char_count counts. Most tests are tables whose rows sit on either side of a boundary.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirelo {
namespace {

using namespace std::string_literals;

// why is printed when a row fails, since ill-formed bytes would be hard to recognise in the
// output.
struct ValidCase {
  std::string text;
  bool valid;
  const char* why;
};

TEST(Text, IsValidUtf8) {
  // The s suffix on the NUL row keeps all three bytes; without it the string would end after the
  // a. The ill-formed rows include sequences whose bytes have the right lead and continuation
  // pattern but encode a surrogate, a value that is too large or one that fits in fewer bytes, so
  // checking the pattern alone is not enough.
  const std::vector<ValidCase> cases = {
      {"", true, "empty"},
      {"plain ascii", true, "ascii"},
      {"a\0b"s, true, "NUL is a scalar value"},
      {"你好，世界", true, "CJK"},
      {"😀👍🏽", true, "four-byte emoji"},
      {"\xC2\x80", true, "U+0080, smallest two-byte"},
      {"\xE0\xA0\x80", true, "U+0800, smallest three-byte"},
      {"\xED\x9F\xBF", true, "U+D7FF, just below the surrogates"},
      {"\xEE\x80\x80", true, "U+E000, just above the surrogates"},
      {"\xEF\xBF\xBE", true, "U+FFFE, a noncharacter is still a scalar value"},
      {"\xF0\x90\x80\x80", true, "U+10000, smallest four-byte"},
      {"\xF4\x8F\xBF\xBF", true, "U+10FFFF, the last scalar value"},
      {"\xC0\xAF", false, "overlong '/' in two bytes"},
      {"\xC1\xBF", false, "overlong in two bytes"},
      {"\xE0\x80\xAF", false, "overlong '/' in three bytes"},
      {"\xE0\x9F\xBF", false, "overlong U+07FF in three bytes"},
      {"\xF0\x80\x80\xAF", false, "overlong '/' in four bytes"},
      {"\xF0\x8F\xBF\xBF", false, "overlong U+FFFF in four bytes"},
      {"\xED\xA0\x80", false, "high surrogate U+D800"},
      {"\xED\xBF\xBF", false, "low surrogate U+DFFF"},
      {"\xED\xA0\xBD\xED\xB8\x80", false, "surrogate pair written as CESU-8"},
      {"\xF4\x90\x80\x80", false, "U+110000, above the last scalar value"},
      {"\xF5\x80\x80\x80", false, "lead byte F5"},
      {"\xFE", false, "byte FE"},
      {"\xFF", false, "byte FF"},
      {"\x80", false, "lone continuation byte"},
      {"abc\xBF", false, "continuation byte after ASCII"},
      {"\xE4\xBD", false, "three-byte character cut after two bytes"},
      {"\xF0\x9F\x98", false, "emoji cut after three bytes"},
      {"\xE4\xBD" "a", false, "truncated sequence followed by ASCII"},
      {"\xC2", false, "lead byte at the end"},
      {"你好\xE4", false, "valid text ending in a lead byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.why;
}

// start and end name the side that is trimmed, not the side that is kept: for two spaces around "a
// b", start still has the trailing spaces and end the leading ones.
struct TrimCase {
  std::string in;
  std::string both;
  std::string start;
  std::string end;
  const char* why;
};

TEST(Text, TrimsUnicodeWhiteSpace) {
  // Trimming has to compare whole characters. U+3000 is E3 80 80, so a text ending in E3 80 holds
  // only part of it and must stay as it is. Ill-formed bytes stop the trim from either side: E3 80
  // followed by a space loses the space and nothing more. Characters that are merely invisible,
  // such as U+200B, lack the White_Space property and stay too.
  const std::vector<TrimCase> cases = {
      {"", "", "", "", "empty"},
      {"   ", "", "", "", "spaces only"},
      {"abc", "abc", "abc", "abc", "nothing to trim"},
      {"  a b  ", "a b", "a b  ", "  a b", "inner space kept"},
      {"\t\n\r\v\f x \r\n", "x", "x \r\n", "\t\n\r\v\f x", "ASCII controls"},
      {"\u3000你好\u3000", "你好", "你好\u3000", "\u3000你好", "ideographic space"},
      {"\u00A0a\u00A0", "a", "a\u00A0", "\u00A0a", "no-break space"},
      {"\u2003x\u2003", "x", "x\u2003", "\u2003x", "em space"},
      {"\u0085\u1680\u2000\u200Ax\u2028\u2029\u202F\u205F", "x", "x\u2028\u2029\u202F\u205F",
       "\u0085\u1680\u2000\u200Ax", "the other White_Space characters"},
      {"\u3000 \u00A0\t\u2003", "", "", "", "mixed white space only"},
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B",
       "zero-width space is not white space"},
      {"\uFEFFx", "\uFEFFx", "\uFEFFx", "\uFEFFx", "byte order mark is not white space"},
      {"\u180Ex", "\u180Ex", "\u180Ex", "\u180Ex", "Mongolian vowel separator is not white space"},
      {" \xFF ", "\xFF", "\xFF ", " \xFF", "ill-formed byte is kept"},
      {"x\xE3\x80", "x\xE3\x80", "x\xE3\x80", "x\xE3\x80", "a truncated U+3000 is not white space"},
      {"\xE3\x80 ", "\xE3\x80", "\xE3\x80 ", "\xE3\x80", "truncated U+3000 before a space"},
      {" \x80\x80", "\x80\x80", "\x80\x80", " \x80\x80", "stray continuation bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_ws(c.in), c.both) << c.why;
    EXPECT_EQ(trim_ws_start(c.in), c.start) << c.why;
    EXPECT_EQ(trim_ws_end(c.in), c.end) << c.why;
  }
}

TEST(Text, TrimReturnsAViewIntoTheInput) {
  std::string s = "\u3000 abc \u3000";
  std::string_view t = trim_ws(s);
  // The offset 4 is three bytes for U+3000 plus one for the space. The result points into s, so it
  // is usable only while s is alive and unchanged.
  EXPECT_EQ(t.data(), s.data() + 4);
  EXPECT_EQ(t.size(), 3u);
}

struct CountCase {
  std::string text;
  size_t count;
  const char* why;
};

TEST(Text, CharCountCountsScalarValues) {
  // Ill-formed input is counted in units: a sequence that starts correctly but is cut short is
  // one, and a byte that fits nowhere is one by itself. So E4 BD counts 1, C0 AF counts 2 because
  // C0 can start nothing, and ED A0 80 counts 3 because A0 may not follow ED.
  const std::vector<CountCase> cases = {
      {"", 0, "empty"},
      {"abc", 3, "ascii"},
      {"你好世界", 4, "CJK, three bytes each"},
      {"😀", 1, "one four-byte emoji"},
      {"a😀b", 3, "emoji between letters"},
      {"e\u0301", 2, "combining accent is its own scalar"},
      {"👨\u200D👩\u200D👧", 5, "joined emoji family: three people and two joiners"},
      {"\u3000", 1, "ideographic space"},
      {"\xFF", 1, "one ill-formed byte"},
      {"a\xFF" "b", 3, "ill-formed byte between letters"},
      {"\xE4\xBD", 1, "truncated sequence counts once"},
      {"\xE4\xBD" "a", 2, "truncated sequence then a letter"},
      {"\xF0\x9F\x98" "a", 2, "truncated emoji then a letter"},
      {"\xC0\xAF", 2, "overlong form: invalid lead and stray continuation"},
      {"\xED\xA0\x80", 3, "surrogate bytes, one unit each"},
  };
  for (const auto& c : cases) EXPECT_EQ(char_count(c.text), c.count) << c.why;
}

// n is a number of scalar values, not bytes: cutting "a😀b" at 2 keeps five bytes.
struct CutCase {
  std::string text;
  size_t n;
  std::string want;
};

TEST(Text, CutCharsKeepsWholeCharacters) {
  // An n past the end gives the whole text. A combining accent is a unit of its own, so a cut at 1
  // can part it from its letter, and a truncated sequence such as E4 BD is kept together as one
  // unit.
  const std::vector<CutCase> cases = {
      {"你好世界", 2, "你好"},
      {"你好世界", 4, "你好世界"},
      {"你好世界", 5, "你好世界"},
      {"你好世界", 0, ""},
      {"", 3, ""},
      {"a😀b", 1, "a"},
      {"a😀b", 2, "a😀"},
      {"😀😀😀", 2, "😀😀"},
      {"e\u0301x", 1, "e"},
      {"\xE4\xBD" "a", 1, "\xE4\xBD"},
      {"a\xFF", 5, "a\xFF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cut_chars(c.text, c.n), c.want) << c.text << " n=" << c.n;
}

// start and n both count scalar values; start is zero-based.
struct SliceCase {
  std::string text;
  size_t start;
  size_t n;
  std::string want;
};

TEST(Text, SliceCharsByScalarIndex) {
  const std::string s = "你好😀世界";
  // The characters of s take 3, 3, 4, 3 and 3 bytes, so start 2 with n 1 skips six bytes and
  // returns the four of the emoji. A start at or past the count of 5 gives an empty result, not an
  // error, and an n that is too large stops at the end.
  const std::vector<SliceCase> cases = {
      {s, 0, 2, "你好"},
      {s, 2, 2, "😀世"},
      {s, 2, 1, "😀"},
      {s, 4, 10, "界"},
      {s, 5, 1, ""},
      {s, 99, 1, ""},
      {s, 1, 0, ""},
      {"", 0, 1, ""},
      {"ab\xFF" "cd", 2, 2, "\xFF" "c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(slice_chars(c.text, c.start, c.n), c.want) << c.text << " " << c.start << "+" << c.n;
}

// Cutting and slicing agree with counting at every position, and the pieces
// put back together give the text again.
TEST(Text, CutAndSliceAgreeWithCount) {
  // The last text mixes in broken bytes and counts as five units: a, FF, E4 BD, b and 80.
  const std::vector<std::string> texts = {
      "", "abc", "你好😀世界", "e\u0301👨\u200D👩", "\u3000 x \u00A0", "a\xFF\xE4\xBD" "b\x80",
  };
  for (const auto& t : texts) {
    const size_t total = char_count(t);
    // Going to total + 1 also tries a cut past the end, where head is the whole text and rest is
    // empty.
    for (size_t n = 0; n <= total + 1; ++n) {
      std::string_view head = cut_chars(t, n);
      // Even an empty head must point at the start of the text, so callers can work out offsets
      // from it.
      EXPECT_EQ(head.data(), t.data());
      EXPECT_EQ(char_count(head), std::min(n, total)) << t << " n=" << n;
      // Only total - n units are left after the cut, so asking for total always reaches the end.
      std::string_view rest = slice_chars(t, n, total);
      EXPECT_EQ(std::string(head) + std::string(rest), t) << t << " n=" << n;
      // Well-formed text must be split between characters, never inside one, so both pieces stay
      // well-formed. For ill-formed text only the count and the rejoining are checked.
      if (is_valid_utf8(t)) {
        EXPECT_TRUE(is_valid_utf8(head)) << t << " n=" << n;
        EXPECT_TRUE(is_valid_utf8(rest)) << t << " n=" << n;
      }
    }
  }
}

struct LowerCase {
  std::string in;
  std::string want;
  const char* why;
};

TEST(Text, ToLowerIsFullUnicodeLowerCase) {
  // Lower-casing cannot go character by character, as a capital sigma becomes ς at the end of a
  // word and σ elsewhere. The byte length can change as well: U+0130 grows from two bytes to
  // three, and the Kelvin sign shrinks from three to one. Offsets found in the result therefore
  // must not be used on the input.
  const std::vector<LowerCase> cases = {
      {"", "", "empty"},
      {"As An AI", "as an ai", "ascii"},
      {"I'M AN AI, AS A LARGE LANGUAGE MODEL", "i'm an ai, as a large language model", "phrase"},
      {"DAN Mode", "dan mode", "mixed case"},
      {"ÀÉÎÕÜ", "àéîõü", "Latin-1 letters"},
      {"ΟΔΟΣ", "οδος", "final capital sigma becomes final sigma"},
      {"ΣΑ", "σα", "sigma at the start of a word stays medial"},
      {"ΟΔΟΣ ΟΔΟΣ.", "οδος οδος.", "final sigma before a space and a full stop"},
      {"\u0130", "i\u0307", "capital I with dot maps to two scalars"},
      {"I", "i", "dotless mapping is locale-free"},
      {"\u01C4", "\u01C6", "DŽ digraph"},
      {"\u212A", "k", "Kelvin sign"},
      {"ＡＢＣ", "ａｂｃ", "full-width letters lower-case within their block"},
      {"\U00010400", "\U00010428", "Deseret, four bytes"},
      {"你好，世界！", "你好，世界！", "CJK has no case"},
      {"ß", "ß", "sharp s is already lower case"},
      {"A\xFF" "B", "a\xFF" "b", "ill-formed byte copied unchanged"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.want) << c.why;
}

}  // namespace
}  // namespace mirelo
