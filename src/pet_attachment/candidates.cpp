/*
 * Finds windows whose top edge the pet can attach to and computes where the pet then goes.
 * Enumeration inspects each top-level window and keeps those without an exclusion; the list step
 * narrows them to a point's surroundings and sorts them, and the pick step takes the first one
 * close enough. The ratio and placement functions are counterparts: one turns a point into a
 * fraction of the window's width, the other turns that fraction back into a pet rectangle.
 */
#include "pet_attachment/candidates.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mirelo {

namespace {

// Both edges count as inside. For a window from 100 to 300, x 80 gives 20 and x 300 gives 0.
std::int64_t horizontal_distance(std::int64_t x, const ScreenRect& r) {
  if (x < r.left) return r.left - x;
  if (x > r.right) return x - r.right;
  return 0;
}

std::int64_t overlap(const ScreenRect& a, const ScreenRect& b) {
  std::int64_t w = std::min<std::int64_t>(a.right, b.right) - std::max<std::int64_t>(a.left, b.left);
  std::int64_t h = std::min<std::int64_t>(a.bottom, b.bottom) - std::max<std::int64_t>(a.top, b.top);
  // Both sides are tested before multiplying, since two negative sides would give a positive area
  // for rectangles that do not touch.
  return w > 0 && h > 0 ? w * h : 0;
}

// The monitor that shares most of the window, else the first.
std::optional<ScreenRect> nearest_monitor(const std::vector<MonitorInfo>& monitors, const ScreenRect& r) {
  if (monitors.empty()) return std::nullopt;
  const MonitorInfo* best = &monitors[0];
  for (const auto& m : monitors)
    if (overlap(m.rect, r) > overlap(best->rect, r)) best = &m;
  return best->rect;
}

// Allows one pixel of difference either way, so a window just short of or beyond the monitor's
// edge still counts as full screen.
bool within_one(std::int64_t a, std::int64_t b) { return a - b <= 1 && b - a <= 1; }

}  // namespace

// Gives nullopt when the window cannot be measured: no facts, an empty rectangle, no monitor or a
// zero DPI. A measurable but unsuitable window still gives a record, with the reason in its
// exclusion.
std::optional<WindowRecord> inspect_window(WindowSystem& windows, WindowId window, std::uint32_t pid,
                                           const std::set<WindowId>& excluded, std::uint32_t own_pid) {
  auto facts = windows.window_facts(window);
  if (!facts || facts->rect.right <= facts->rect.left || facts->rect.bottom <= facts->rect.top) return std::nullopt;
  auto monitor = nearest_monitor(windows.monitors(), facts->rect);
  if (!monitor) return std::nullopt;
  std::uint32_t dpi = windows.dpi();
  if (dpi == 0) return std::nullopt;
  WindowRecord rec{window, pid, facts->rect, *monitor, dpi, Exclusion::kNone};
  const ScreenRect& r = facts->rect;
  bool full_screen = within_one(r.left, monitor->left) && within_one(r.top, monitor->top) &&
                     within_one(r.right, monitor->right) && within_one(r.bottom, monitor->bottom);
  // The first match wins, so a minimized window of the own process is reported as kOwnProcess.
  if (excluded.contains(window)) rec.exclusion = Exclusion::kExcludedWindow;
  else if (pid == own_pid) rec.exclusion = Exclusion::kOwnProcess;
  else if (!facts->visible) rec.exclusion = Exclusion::kInvisible;
  else if (facts->cloaked) rec.exclusion = Exclusion::kCloaked;
  else if (facts->minimized) rec.exclusion = Exclusion::kMinimized;
  else if (facts->tool) rec.exclusion = Exclusion::kToolWindow;
  else if (facts->maximized) rec.exclusion = Exclusion::kMaximized;
  else if (full_screen) rec.exclusion = Exclusion::kFullScreen;
  return rec;
}

std::vector<WindowRecord> enum_attach_candidates(WindowSystem& windows, const std::set<WindowId>& excluded,
                                                 std::uint32_t own_pid) {
  std::vector<WindowRecord> out;
  for (WindowId id : windows.top_level_windows()) {
    auto facts = windows.window_facts(id);
    // A window that does not name its process is not an application window here.
    if (!facts || !facts->pid || *facts->pid == 0) continue;
    auto rec = inspect_window(windows, id, *facts->pid, excluded, own_pid);
    if (rec && rec->exclusion == Exclusion::kNone) out.push_back(*rec);
  }
  return out;
}

std::vector<AttachCandidate> list_attach_candidates(WindowSystem& windows, WindowId pet, std::int32_t x,
                                                    std::int32_t y, std::int64_t reach, std::uint32_t own_pid) {
  std::vector<AttachCandidate> out;
  auto eligible = enum_attach_candidates(windows, {pet}, own_pid);
  // The z index is the position among eligible windows, not among all windows on the screen.
  for (std::size_t z = 0; z < eligible.size(); ++z) {
    const auto& w = eligible[z];
    std::int64_t dx = horizontal_distance(x, w.rect);
    std::int64_t dy = std::llabs(std::int64_t{y} - w.rect.top);
    if (dx <= reach && dy <= reach) out.push_back({w.window, w.pid, w.rect, w.dpi, z});
  }
  std::stable_sort(out.begin(), out.end(), [y](const AttachCandidate& a, const AttachCandidate& b) {
    // Distance to the top edge counts in both directions. At y 100, tops at 90 and 110 are both 10
    // away, so the window nearer the front comes first.
    std::int64_t da = std::llabs(std::int64_t{y} - a.rect.top), db = std::llabs(std::int64_t{y} - b.rect.top);
    if (da != db) return da < db;
    if (a.z_index != b.z_index) return a.z_index < b.z_index;
    return a.window < b.window;
  });
  return out;
}

// Returns the first match, so the result is the best one only if the list has the order made by
// list_attach_candidates.
std::optional<AttachCandidate> pick_top_edge_candidate(const std::vector<AttachCandidate>& sorted, std::int32_t x,
                                                       std::int32_t y) {
  for (const auto& c : sorted) {
    // The reach grows with the DPI: 28 pixels at 96, 42 at 144, and at least 1.
    std::int64_t reach = std::max<std::int64_t>(std::llround(c.dpi * 28.0 / 96.0), 1);
    if (horizontal_distance(x, c.rect) <= reach && std::llabs(std::int64_t{c.rect.top} - y) <= reach) return c;
  }
  return std::nullopt;
}

double attach_ratio(std::int32_t x, const ScreenRect& target) {
  std::int64_t w = std::int64_t{target.right} - target.left;
  // For a window from 100 to 300, x 150 gives 50 / 200 = 0.25, and x 80 gives -0.1, which is
  // clamped to 0. Widths below 2 divide by 1, which avoids a division by zero.
  double ratio = static_cast<double>(std::int64_t{x} - target.left) / static_cast<double>(w >= 2 ? w : 1);
  return std::clamp(ratio, 0.0, 1.0);
}

ScreenRect place_on_top_edge(const ScreenRect& target, double ratio, std::int32_t mount_x, std::int32_t mount_y,
                             std::int32_t pet_width, std::int32_t pet_height) {
  double w = static_cast<double>(std::int64_t{target.right} - target.left);
  double along = std::round(w * ratio);
  // NaN counts as no offset, and the clamp keeps the value inside the 64-bit range, since casting
  // a larger double is undefined.
  std::int64_t offset = std::isnan(along) ? 0 : static_cast<std::int64_t>(std::clamp(along, -4e18, 4e18));
  // With a target from 100 to 300, ratio 0.25 and mount x 20, the left edge is 100 + 50 - 20 =
  // 130, which puts the mount point at 150.
  std::int32_t left = saturate_coordinate(std::int64_t{target.left} + offset - mount_x);
  std::int32_t top = saturate_coordinate(std::int64_t{target.top} - mount_y);
  // Right and bottom are counted from the final left and top, so they follow any adjustment made
  // to those.
  return ScreenRect{left, top, saturate_coordinate(std::int64_t{left} + pet_width),
                    saturate_coordinate(std::int64_t{top} + pet_height)};
}

}  // namespace mirelo
