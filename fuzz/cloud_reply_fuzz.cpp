// Feeds reply bodies of the cloud service to the strict record reader, as the
// account requests read them, and checks that both reading routes agree, that a
// record reads back from what it writes, and the rules applied to the values.
//
// Input: the reply body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/text.h"
#include "cloud/account.h"
#include "cloud/status.h"
#include "fuzz_check.h"

namespace {

using namespace mirelo;
using fuzz::check;

// "MM-DD" with month 01-12 and day 01-31, spelled out digit by digit.
bool is_month_day(std::string_view s) {
  if (s.size() != 5 || s[2] != '-') return false;
  auto digit = [&](size_t i, char lo, char hi) { return s[i] >= lo && s[i] <= hi; };
  bool month = (s[0] == '0' && digit(1, '1', '9')) || (s[0] == '1' && digit(1, '0', '2'));
  bool day = (s[3] == '0' && digit(4, '1', '9')) || (digit(3, '1', '2') && digit(4, '0', '9')) ||
             (s[3] == '3' && digit(4, '0', '1'));
  return month && day;
}

void check_email(const std::string& email) {
  std::string masked = mask_email(email);
  check(is_valid_utf8(masked));
  auto at = email.find('@');
  if (at == std::string::npos || at == 0) {
    check(masked == "***");
  } else {
    check(masked.ends_with("***@" + email.substr(at + 1)));
    check(email.starts_with(masked.substr(0, masked.size() - (email.size() - at) - 3)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse_json(text);
  if (value) check(is_valid_utf8(write_json(*value)));

  fuzz::check_both_routes<MeResponse>(text);
  fuzz::check_both_routes<LoginResponse>(text);
  fuzz::check_both_routes<CloudStatus>(text);

  if (auto login = read_json<LoginResponse>(text)) {
    check(is_valid_utf8(login->account.email) && is_valid_utf8(login->token));
    check_email(login->account.email);
  }
  if (auto me = read_json<MeResponse>(text); me && me->birthday) {
    const std::string& b = *me->birthday;
    check(is_valid_utf8(b));
    check(is_valid_birthday_md(b) == is_month_day(b));
  }
  return 0;
}
