#include "app/window_mode.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/text.h"
#include "db/meta.h"

namespace mirelo {
namespace {

constexpr LogicalSize kDefaultPhoneSize{480, 800};
constexpr LogicalSize kDefaultDesktopSize{1100, 760};
constexpr LogicalSize kPhoneMin{440, 720};
constexpr LogicalSize kPhoneMax{600, 1000};
constexpr LogicalSize kDesktopMin{900, 600};

// A decimal number with an optional sign, fraction and exponent, and nothing else.
std::optional<double> parse_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Rounded half away from zero and saturated, so any double prints as an integer.
int64_t rounded(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kLimit = 9.2e18;  // inside the int64 range
  return std::llround(std::clamp(v, -kLimit, kLimit));
}

LogicalSize stored_or(std::optional<std::string_view> stored, LogicalSize fallback) {
  if (!stored) return fallback;
  return parse_window_size(*stored).value_or(fallback);
}

// The stored text, or nullopt when unset or unreadable (the error is dropped).
std::optional<std::string> read_size_text(const std::filesystem::path& db, std::string_view key) {
  auto value = get_meta(db, key);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

WindowMode parse_window_mode(std::string_view text) {
  return text == "desktop" ? WindowMode::kDesktop : WindowMode::kPhone;
}

std::string_view window_mode_name(WindowMode mode) {
  return mode == WindowMode::kDesktop ? "desktop" : "phone";
}

std::optional<LogicalSize> parse_window_size(std::string_view text) {
  text = trim_ws(text);
  size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  auto w = parse_decimal(trim_ws(text.substr(0, x)));
  auto h = parse_decimal(trim_ws(text.substr(x + 1)));
  if (!w || !h) return std::nullopt;
  if (!std::isfinite(*w) || !std::isfinite(*h) || *w <= 0 || *h <= 0) return std::nullopt;
  return LogicalSize{*w, *h};
}

std::string format_window_size(LogicalSize size) {
  return fmt::format("{}x{}", rounded(size.width), rounded(size.height));
}

LogicalSize phone_size_from(std::optional<std::string_view> stored) {
  LogicalSize s = stored_or(stored, kDefaultPhoneSize);
  return {std::min(std::max(s.width, kPhoneMin.width), kPhoneMax.width),
          std::min(std::max(s.height, kPhoneMin.height), kPhoneMax.height)};
}

LogicalSize desktop_size_from(std::optional<std::string_view> stored, LogicalSize work_area) {
  LogicalSize s = stored_or(stored, kDefaultDesktopSize);
  // Where the work area is smaller than the desktop minimum, the work area wins.
  return {std::min(std::max(s.width, kDesktopMin.width), std::max(work_area.width, 1.0)),
          std::min(std::max(s.height, kDesktopMin.height), std::max(work_area.height, 1.0))};
}

LogicalSize read_phone_size(const std::filesystem::path& db) {
  return phone_size_from(read_size_text(db, kWinPhoneSizeKey));
}

LogicalSize read_desktop_size(const std::filesystem::path& db, double work_area_width,
                              double work_area_height) {
  return desktop_size_from(read_size_text(db, kWinDesktopSizeKey),
                           {work_area_width, work_area_height});
}

LogicalPoint mode_switch_position(LogicalPoint position, LogicalSize old_size,
                                  LogicalSize new_size, std::optional<LogicalRect> work_area) {
  LogicalPoint lo = position;
  LogicalPoint hi = position;
  if (work_area) {
    lo = {work_area->x, work_area->y};
    hi = {std::max(work_area->x + work_area->width - new_size.width, lo.x),
          std::max(work_area->y + work_area->height - new_size.height, lo.y)};
  }
  double want_x = position.x + old_size.width / 2 - new_size.width / 2;
  double want_y = position.y + old_size.height / 2 - new_size.height / 2;
  return {std::clamp(want_x, lo.x, hi.x), std::clamp(want_y, lo.y, hi.y)};
}

LogicalRect mode_switch_target(WindowMode target, std::optional<std::string_view> stored_size,
                               LogicalRect current, std::optional<LogicalRect> work_area) {
  LogicalSize size;
  if (target == WindowMode::kDesktop) {
    LogicalSize area = work_area ? LogicalSize{work_area->width, work_area->height}
                                 : kFallbackWorkAreaSize;
    size = desktop_size_from(stored_size, area);
  } else {
    size = phone_size_from(stored_size);
  }
  LogicalPoint pos = mode_switch_position({current.x, current.y},
                                          {current.width, current.height}, size, work_area);
  return {pos.x, pos.y, size.width, size.height};
}

std::array<LogicalRect, kAnimationSteps> mode_switch_frames(LogicalRect from, LogicalRect to) {
  std::array<LogicalRect, kAnimationSteps> frames;
  for (int i = 1; i <= kAnimationSteps; ++i) {
    double rest = 1.0 - static_cast<double>(i) / kAnimationSteps;
    double e = 1.0 - rest * rest * rest;
    auto step = [e](double a, double b) { return a + (b - a) * e; };
    frames[i - 1] = {step(from.x, to.x), step(from.y, to.y), step(from.width, to.width),
                     step(from.height, to.height)};
  }
  frames.back() = to;  // no rounding residue on the last frame
  return frames;
}

WindowSizeLimits mode_size_limits(WindowMode mode) {
  if (mode == WindowMode::kDesktop) return {kDesktopMin, std::nullopt, true};
  return {kPhoneMin, kPhoneMax, false};
}

}  // namespace mirelo
