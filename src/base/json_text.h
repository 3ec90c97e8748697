// UTF-8 pieces that the JSON reader and writers share, so that both agree on
// what a well-formed sequence is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirelo::json_detail {

// Appends the UTF-8 form of the Unicode scalar value cp.
void append_utf8(std::string& out, std::uint32_t cp);

// Decodes the UTF-8 sequence starting at s[i] into cp and returns its length, or 0
// when it is invalid (overlong forms, surrogates, values above U+10FFFF and
// sequences cut short included).  i must be below s.size().
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp);

}  // namespace mirelo::json_detail
