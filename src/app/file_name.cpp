/*
 * Filters a name one UTF-8 character at a time, copying the original bytes of those it keeps.
 */
#include "app/file_name.h"

#include <unicode/utf8.h>

namespace mirelo {
namespace {

// Path syntax on the systems the exported files may travel to.
constexpr std::string_view kPathSyntax = "<>:\\/|?*";

bool is_dropped(UChar32 c) {
  if (c < 0) return true;  // ill-formed UTF-8
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  return c < 0x80 && kPathSyntax.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string sanitize_file_name(std::string_view name, size_t n) {
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  const size_t length = name.size();
  std::string out;
  size_t kept = 0;
  size_t i = 0;
  while (kept < n && i < length) {
    const size_t start = i;
    UChar32 c;
    // Moves i past the character, or past ill-formed bytes with c negative. Dropped characters
    // don't count towards n: "a/b" with n = 2 gives "ab".
    U8_NEXT(s, i, length, c);
    if (is_dropped(c)) continue;
    out.append(name.substr(start, i - start));
    ++kept;
  }
  return out;
}

}  // namespace mirelo
