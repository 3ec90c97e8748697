// A window in front whose title changes every PERIOD seconds, as a busy desktop
// would give the window watcher: it creates one window, names it the active
// window on the root (as a window manager does) and retitles it until killed.
//   retitle_window [period-seconds]     (default 10)
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
  std::free(r);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  int period = argc > 1 ? std::atoi(argv[1]) : 10;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "retitle_window: no display\n");
    return 2;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 100, 100, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  xcb_map_window(c, w);
  xcb_atom_t name = atom(c, "_NET_WM_NAME"), utf8 = atom(c, "UTF8_STRING"), active = atom(c, "_NET_ACTIVE_WINDOW");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, active, XCB_ATOM_WINDOW, 32, 1, &w);
  // Titles that move the scene between a few rules and no rule at all.
  const char* titles[] = {"Document1 - Word", "Notes", "x - Visual Studio Code", "bilibili", "Genshin Impact"};
  for (unsigned i = 0;; ++i) {
    std::string title = std::string(titles[i % 5]) + " " + std::to_string(i);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, name, utf8, 8, title.size(), title.data());
    xcb_flush(c);
    std::this_thread::sleep_for(std::chrono::seconds(period));
  }
}
