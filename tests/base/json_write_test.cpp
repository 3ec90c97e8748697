/*
 * Fixes the exact text the JSON writers produce, in compact, pretty and sorted form, and the
 * number format beneath them. Expected strings are compared byte for byte, so a change in spacing,
 * escaping or digits shows up here. Several tests also send the text through parse_json, which
 * ties writer and reader together: strings must come back equal, and doubles must come back as
 * doubles with the same bits.
 */
#include "base/json_write.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/json_read.h"

namespace mirelo {
namespace {

// The keys go in as z, a, m, which is not sorted order, so a writer that sorted them would fail
// the tests that use this value. The empty object and array inside check that pretty printing
// keeps them on one line.
Json sample() {
  Json v = Json::object();
  v["z"] = 1;
  v["a"] = Json::array({1, "x", nullptr, true, Json::object(), Json::array()});
  v["m"] = Json{{"y", 2.5}, {"b", false}};
  return v;
}

TEST(JsonWrite, CompactKeepsMemberOrder) {
  EXPECT_EQ(write_json(sample()), R"({"z":1,"a":[1,"x",null,true,{},[]],"m":{"y":2.5,"b":false}})");
  EXPECT_EQ(write_json(Json::object()), "{}");
  EXPECT_EQ(write_json(Json("s")), R"("s")");
}

TEST(JsonWrite, PrettyIndentsByTwoSpaces) {
  EXPECT_EQ(write_json_pretty(sample()),
            "{\n"
            "  \"z\": 1,\n"
            "  \"a\": [\n"
            "    1,\n"
            "    \"x\",\n"
            "    null,\n"
            "    true,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"m\": {\n"
            "    \"y\": 2.5,\n"
            "    \"b\": false\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_json_pretty(Json::array()), "[]");
  EXPECT_EQ(write_json_pretty(Json(3)), "3");
}

TEST(JsonWrite, SortedOrdersKeysByBytesAtEveryLevel) {
  // Byte order puts B (0x42) before _ (0x5F) before a (0x61), and a before the longer aa. The
  // object inside the array shows that sorting reaches through arrays as well.
  Json v = Json::object();
  v["b"] = 1;
  v["é"] = 2;  // 0xC3 0xA9: after every ASCII key
  v["a"] = Json{{"y", 1}, {"x", Json::array({Json{{"q", 1}, {"p", 2}}})}};
  v["B"] = 3;
  v["_"] = 4;
  v["aa"] = 5;
  EXPECT_EQ(write_json_sorted(v),
            R"({"B":3,"_":4,"a":{"x":[{"p":2,"q":1}],"y":1},"aa":5,"b":1,"é":2})");
  // The value itself is left in its order.
  EXPECT_EQ(v.begin().key(), "b");
}

TEST(JsonWrite, StringsEscapeOnlyWhatJsonRequires) {
  EXPECT_EQ(write_json(Json("中文 é 😀")), "\"中文 é 😀\"");
  EXPECT_EQ(write_json(Json(std::string("\"\\\b\f\n\r\t\x01\x1f\x7f/<\0", 13))),
            R"("\"\\\b\f\n\r\t\u0001\u001f)"
            "\x7f"
            R"(/<\u0000")");
  // Broken UTF-8 is never passed through.
  EXPECT_EQ(write_json(Json(std::string("a\xff" "b\xe4\xb8"))), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // Replacement goes byte by byte here: three surrogate bytes give three U+FFFD, just as the
  // cut-off E4 B8 above gives two.
  EXPECT_EQ(write_json(Json(std::string("\xed\xa0\x80"))),  // an encoded surrogate
            "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(write_json(Json{{"k\n", 1}}), R"({"k\n":1})");
}

TEST(JsonWrite, WrittenStringsReadBackUnchanged) {
  std::string all;
  for (int c = 1; c < 128; ++c) all.push_back(static_cast<char>(c));
  all += "中文😀";
  auto back = parse_json(write_json(Json(all)));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->get<std::string>(), all);
}

TEST(JsonWrite, IntegersStayIntegers) {
  EXPECT_EQ(write_json(Json(5)), "5");
  EXPECT_EQ(write_json(Json(-5)), "-5");
  // This value is too large for a signed 64-bit integer and has no exact double, so it prints in
  // full only if it stays unsigned.
  EXPECT_EQ(write_json(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(write_json(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

TEST(JsonWrite, DoublesTakeTheirShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain notation is used from 0.00001 up to just below 1e16 and an exponent outside that range.
  // Whole numbers in plain notation get .0, so they read back as doubles and not as integers.
  // 9007199254740993.0 is 2^53 + 1, which no double holds; the literal itself rounds to the even
  // neighbour ending in 2.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.0, "-2.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {2.5, "2.5"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e21, "1e21"},
      {9007199254740993.0, "9007199254740992.0"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_json_double(c.value), c.text);
    EXPECT_EQ(write_json(Json(c.value)), c.text);
    auto back = parse_json(c.text);
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_TRUE(back->is_number_float()) << c.text;
    // Bits are compared because 0.0 == -0.0 is true, which would hide a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back->get<double>()),
              std::bit_cast<std::uint64_t>(c.value))
        << c.text;
  }
}

TEST(JsonWrite, DoublesRoundTripBitForBit) {
  // A spread of values across the whole range, including awkward digit strings.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 2000; ++i) {
    // An xorshift step: it never turns a non-zero value into zero, and the fixed start gives the
    // same sequence on every run, so a failure can be repeated.
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double d = std::bit_cast<double>(x);
    // Bit patterns for NaN and infinity are skipped, as their text is not a JSON number and would
    // not parse.
    if (!std::isfinite(d)) continue;
    std::string text = format_json_double(d);
    auto back = parse_json(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error();
    ASSERT_TRUE(back->is_number_float()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back->get<double>()), x) << text;
  }
}

TEST(JsonWrite, NonFiniteDoublesAreWrittenAsNull) {
  Json v = Json::array({std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()});
  // The null comes from write_json. format_json_double on its own gives NaN or -inf, which is not
  // JSON, so code that puts its result straight into a document must rule out such values first.
  EXPECT_EQ(write_json(v), "[null,null,null]");
  EXPECT_EQ(format_json_double(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(format_json_double(-std::numeric_limits<double>::infinity()), "-inf");
}

}  // namespace
}  // namespace mirelo
