// A shell window's outer geometry in physical pixels (the shell speaks logical
// ones): the logical value times the window's scale factor, rounded.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "platform/window_system.h"

namespace mirelo {

struct PhysicalSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The scale factor, or 1 when it cannot be read.
double scale_or_one(const Shell& shell, std::string_view label);
std::expected<ScreenPoint, std::string> physical_position(const Shell& shell, std::string_view label);
std::expected<PhysicalSize, std::string> physical_size(const Shell& shell, std::string_view label);
ShellStatus set_physical_position(Shell& shell, std::string_view label, ScreenPoint position);

}  // namespace mirelo
