// The texts of the user profile, day count and bond-stage blocks, shared by their builders and tests.
#pragma once

#include <string_view>

namespace mirelo::bond_text {

#include "deepseek/prompt/bond_texts.inc"

}  // namespace mirelo::bond_text
