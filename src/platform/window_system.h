// What the back-end sees of the other programs' windows: the foreground window
// and its title, the top-level windows with their rectangles and states, the
// monitors, the work area, the DPI, the cursor and the mouse buttons.
//
// Three implementations: X11 (platform/x11), a null one for a machine without a
// display (no foreground window, no windows, no work area, DPI 0), and a
// scripted fake for tests (tests/support/fake_window_system.h).
//
// All coordinates are physical pixels of the virtual screen; rectangles are
// left, top, right, bottom.  Every call may run on any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

// A top-level window; 0 is no window.
using WindowId = std::uint64_t;

struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// A coordinate worked out in 64 bits, clamped to the 32-bit range of the screen.
inline std::int32_t saturate_coordinate(std::int64_t v) {
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// What is known of one top-level window at the moment it is asked.
struct WindowFacts {
  ScreenRect rect;  // the outer rectangle, frame included
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool tool = false;     // a helper window (palette, dock, menu, ...), not an application window
  bool cloaked = false;  // present but not shown (on another virtual desktop)
  std::optional<std::uint32_t> pid;  // absent when the window does not say
};

struct MonitorInfo {
  ScreenRect rect;
  bool primary = false;
};

struct PointerState {
  ScreenPoint position;
  bool left_down = false;
  bool right_down = false;
  bool buttons_swapped = false;  // the primary button is the right one
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The window the user works in; nullopt when there is none.
  virtual std::optional<WindowId> foreground_window() = 0;
  // The window's title as UTF-8 (invalid bytes as U+FFFD) cut to at most
  // `max_utf16_units` UTF-16 units; empty when it has none or is gone.
  virtual std::string window_title(WindowId window, std::size_t max_utf16_units) = 0;
  // Every top-level window, the topmost first.
  virtual std::vector<WindowId> top_level_windows() = 0;
  // nullopt when the window is gone or cannot be measured.
  virtual std::optional<WindowFacts> window_facts(WindowId window) = 0;
  // The monitors, the primary one (or the first) first; empty when unknown.
  virtual std::vector<MonitorInfo> monitors() = 0;
  // The primary monitor's area without panels; nullopt when unknown.
  virtual std::optional<ScreenRect> work_area() = 0;
  // Dots per inch of the screen (96 at scale 1); 0 when unknown.
  virtual std::uint32_t dpi() = 0;
  virtual std::optional<PointerState> pointer() = 0;
};

// The layer of a machine without windows to watch.
std::unique_ptr<WindowSystem> make_null_window_system();

// The title cut to at most `max_units` UTF-16 units without splitting a
// character; invalid UTF-8 becomes U+FFFD first.
std::string cut_title_utf16(std::string_view title, std::size_t max_units);

}  // namespace mirelo
