/*
 * Runs the keyword splitter and the registration value shortener over tables of input and expected
 * output, without a database or a server. A failing row prints its input text, and the loop goes
 * on to the remaining rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/chat/keywords.h"
#include "commands/chat/memory_extract.h"

namespace mirelo::test {
namespace {

#include "memory/example_texts.inc"

using Texts = std::vector<std::string>;

// Pieces shorter than two characters are dropped after the cut, so "se\"ve'n" gives "se" and "ve"
// but no "n", and a text made of single letters gives an empty list.
TEST(SplitKeywords, CutsAtWhiteSpaceAndPunctuationAndKeepsPiecesOfTwoCharacters) {
  struct Case {
    std::string text;
    Texts pieces;
  } cases[] = {
      {kLibrarySentence, {kLibraryPiece, kBookPiece}},
      {std::string(kOneCharPiece) + " ab", {"ab"}},
      {"x-y/z~w ok", {"x-y/z~w", "ok"}},
      {"a,b.c!d;e?f:g\"h'i(j)k[l]m{n}o", {}},
      {"one,two.three!four;five?six:se\"ve'n(x)y[z]q{r}s", {"one", "two", "three", "four", "five", "six", "se", "ve"}},
      // Full-width and CJK punctuation, curly quotes, U+3000 and U+00A0.
      {"ab\u3002cd\uff0cef\u3001gh\uff01ij\uff1fkl\uff1amn\uff1bop\uff08qr\uff09st\u3010uv\u3011wx\u2018yz\u2019"
       "AB\u201cCD\u201dEF\u3000GH\u00a0IJ",
       {"ab", "cd", "ef", "gh", "ij", "kl", "mn", "op", "qr", "st", "uv", "wx", "yz", "AB", "CD", "EF", "GH", "IJ"}},
      // Marks that are no separators stay inside the piece; duplicates stay.
      {"\u300aab\u300b cat cat \u2026x", {"\u300aab\u300b", "cat", "cat", "\u2026x"}},
      {"", {}},
      {" \t\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_keywords(c.text), c.pieces) << c.text;
}

// The limits are 20, 100 and 200 characters for stages 0, 1 and 2, and stage 7 gets the same 200
// as stage 2. U+3000, newlines and tabs collapse like plain spaces, and blank text becomes empty.
TEST(TruncateRegistrationValue, CollapsesWhiteSpaceAndCutsToTheStagesLimit) {
  const std::string long_text(250, 'x');
  struct Case {
    std::string text;
    int stage;
    std::string value;
  } cases[] = {
      {kSpacedAnswer, 0, kSpacedAnswerStored},
      {" a \u3000 b\n\tc ", 1, "a b c"},
      {long_text, 0, std::string(20, 'x')},
      {long_text, 1, std::string(100, 'x')},
      {long_text, 2, std::string(200, 'x')},
      {long_text, 7, std::string(200, 'x')},
      {"   ", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_registration_value(c.text, c.stage), c.value) << c.text;
}

}  // namespace
}  // namespace mirelo::test
