// Byte-to-text encodings: Base64 (standard alphabet, '=' padding) and hex.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirelo {

// Standard alphabet with '=' padding; the empty input gives the empty text.
std::string base64_encode(std::string_view bytes);

// Strict decoding: only the canonical form that base64_encode produces is accepted.
// Refused (nullopt): a length that is not a multiple of 4, a character outside the
// standard alphabet (whitespace and the URL-safe '-' '_' included), misplaced or
// missing padding, and non-zero bits left over in the last character.  Accepting
// only one text per byte string keeps stored and signed values unambiguous.
std::optional<std::string> base64_decode(std::string_view text);

// Two lower-case hex digits per byte.
std::string hex_encode(std::string_view bytes);

}  // namespace mirelo
