/*
 * Checks the rule for which base addresses may be used, as one table of addresses and verdicts fed
 * to is_allowed_base_url. With https, anything that follows the scheme will do; plain http is
 * limited to this machine; other schemes, or none, are refused. The tests share no state, so a new
 * case is just another row.
 */
#include "deepseek/base_url.h"

#include <gtest/gtest.h>

namespace mirelo {
namespace {

struct Case {
  const char* url;
  bool allowed;
};

TEST(BaseUrl, Table) {
  const Case cases[] = {
      // Empty and blank.
      {"", false},
      {"   ", false},
      {"\t\n\u3000", false},
      // https: anything after the scheme.
      {"https://", false},
      {"https://x", true},
      {"https://api.example.com/v1", true},
      {"HTTPS://API.EXAMPLE.COM", true},
      {"HtTpS://a", true},
      {"https://user:pw@host", true},
      {"https://a b", true},
      {"https:///path", true},
      {"  https://api.example.com  ", true},
      {"\u3000https://x\u00a0", true},
      // http to this machine.
      {"http://localhost", true},
      {"http://localhost:8080", true},
      {"http://localhost:8080/v1?x=1#f", true},
      {"http://LOCALHOST:1", true},
      {"HTTP://LocalHost/", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:11434/api", true},
      {"http://127.0.0.1?q", true},
      {"http://127.0.0.1#frag", true},
      {"http://[::1]", true},
      {"http://[::1]:8000", true},
      {"http://[::1]/v1", true},
      {"http://localhost:abc", true},   // the port is not examined
      {"http://localhost:", true},
      {"http://localhost:80:90", true},
      {" http://localhost:1 ", true},
      // http anywhere else.
      {"http://", false},
      {"http:///v1", false},
      {"http://?x", false},
      {"http://example.com", false},
      {"http://192.168.1.10:8080", false},
      {"http://127.0.0.2", false},
      {"http://0.0.0.0", false},
      {"http://[::2]", false},
      {"http://[::1]x", false},
      {"http://[::1]abc:80", false},
      {"http://[0:0:0:0:0:0:0:1]", false},
      {"http://localhost.example.com", false},
      {"http://localhostx:80", false},
      {"http://127.0.0.1.nip.io", false},
      {"http://127.0.0.10", false},
      {"http://user@localhost", false},
      {"http://user:pw@127.0.0.1:80", false},
      {"http://evil.com@localhost", false},
      {"http://localhost@evil.com", false},
      {"http://[::1]@evil.com", false},
      {"http://localhost/@evil", true},   // "@" after the authority is a path
      {"http://ｌｏｃａｌｈｏｓｔ", false},  // only ASCII letters fold
      {"http://LOCALHOST\u212a", false},
      // Other schemes or no scheme.
      {"ftp://localhost", false},
      {"ws://localhost", false},
      {"localhost:8080", false},
      {"api.example.com", false},
      {"https:/x", false},
      {"http:localhost", false},
      {"//localhost", false},
  };
  // The quotes around the address keep blank and empty cases visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(is_allowed_base_url(c.url), c.allowed) << "\"" << c.url << "\"";
}

}  // namespace
}  // namespace mirelo
