// Makes a user-given name safe to put into the name of an exported file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirelo {

// Walks the characters (Unicode scalar values) of `name` and keeps every one
// except control characters (U+0000..U+001F, U+007F..U+009F) and the eight
// characters < > : \ / | ? *; stops once `n` characters have been kept.  Nothing
// is substituted and nothing is trimmed, so the result may be empty.  Bytes that
// are not well-formed UTF-8 are dropped like forbidden characters: a file name
// never receives a byte sequence that is not text.
std::string sanitize_file_name(std::string_view name, size_t n);

}  // namespace mirelo
