// Byte-to-text encodings: Base64 (standard alphabet, '=' padding) and hex.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace mirelo {

// Standard alphabet with '=' padding; the empty input gives the empty text.
std::string base64_encode(std::string_view bytes);

// Strict decoding: only the canonical form that base64_encode produces is accepted.
// Refused, with a description of the first fault ("invalid byte 10 at offset 4",
// "invalid length 5", "invalid padding at offset 8", "non-zero trailing bits at
// offset 2"): a character outside the standard alphabet (whitespace and the
// URL-safe '-' '_' included), a length that is not a multiple of 4, misplaced or
// missing padding, and non-zero bits left over in the last character.  Accepting
// only one text per byte string keeps stored and signed values unambiguous.
std::expected<std::string, std::string> base64_decode(std::string_view text);

// Two lower-case hex digits per byte.
std::string hex_encode(std::string_view bytes);

}  // namespace mirelo
