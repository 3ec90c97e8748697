// A small X client for tests: it makes windows and sets the properties that
// programs and a window manager would set (titles, states, the root's EWMH
// lists), so the X11 window layer can be checked against a private Xvfb.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::test {

class XcbClient {
 public:
  explicit XcbClient(const std::string& display);
  ~XcbClient();
  XcbClient(const XcbClient&) = delete;
  XcbClient& operator=(const XcbClient&) = delete;

  xcb_window_t root() const { return screen_->root; }
  xcb_atom_t atom(const char* name);
  // A top-level window at (x, y), mapped unless asked otherwise.
  xcb_window_t window(int x, int y, int w, int h, bool map = true);
  // A mapped window inside `parent` (as a window manager's frame holds its client).
  xcb_window_t child(xcb_window_t parent, int x, int y, int w, int h);
  void text(xcb_window_t w, const char* prop, const char* type, std::string_view value);
  void cards(xcb_window_t w, const char* prop, const char* type, std::vector<std::uint32_t> values);
  void atoms(xcb_window_t w, const char* prop, std::vector<const char*> names);
  void focus(xcb_window_t w);
  void warp(int x, int y);
  void move(xcb_window_t w, int x, int y);
  void map(xcb_window_t w);
  void unmap(xcb_window_t w);
  // Waits until the server has handled everything sent so far.
  void sync();

 private:
  xcb_connection_t* conn_;
  xcb_screen_t* screen_;
};

}  // namespace mirelo::test
