/*
 * Turns bytes into padded base64 or lower-case hex, and base64 back into bytes. The decode table
 * is built at compile time from the alphabet the encoder indexes, so the two directions cannot
 * disagree. Decoding is strict: it checks characters, then length, then padding and leftover bits,
 * and returns the first failure as a message. An accepted text is therefore exactly what the
 * encoder gives for the decoded bytes.
 */
#include "base/encoding.h"

#include <array>
#include <cstdint>

#include <fmt/core.h>

namespace mirelo {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int8_t kInvalid = -1;

constexpr std::array<int8_t, 256> make_decode_table() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr std::array<int8_t, 256> kDecodeTable = make_decode_table();

// Without the cast, bytes from 0x80 up would be negative indexes where char is signed.
int sextet(char c) { return kDecodeTable[static_cast<unsigned char>(c)]; }

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kBase64Alphabet[v >> 18 & 63];
    out += kBase64Alphabet[v >> 12 & 63];
    out += kBase64Alphabet[v >> 6 & 63];
    out += kBase64Alphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The byte 0x4d becomes 0x4d0000, whose top sextets 19 and 16 give "TQ==".
    uint32_t v = byte(i) << 16;
    out += kBase64Alphabet[v >> 18 & 63];
    out += kBase64Alphabet[v >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += kBase64Alphabet[v >> 18 & 63];
    out += kBase64Alphabet[v >> 12 & 63];
    out += kBase64Alphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  // Characters first, so a stray byte is named even in a text of the wrong length.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=' && sextet(text[i]) == kInvalid)
      return std::unexpected(fmt::format("invalid byte {} at offset {}", static_cast<unsigned char>(text[i]), i));
  }
  if (text.size() % 4 != 0) return std::unexpected(fmt::format("invalid length {}", text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    if (last) {
      // A '=' followed by another character leaves pad at 0, so "TQ=A" is refused below at offset
      // 2.
      if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    }
    int s[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 - pad; ++k) {
      s[k] = sextet(text[i + k]);
      // Only '=' is left to refuse here: anywhere but the tail it is misplaced.
      if (s[k] == kInvalid) return std::unexpected(fmt::format("invalid padding at offset {}", i + k));
    }
    // "TQ==" gives 0x4d0000 and passes; "TR==" gives 0x4d1000, whose low 16 bits are not zero, and
    // is refused.
    uint32_t v = static_cast<uint32_t>(s[0]) << 18 | static_cast<uint32_t>(s[1]) << 12 |
                 static_cast<uint32_t>(s[2]) << 6 | static_cast<uint32_t>(s[3]);
    // The bits the padding stands for must be zero, or two texts would decode alike.
    if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0))
      return std::unexpected(fmt::format("non-zero trailing bits at offset {}", i + 3 - pad));
    out += static_cast<char>(v >> 16 & 0xff);
    if (pad < 2) out += static_cast<char>(v >> 8 & 0xff);
    if (pad < 1) out += static_cast<char>(v & 0xff);
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taking each byte as unsigned keeps c >> 4 within 0 to 15, a valid index.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace mirelo
