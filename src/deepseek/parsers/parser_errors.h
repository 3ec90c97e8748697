// The error texts of the reply parsers, shared by the parsers and their tests.
#pragma once

#include <string_view>

namespace mirelo::parser_text {

#include "deepseek/parsers/parser_errors.inc"

}  // namespace mirelo::parser_text
