// JSON on the wire to and from outside services: compact request bodies in the
// members' own order, and replies read strictly (a key given twice in one object
// is refused, since the two values would compete for one field).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json_value.h"

namespace mirelo {

// Compact, members in insertion order, non-ASCII unescaped, invalid UTF-8 as
// U+FFFD, non-finite numbers as null.
std::string write_wire_json(const Json& value);

// The whole text as one JSON value; the error is the reader's message.  A key
// given twice in one object is refused.
std::expected<Json, std::string> parse_wire_json(std::string_view text);

// The same, but a key given twice keeps its last value, as ordinary readers do
// (answers of outside services that are read as free-form values).
std::expected<Json, std::string> parse_free_json(std::string_view text);

}  // namespace mirelo
