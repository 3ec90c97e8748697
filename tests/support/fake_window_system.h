// A window layer that a test scripts: a list of windows (topmost first) with
// titles and facts, the foreground window, monitors, work area, DPI and pointer.
// Thread-safe, so a test may change it while a thread of the program reads it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_system.h"

namespace mirelo::test {

struct FakeWindow {
  WindowId id = 0;
  std::string title;
  WindowFacts facts;
};

class FakeWindowSystem final : public WindowSystem {
 public:
  // --- Scripting ---
  // Adds a visible window with a process id on top of the others.
  void add(WindowId id, std::string title, ScreenRect rect, std::uint32_t pid = 4242);
  void remove(WindowId id);
  void set_title(WindowId id, std::string title);
  void set_facts(WindowId id, WindowFacts facts);
  void set_foreground(std::optional<WindowId> id);
  void set_work_area(std::optional<ScreenRect> area);
  void set_monitors(std::vector<MonitorInfo> monitors);
  void set_dpi(std::uint32_t dpi);
  void set_pointer(std::optional<PointerState> pointer);

  // --- WindowSystem ---
  std::optional<WindowId> foreground_window() override;
  std::string window_title(WindowId window, std::size_t max_utf16_units) override;
  std::vector<WindowId> top_level_windows() override;
  std::optional<WindowFacts> window_facts(WindowId window) override;
  std::vector<MonitorInfo> monitors() override;
  std::optional<ScreenRect> work_area() override;
  std::uint32_t dpi() override;
  std::optional<PointerState> pointer() override;

 private:
  FakeWindow* find(WindowId id);  // caller holds mutex_

  std::mutex mutex_;
  std::vector<FakeWindow> windows_;  // topmost first
  std::optional<WindowId> foreground_;
  std::optional<ScreenRect> work_area_ = ScreenRect{0, 0, 1920, 1080};
  // (count, value) rather than a braced list: GCC 12 warns of the list's temporary
  // as maybe uninitialised where the fixture is inlined.
  std::vector<MonitorInfo> monitors_ = std::vector<MonitorInfo>(1, MonitorInfo{ScreenRect{0, 0, 1920, 1080}, true});
  std::uint32_t dpi_ = 96;
  std::optional<PointerState> pointer_;
};

}  // namespace mirelo::test
