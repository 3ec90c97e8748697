/*
 * Draws random bytes from OpenSSL and builds version 4 UUIDs from them, and reads UUID text into
 * one canonical form. Both UUID paths meet in format_uuid, which expects exactly 16 raw bytes.
 */
#include "base/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/encoding.h"
#include "base/log.h"

namespace mirelo {

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    // RAND_bytes takes an int count.
    const int chunk = static_cast<int>(std::min<size_t>(n - done, INT_MAX));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), chunk) != 1) {
      char detail[256];
      // The reason is logged before the abort, since the caller never gets control back.
      ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
      log_error("random", "CSPRNG failed: {}", detail);
      std::abort();
    }
    done += static_cast<size_t>(chunk);
  }
  return out;
}

namespace {

// Lower-case hyphenated text of 16 bytes.
std::string format_uuid(std::string_view bytes16) {
  std::string hex = hex_encode(bytes16);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
         hex.substr(16, 4) + '-' + hex.substr(20, 12);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the 32 hex digits of a simple or hyphenated UUID into 16 bytes.
std::optional<std::string> read_digits(std::string_view text, bool hyphenated) {
  // parse_uuid has already fixed the length at 32, or 36 with four hyphens, so 32 digits remain
  // and pair up into exactly 16 bytes.
  std::string bytes;
  bytes.reserve(16);
  int high = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int v = hex_value(text[i]);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      // The first digit of a pair is the high half: '6' then '7' gives 0x67.
      bytes += static_cast<char>(high << 4 | v);
      high = -1;
    }
  }
  return bytes;
}

}  // namespace

std::string new_uuid_v4() {
  std::string b = random_bytes(16);
  // The casts avoid sign extension of char. A byte 0xff becomes 0x4f here and 0xbf below, leaving
  // 122 random bits.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);  // RFC 4122 variant
  return format_uuid(b);
}

std::optional<std::string> parse_uuid(std::string_view text) {
  // The prefix is matched in lower case only, unlike the hex digits. The four accepted forms have
  // different lengths (32, 36, 38 and 45), so at most one branch can apply.
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  std::optional<std::string> bytes;
  if (text.size() == 32) {
    bytes = read_digits(text, false);
  } else if (text.size() == 36) {
    bytes = read_digits(text, true);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    bytes = read_digits(text.substr(1, 36), true);
  } else if (text.size() == kUrnPrefix.size() + 36 && text.starts_with(kUrnPrefix)) {
    bytes = read_digits(text.substr(kUrnPrefix.size()), true);
  }
  if (!bytes) return std::nullopt;
  return format_uuid(*bytes);
}

}  // namespace mirelo
