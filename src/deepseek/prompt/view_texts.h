// The texts of the relation views, the past block and the schedule lines, shared by their builders and tests.
#pragma once

#include <string_view>

namespace mirelo::view_text {

#include "deepseek/prompt/view_texts.inc"

}  // namespace mirelo::view_text
