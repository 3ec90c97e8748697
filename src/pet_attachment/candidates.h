// The other applications' top-level windows that the pet may attach to: the
// inspection of one window, the candidate list for a point, the choice of one
// and the arithmetic that sets the pet's mount point on a window's top edge.
// Physical pixels; integer arithmetic in 64 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "platform/window_system.h"

namespace mirelo {

enum class Exclusion { kNone, kExcludedWindow, kOwnProcess, kInvisible, kCloaked, kMinimized, kToolWindow, kMaximized, kFullScreen };

struct WindowRecord {
  WindowId window = 0;
  std::uint32_t pid = 0;
  ScreenRect rect;
  ScreenRect monitor;
  std::uint32_t dpi = 0;
  Exclusion exclusion = Exclusion::kNone;
};

struct AttachCandidate {
  WindowId window = 0;
  std::uint32_t pid = 0;
  ScreenRect rect;
  std::uint32_t dpi = 0;
  std::size_t z_index = 0;
};

std::optional<WindowRecord> inspect_window(WindowSystem& windows, WindowId window, std::uint32_t pid,
                                           const std::set<WindowId>& excluded, std::uint32_t own_pid);
// Eligible windows, topmost first.
std::vector<WindowRecord> enum_attach_candidates(WindowSystem& windows, const std::set<WindowId>& excluded,
                                                 std::uint32_t own_pid);
// Sorted by vertical distance, z-order, then handle.
std::vector<AttachCandidate> list_attach_candidates(WindowSystem& windows, WindowId pet, std::int32_t x,
                                                    std::int32_t y, std::int64_t reach, std::uint32_t own_pid);
std::optional<AttachCandidate> pick_top_edge_candidate(const std::vector<AttachCandidate>& sorted, std::int32_t x,
                                                       std::int32_t y);
double attach_ratio(std::int32_t x, const ScreenRect& target);
ScreenRect place_on_top_edge(const ScreenRect& target, double ratio, std::int32_t mount_x, std::int32_t mount_y,
                             std::int32_t pet_width, std::int32_t pet_height);

}  // namespace mirelo
