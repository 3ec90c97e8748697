// UTF-8 text helpers.  Lengths and cuts count Unicode scalar values, never bytes.
//
// Ill-formed input: the counting and cutting functions read each maximal
// ill-formed byte run (the run one U+FFFD replacement would stand for) as one
// unit.  So they never split a well-formed character, never read past the end,
// and give stable answers for any bytes.  Text that must be well formed is
// checked with is_valid_utf8 where it enters the system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

// True when s is well-formed UTF-8: shortest forms only, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view s);

// Removes Unicode White_Space (ASCII blanks and controls \t\n\v\f\r, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
// U+200B and U+FEFF are not white space and stay.
std::string_view trim_ws(std::string_view s);

// True for a Unicode White_Space character (what trim_ws removes).
bool is_white_space(char32_t c);

// The non-empty pieces of s between the characters for which is_sep is true,
// in order.  Ill-formed bytes are never separators.
std::vector<std::string_view> split_on(std::string_view s, bool (*is_sep)(char32_t));
std::string_view trim_ws_start(std::string_view s);
std::string_view trim_ws_end(std::string_view s);

// The characters of s in order, each as its bytes (an ill-formed run as one).
std::vector<std::string_view> split_chars(std::string_view s);

// Number of Unicode scalar values.
size_t char_count(std::string_view s);

// The first n scalar values (all of s when it is shorter).
std::string_view cut_chars(std::string_view s, size_t n);

// n scalar values starting at scalar index start; shorter or empty past the end.
std::string_view slice_chars(std::string_view s, size_t start, size_t n);

// Full Unicode lower-case mapping of the whole text, independent of any locale
// (one character may become several, a final capital sigma becomes "ς").
// Ill-formed bytes are copied unchanged.
std::string to_lower(std::string_view s);

}  // namespace mirelo
