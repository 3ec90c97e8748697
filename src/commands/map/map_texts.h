// The texts of the map commands and map packages.
#pragma once

#include <string_view>

namespace mirelo::map_cmd_text {

#include "commands/map/map_texts.inc"

}  // namespace mirelo::map_cmd_text
