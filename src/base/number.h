// Strict decimal integers from stored text.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace mirelo {

// One optional leading "+" (or "-" for a signed T), then ASCII digits only, the
// whole text, in T's range; anything else (white space included) is none.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  // from_chars takes a "-" (signed types only) but no "+"; one sign at most.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace mirelo
