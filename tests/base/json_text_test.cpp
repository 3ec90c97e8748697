/*
 * Holds the UTF-8 decoder and encoder to one strict reading of the encoding. decode_utf8 returns
 * how many bytes the character at the given offset takes and hands back the code point through its
 * last argument; 0 means ill-formed input. append_utf8 is checked by feeding its output to the
 * decoder, so the two must change together.
 */
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace mirelo::json_detail {
namespace {

// cp is compared only when len is not 0, so the 0 in the invalid rows is filler.
struct DecodeCase {
  std::string bytes;
  std::size_t len;  // 0: invalid
  std::uint32_t cp;
};

TEST(JsonText, DecodeAcceptsShortestFormsOnly) {
  const DecodeCase cases[] = {
      {"A", 1, 0x41},
      {std::string("\0", 1), 1, 0},
      {"\x7f", 1, 0x7F},
      {"\xc2\x80", 2, 0x80},
      {"\xdf\xbf", 2, 0x7FF},
      {"\xe0\xa0\x80", 3, 0x800},
      {"\xed\x9f\xbf", 3, 0xD7FF},
      {"\xee\x80\x80", 3, 0xE000},
      {"\xef\xbf\xbf", 3, 0xFFFF},
      {"\xf0\x90\x80\x80", 4, 0x10000},
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      {"\xe4\xb8\xad!", 3, 0x4E2D},  // bytes after the sequence are not read
      {"\x80", 0, 0},                // continuation byte on its own
      {"\xc0\x80", 0, 0},            // overlong NUL
      {"\xc1\xbf", 0, 0},            // overlong
      {"\xe0\x9f\xbf", 0, 0},        // overlong three-byte form
      {"\xf0\x8f\xbf\xbf", 0, 0},    // overlong four-byte form
      {"\xed\xa0\x80", 0, 0},        // surrogate
      {"\xed\xbf\xbf", 0, 0},        // surrogate
      {"\xf4\x90\x80\x80", 0, 0},    // above U+10FFFF
      {"\xf5\x80\x80\x80", 0, 0},
      {"\xff", 0, 0},
      {"\xe4\xb8", 0, 0},            // cut short
      {"\xe4\x41\xad", 0, 0},        // not a continuation byte
  };
  for (const auto& c : cases) {
    // A start value other than 0 matters for the NUL row: a decoder that returned 1 without
    // setting cp would otherwise pass.
    std::uint32_t cp = 0xDEAD;
    std::size_t len = decode_utf8(c.bytes, 0, cp);
    EXPECT_EQ(len, c.len) << testing::PrintToString(c.bytes);
    if (c.len != 0) {
      EXPECT_EQ(cp, c.cp) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(JsonText, DecodeStartsAtTheGivenOffset) {
  std::uint32_t cp = 0;
  EXPECT_EQ(decode_utf8("a\xc3\xa9", 1, cp), 2u);
  EXPECT_EQ(cp, 0xE9u);
  EXPECT_EQ(decode_utf8("a\xc3", 1, cp), 0u);  // the end of the text cuts it short
}

TEST(JsonText, AppendWritesWhatDecodeReads) {
  for (std::uint32_t cp : {0x0u, 0x41u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0x4E2Du, 0xD7FFu, 0xE000u,
                           0xFFFDu, 0xFFFFu, 0x10000u, 0x1F600u, 0x10FFFFu}) {
    // With a character already in place, the checks below show that append_utf8 adds to the string
    // and does not replace it.
    std::string out = "x";
    append_utf8(out, cp);
    std::size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(out.size(), 1 + want) << std::hex << cp;
    std::uint32_t back = 0;
    EXPECT_EQ(decode_utf8(out, 1, back), want) << std::hex << cp;
    EXPECT_EQ(back, cp);
  }
  // The loop would still pass if both functions shared a mistake, so one result is compared with
  // fixed bytes.
  std::string out;
  append_utf8(out, 0x4E2D);
  EXPECT_EQ(out, "\xe4\xb8\xad");
}

}  // namespace
}  // namespace mirelo::json_detail
