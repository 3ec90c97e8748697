// The texts of the location block, shared by its builder and tests.
#pragma once

#include <string_view>

namespace mirelo::location_text {

#include "deepseek/prompt/location_texts.inc"

}  // namespace mirelo::location_text
