/*
 * Pins down what parse_json accepts and the exact text it returns on failure. Syntax faults are
 * compared as whole strings, position included, so a changed word or column in the parser shows up
 * here. Accepted input is checked through the stored number type, the decoded value, or the
 * compact text that write_json makes from the result. The last test skips the parser and calls the
 * message helpers on values built in code, since codecs return that wording to their callers.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/json_write.h"

namespace mirelo {
namespace {

struct SyntaxCase {
  std::string text;
  std::string error;
};

TEST(JsonRead, SyntaxFaultsNameTheFaultAndItsPosition) {
  // Columns count bytes from 1 and start again after a line feed. A bad character is reported at
  // its own column, so in `[1,]` the bracket gives 4, while running out of input gives the bytes
  // read on that line, hence 0 for empty text. Invalid UTF-8 is reported at the closing quote: a
  // quote, two stray bytes and a quote give column 4. A surrogate fault comes after the four hex
  // digits, or at the character that should have continued the pair.
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"False", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xe4\xb8\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},  // raw surrogate
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // byte order mark
      {"\f1", "expected value at line 1 column 1"},               // not JSON white space
      {"[1, 2]\n// note", "trailing characters at line 2 column 1"},
      {"[\n  1,\n  2,\n]", "trailing comma at line 4 column 1"},
      {"{\n\"a\": [1, 2}\n", "expected `,` or `]` at line 2 column 11"},
      {"\r\n[1,\r\n x]", "expected value at line 3 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_json(c.text);
    // Must be an ASSERT, because error() may not be read from a result that holds a value. A
    // failure here also skips the remaining cases.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(JsonRead, NestingDepthIsBounded) {
  // 127 open levels are the most that pass; the next test string opens one more.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json(ok).has_value());
  std::string deep = std::string(128, '[') + std::string(128, ']');
  auto r = parse_json(deep);
  ASSERT_FALSE(r.has_value());
  // Column 128 is the last opening bracket, so the limit strikes on entering a level and the
  // closing brackets are not reached.
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(parse_json(std::string(100000, '{')).has_value());
}

TEST(JsonRead, IntegersAndFloatsStayApart) {
  struct Case {
    std::string text;
    Json::value_t type;
  };
  // The form of the text decides first: a fraction or an exponent makes a float even when the
  // value is whole, as in `1e2`. Plain integers are unsigned, or signed after a minus, until they
  // leave 64 bits. 18446744073709551615 is the last unsigned value and -9223372036854775808 the
  // last signed one; one step further falls back to a float instead of failing.
  const Case cases[] = {
      {"5", Json::value_t::number_unsigned},
      {"0", Json::value_t::number_unsigned},
      {"-5", Json::value_t::number_integer},
      {"1.0", Json::value_t::number_float},
      {"1e2", Json::value_t::number_float},
      {"1E-2", Json::value_t::number_float},
      {"-0", Json::value_t::number_float},  // a negative zero has no integer form
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"18446744073709551616", Json::value_t::number_float},
      {"-9223372036854775808", Json::value_t::number_integer},
      {"-9223372036854775809", Json::value_t::number_float},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_json(c.text);
    // The streamed error() is evaluated only when the assertion fails, which is when the result
    // holds one.
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->type(), c.type);
  }
  // The type alone would not reveal a value rounded through a double, so both ends of the integer
  // range are also read back exactly.
  EXPECT_EQ(parse_json("18446744073709551615")->get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(parse_json("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
  // The sign bit is tested because -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(parse_json("-0")->get<double>()));
  EXPECT_EQ(parse_json("0.1")->get<double>(), 0.1);
  EXPECT_EQ(parse_json("1E2")->get<double>(), 100.0);
  EXPECT_EQ(parse_json("1e-400")->get<double>(), 0.0);  // too small rounds to zero
  // The smallest normal and the largest finite double have to survive without losing a bit.
  EXPECT_EQ(parse_json("2.2250738585072014e-308")->get<double>(), 2.2250738585072014e-308);
  EXPECT_EQ(parse_json("1.7976931348623157e308")->get<double>(), 1.7976931348623157e308);
  EXPECT_FALSE(parse_json("1" + std::string(400, '0')).has_value());  // beyond double range
}

TEST(JsonRead, StringsDecodeEscapesAndKeepUtf8) {
  // The raw literal hands the backslashes to the parser untouched. The surrogate pair joins into
  // one character: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  auto r = parse_json(R"("\"\\\/\b\f\n\r\t\u00e9\u4e2d\ud83d\ude00 中文")");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->get<std::string>(), "\"\\/\b\f\n\r\té中😀 中文");
  // Built with a length, since a plain "\0" literal would convert to an empty string.
  EXPECT_EQ(parse_json(R"("\u0000")")->get<std::string>(), std::string(1, '\0'));
  EXPECT_EQ(parse_json("\"\x7f\"")->get<std::string>(), "\x7f");  // DEL is not a control here
}

TEST(JsonRead, WhiteSpaceAroundTokensIsAccepted) {
  auto r = parse_json(" \t\r\n{ \"a\" :\n[ 1 , 2 ] } \n");
  ASSERT_TRUE(r.has_value()) << r.error();
  // Comparing the compact text checks structure and values in one step.
  EXPECT_EQ(write_json(*r), R"({"a":[1,2]})");
}

TEST(JsonRead, FreeFormValueKeepsFirstPlaceAndLastValueOfARepeatedKey) {
  auto r = parse_json(R"({"a":1,"b":{"x":1,"x":[2]},"a":3})");
  ASSERT_TRUE(r.has_value()) << r.error();
  // `a` stays ahead of `b` although its value 3 came last, and the nested `x` shows the rule
  // holding at depth, even when the type changes.
  EXPECT_EQ(write_json(*r), R"({"a":3,"b":{"x":[2]}})");
}

TEST(JsonRead, MemberOrderIsKept) {
  auto r = parse_json(R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
  ASSERT_TRUE(r.has_value());
  // The keys are deliberately out of alphabetical order, so a sorting container would fail here.
  EXPECT_EQ(write_json(*r), R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
}

TEST(JsonRead, MessageHelpersDescribeValues) {
  struct Case {
    Json value;
    std::string text;
  };
  // Whole floats keep their `.0`, which tells `3.0` apart from the integer `3`. The last string
  // needs its length of 11 bytes (1+1+2+3+3+1) because it starts with a zero byte.
  const Case cases[] = {
      {Json(nullptr), "invalid type: null, expected enum Mode"},
      {Json(true), "invalid type: boolean `true`, expected enum Mode"},
      {Json(5), "invalid type: integer `5`, expected enum Mode"},
      {Json(-5), "invalid type: integer `-5`, expected enum Mode"},
      {Json(1.5), "invalid type: floating point `1.5`, expected enum Mode"},
      {Json(3.0), "invalid type: floating point `3.0`, expected enum Mode"},
      {Json("x"), "invalid type: string \"x\", expected enum Mode"},
      {Json::array(), "invalid type: sequence, expected enum Mode"},
      {Json::object(), "invalid type: map, expected enum Mode"},
      // Quotes, escapes and invisible characters are shown, other text as it is.
      {Json("a\"b\\c\n\t\r"), R"(invalid type: string "a\"b\\c\n\t\r", expected enum Mode)"},
      {Json(std::string("\0\x1b\u00a0\u200b中 ", 11)),
       R"(invalid type: string "\0\u{1b}\u{a0}\u{200b}中 ", expected enum Mode)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_invalid_type(c.value, "enum Mode"), c.text);
  }
  // "Invalid value" is for the right kind of value outside its range; "invalid type" is for the
  // wrong kind.
  EXPECT_EQ(json_invalid_value(Json(7), "a slot from 0 to 5"),
            "invalid value: integer `7`, expected a slot from 0 to 5");
  // The wording follows the number of variants: one stands alone, two are joined by "or", three
  // become a "one of" list, and none has its own sentence.
  EXPECT_EQ(json_unknown_variant("x", {"a"}), "unknown variant `x`, expected `a`");
  EXPECT_EQ(json_unknown_variant("x", {"a", "b"}), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(json_unknown_variant("x", {"a", "b", "c"}),
            "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(json_unknown_variant("x", {}), "unknown variant `x`, there are no variants");
}

}  // namespace
}  // namespace mirelo
