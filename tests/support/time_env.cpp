#include "support/time_env.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace mirelo::test {

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  if (const char* old = std::getenv("TZ")) previous_ = old;
  setenv("TZ", tz, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (previous_)
    setenv("TZ", previous_->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

std::string midday_time_zone() {
  std::time_t t = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&t, &utc);
  // POSIX offsets count west of UTC: "<MID>+11" is eleven hours behind it.
  int behind = utc.tm_hour - 12;
  return "<MID>" + std::string(behind < 0 ? "-" : "+") + std::to_string(behind < 0 ? -behind : behind);
}

}  // namespace mirelo::test
