// The festival calendar and the date and time phrases, shared by their builders
// and tests.
#pragma once

#include <string_view>

namespace mirelo::time_text {

struct FixedFestival {
  unsigned month, day;
  std::string_view name;
};
struct LunarFestival {
  int year;
  unsigned month, day;
  std::string_view name;
};

#include "deepseek/prompt/time_phrase_texts.inc"

}  // namespace mirelo::time_text
