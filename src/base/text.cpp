#include "base/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <new>

namespace mirelo {
namespace {

// Decodes the unit at s[i] and moves i past it.  Returns the scalar value, or
// a negative value for a maximal ill-formed run (which i then skips as a whole).
inline UChar32 next_unit(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t len = s.size();
  UChar32 c;
  U8_NEXT(p, i, len, c);
  return c;
}

inline bool is_ws(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Byte offset just after the first n units (s.size() when there are fewer).
size_t offset_after(std::string_view s, size_t n) {
  size_t i = 0;
  while (n > 0 && i < s.size()) {
    next_unit(s, i);
    --n;
  }
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (next_unit(s, i) < 0) return false;
  }
  return true;
}

std::string_view trim_ws_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    if (!is_ws(next_unit(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

std::string_view trim_ws_end(std::string_view s) {
  // Walk forward so that ill-formed bytes are grouped exactly as elsewhere;
  // a backward decoder could pair a stray trail byte with the wrong lead.
  size_t end = 0;
  size_t i = 0;
  while (i < s.size()) {
    UChar32 c = next_unit(s, i);
    if (!is_ws(c)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim_ws(std::string_view s) { return trim_ws_end(trim_ws_start(s)); }

std::vector<std::string_view> split_chars(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    next_unit(s, i);
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool is_white_space(char32_t c) { return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::vector<std::string_view> split_on(std::string_view s, bool (*is_sep)(char32_t)) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    const size_t at = i;
    UChar32 c = next_unit(s, i);
    if (c < 0 || !is_sep(static_cast<char32_t>(c))) continue;
    if (at > start) pieces.push_back(s.substr(start, at - start));
    start = i;
  }
  if (s.size() > start) pieces.push_back(s.substr(start));
  return pieces;
}

size_t char_count(std::string_view s) {
  size_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    next_unit(s, i);
    ++count;
  }
  return count;
}

std::string_view cut_chars(std::string_view s, size_t n) { return s.substr(0, offset_after(s, n)); }

std::string_view slice_chars(std::string_view s, size_t start, size_t n) {
  return cut_chars(s.substr(offset_after(s, start)), n);
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  // ICU takes 32-bit lengths; longer input goes in pieces cut between units.
  constexpr size_t kPiece = size_t{1} << 30;
  while (!s.empty()) {
    size_t n = s.size();
    if (n > kPiece) {
      n = kPiece;
      for (int k = 0; k < 3 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80; ++k) --n;
    }
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: the same mapping on every machine, whatever its
    // language settings (a Turkish default locale must not change "I").
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(n)), sink,
                              nullptr, status);
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (U_FAILURE(status)) out.append(s.data(), n);  // not reachable with valid arguments
    s.remove_prefix(n);
  }
  return out;
}

}  // namespace mirelo
