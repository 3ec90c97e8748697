// Whole-text comparison for golden tests: a mismatch names the first differing
// character (counted in Unicode scalar values), both characters and the line
// around it, which a plain string comparison of long Chinese prompts hides.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace mirelo::test {

::testing::AssertionResult same_text(std::string_view actual, std::string_view expected);

}  // namespace mirelo::test
