// The texts of the map store (validation messages and log lines).
#pragma once

#include <string_view>

namespace mirelo::map_text {

#include "db/map/map_texts.inc"

}  // namespace mirelo::map_text
