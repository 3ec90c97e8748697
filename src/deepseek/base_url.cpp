/*
 * Decides whether a base URL is acceptable by comparing a trimmed, lowercased copy with fixed
 * schemes and hosts; the caller's text is left as it is.
 */
#include "deepseek/base_url.h"

#include <string>

#include "base/text.h"

namespace mirelo {

bool is_allowed_base_url(std::string_view url) {
  std::string_view trimmed = trim_ws(url);
  if (trimmed.empty()) return false;
  // Only ASCII letters are folded: a host spelled with other case-insensitive
  // characters must not turn into "localhost".
  std::string lower(trimmed);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view s = lower;

  constexpr std::string_view kHttps = "https://";
  if (s.starts_with(kHttps)) return s.size() > kHttps.size();

  constexpr std::string_view kHttp = "http://";
  if (!s.starts_with(kHttp)) return false;
  std::string_view rest = s.substr(kHttp.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Without this test "localhost:80@other" would pass as localhost below, although the host is
  // what follows the '@'.
  if (authority.find('@') != std::string_view::npos) return false;

  constexpr std::string_view kLoopback6 = "[::1]";
  // Handled apart because cutting at the first ':' would leave only "[". After the bracket only
  // the end or a port may follow, so "[::1]x" is refused.
  if (authority.starts_with(kLoopback6)) {
    return authority.size() == kLoopback6.size() || authority[kLoopback6.size()] == ':';
  }
  std::string_view host = authority.substr(0, authority.find(':'));
  // Whole hosts are compared, not prefixes: "localhost.example" fails.
  return host == "localhost" || host == "127.0.0.1";
}

}  // namespace mirelo
