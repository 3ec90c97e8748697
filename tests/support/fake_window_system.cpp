/*
 * Keeps a scripted desktop in plain members: the setters replace values and the WindowSystem
 * overrides return copies, with every public method holding mutex_ for its whole body. The values
 * are not checked against one another, so the foreground id may name a window that is not in the
 * list, and removing a window leaves foreground_ as it was.
 */
#include "support/fake_window_system.h"

#include <algorithm>
#include <utility>

namespace mirelo::test {

using Lock = std::lock_guard<std::mutex>;

// The pointer leads into windows_, so it must not be used after mutex_ is released or after an
// insert or erase, which can move the elements. If an id was added twice, the topmost entry is
// found.
FakeWindow* FakeWindowSystem::find(WindowId id) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const FakeWindow& w) { return w.id == id; });
  return it == windows_.end() ? nullptr : &*it;
}

void FakeWindowSystem::add(WindowId id, std::string title, ScreenRect rect, std::uint32_t pid) {
  Lock lock(mutex_);
  WindowFacts facts;
  facts.rect = rect;
  facts.visible = true;
  facts.pid = pid;
  // Inserting at the front makes the newest window topmost: adding 1 and then 2 lists 2, 1.
  windows_.insert(windows_.begin(), FakeWindow{id, std::move(title), facts});
}

void FakeWindowSystem::remove(WindowId id) {
  Lock lock(mutex_);
  // Drops every entry with this id; an unknown id changes nothing.
  std::erase_if(windows_, [&](const FakeWindow& w) { return w.id == id; });
}

void FakeWindowSystem::set_title(WindowId id, std::string title) {
  Lock lock(mutex_);
  if (auto* w = find(id)) w->title = std::move(title);
}

void FakeWindowSystem::set_facts(WindowId id, WindowFacts facts) {
  Lock lock(mutex_);
  if (auto* w = find(id)) w->facts = facts;
}

void FakeWindowSystem::set_foreground(std::optional<WindowId> id) {
  Lock lock(mutex_);
  foreground_ = id;
}

void FakeWindowSystem::set_work_area(std::optional<ScreenRect> area) {
  Lock lock(mutex_);
  work_area_ = area;
}

void FakeWindowSystem::set_monitors(std::vector<MonitorInfo> monitors) {
  Lock lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeWindowSystem::set_dpi(std::uint32_t dpi) {
  Lock lock(mutex_);
  dpi_ = dpi;
}

void FakeWindowSystem::set_pointer(std::optional<PointerState> pointer) {
  Lock lock(mutex_);
  pointer_ = pointer;
}

std::optional<WindowId> FakeWindowSystem::foreground_window() {
  Lock lock(mutex_);
  return foreground_;
}

std::string FakeWindowSystem::window_title(WindowId window, std::size_t max_utf16_units) {
  Lock lock(mutex_);
  auto* w = find(window);
  // The limit is applied on each read, so the stored title keeps its full length. An unknown
  // window gives the same empty string as an untitled one.
  return w ? cut_title_utf16(w->title, max_utf16_units) : std::string();
}

std::vector<WindowId> FakeWindowSystem::top_level_windows() {
  Lock lock(mutex_);
  std::vector<WindowId> ids;
  for (const auto& w : windows_) ids.push_back(w.id);
  return ids;
}

std::optional<WindowFacts> FakeWindowSystem::window_facts(WindowId window) {
  Lock lock(mutex_);
  auto* w = find(window);
  if (w == nullptr) return std::nullopt;
  return w->facts;
}

std::vector<MonitorInfo> FakeWindowSystem::monitors() {
  Lock lock(mutex_);
  return monitors_;
}

std::optional<ScreenRect> FakeWindowSystem::work_area() {
  Lock lock(mutex_);
  return work_area_;
}

std::uint32_t FakeWindowSystem::dpi() {
  Lock lock(mutex_);
  return dpi_;
}

std::optional<PointerState> FakeWindowSystem::pointer() {
  Lock lock(mutex_);
  return pointer_;
}

}  // namespace mirelo::test
