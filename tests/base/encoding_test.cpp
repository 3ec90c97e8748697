#include "base/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace mirelo {
namespace {

using namespace std::string_literals;

struct Base64Case {
  std::string bytes;
  std::string text;
};

// RFC 4648 section 10, plus bytes that use the last alphabet entries and NULs.
const Base64Case kBase64Cases[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff\xbf"s, "+/+/"},
    {"\xff\xff\xff\xff"s, "/////w=="},
    {"\0\0\0"s, "AAAA"},
    {"\0"s, "AA=="},
    {"\xe4\xbd\xa0\xe5\xa5\xbd"s, "5L2g5aW9"},
};

TEST(Base64, EncodesAndDecodesKnownVectors) {
  for (const auto& c : kBase64Cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text) << c.text;
    auto back = base64_decode(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.bytes) << c.text;
  }
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (size_t len = 0; len <= bytes.size(); ++len) {
    std::string part = bytes.substr(bytes.size() - len);
    std::string text = base64_encode(part);
    EXPECT_EQ(text.size() % 4, 0u);
    auto back = base64_decode(text);
    ASSERT_TRUE(back.has_value()) << len;
    EXPECT_EQ(*back, part) << len;
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  const std::string kRefused[] = {
      "Zg",          // padding missing
      "Zg=",         // padding short
      "Zm9",         // length not a multiple of 4
      "Zm9vY",       // same, longer
      "Zg===",       // too much padding
      "====",        // padding only
      "A===",        // three padding characters
      "Z===",        // same, different data
      "Zg==Zg==",    // padding in the middle
      "Zm=v",        // '=' before data
      "=Zm9",        // '=' first
      "QR==",        // leftover bits set (canonical is "QQ==")
      "Zm9=",        // leftover bits set (canonical is "Zm8=")
      "Zh==",        // leftover bits set in a two-pad group
      "Zm9v\n",      // trailing newline
      "Zm9v YmFy",   // inner space
      " Zm9v",       // leading space
      "Zm9v\r\nYmFy",
      "Zm9\tv",
      "-_-_",        // URL-safe alphabet
      "Zm9-",
      "Zm9_",
      "Zm9v*A==",    // outside every alphabet
      "Zm9v\0AAA"s,  // embedded NUL
      "\xc3\xa9\x41\x41"s,  // non-ASCII
  };
  for (const auto& t : kRefused) EXPECT_FALSE(base64_decode(t).has_value()) << t;
}

TEST(Base64, RefusalsNameTheirFirstFault) {
  const std::pair<std::string, std::string> kCases[] = {
      {"Zg", "invalid length 2"},
      {"Zm9v\n", "invalid byte 10 at offset 4"},
      {"Zg=-", "invalid byte 45 at offset 3"},  // a foreign byte wins over a bad length or padding
      {"Zg==Zg==", "invalid padding at offset 2"},
      {"====", "invalid padding at offset 0"},
      {"Zg===", "invalid length 5"},
      {"QR==", "non-zero trailing bits at offset 1"},
      {"Zm9=", "non-zero trailing bits at offset 2"},
  };
  for (const auto& [text, fault] : kCases) {
    auto r = base64_decode(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), fault) << text;
  }
}

TEST(Hex, EncodesLowerCase) {
  EXPECT_EQ(hex_encode(""), "");
  EXPECT_EQ(hex_encode("\x00\x01\x7f\x80\xab\xff"s), "00017f80abff");
  EXPECT_EQ(hex_encode("abc"), "616263");
}

}  // namespace
}  // namespace mirelo
