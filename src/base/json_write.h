// JSON writers.  Strings are written as UTF-8 without escaping non-ASCII; '"', '\'
// and the control characters U+0000..U+001F are escaped (\b \f \n \r \t, otherwise
// \u00xx); invalid UTF-8 in a string is written as U+FFFD.  Integers are written as
// integers.  Doubles take the shortest form that reads back to the same value
// (format_json_double); NaN and infinities are written as null.
#pragma once

#include <string>

#include "base/json_value.h"

namespace mirelo {

// Compact, members in the value's own (insertion) order.
std::string write_json(const Json& value);

// Two-space indent, "key": value, empty containers as [] and {}; member order kept.
std::string write_json_pretty(const Json& value);

// Compact, members of every object sorted by key, byte by byte (request bodies that
// are signed or compared as text).
std::string write_json_sorted(const Json& value);

// Two-space indent like write_json_pretty, members sorted like write_json_sorted
// (files people read and compare, such as the diagnostic archive's).
std::string write_json_pretty_sorted(const Json& value);

// Shortest round-trip form of a finite double, always recognisable as a float:
// 1.0 → "1.0", 0.1 → "0.1", 1e15 → "1000000000000000.0", 1e16 → "1e16",
// 1.5e-7 → "1.5e-7", 0.0001 → "0.0001", -0.0 → "-0.0".  Positional notation is used
// while the decimal exponent lies in -5 < e <= 16, scientific notation outside.
// Non-finite input gives "NaN", "inf" or "-inf" (for messages only; the writers emit
// null).
std::string format_json_double(double value);

}  // namespace mirelo
