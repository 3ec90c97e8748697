/*
 * Converts window geometry between the shell's logical units and physical pixels, reading the
 * scale factor afresh on each call. Reads multiply by it and round, while placing a window divides
 * by it and keeps the fraction. A failed geometry read passes its error on.
 */
#include "platform/physical_window.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mirelo {

namespace {

// NaN becomes 0 and out-of-range values saturate, because casting either straight to int32 is
// undefined. Halves round away from zero, so 2.5 gives 3.
std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  return static_cast<std::int32_t>(std::clamp(r, double(std::numeric_limits<std::int32_t>::min()),
                                              double(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

double scale_or_one(const Shell& shell, std::string_view label) {
  auto s = shell.scale_factor(label);
  return s && *s > 0 ? *s : 1.0;
}

std::expected<ScreenPoint, std::string> physical_position(const Shell& shell, std::string_view label) {
  auto p = shell.outer_position(label);
  if (!p) return std::unexpected(p.error());
  double s = scale_or_one(shell, label);
  return ScreenPoint{to_i32(p->x * s), to_i32(p->y * s)};
}

std::expected<PhysicalSize, std::string> physical_size(const Shell& shell, std::string_view label) {
  auto z = shell.outer_size(label);
  if (!z) return std::unexpected(z.error());
  double s = scale_or_one(shell, label);
  return PhysicalSize{to_i32(z->width * s), to_i32(z->height * s)};
}

ShellStatus set_physical_position(Shell& shell, std::string_view label, ScreenPoint position) {
  double s = scale_or_one(shell, label);
  return shell.set_position(label, LogicalPoint{position.x / s, position.y / s});
}

}  // namespace mirelo
