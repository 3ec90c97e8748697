#include "platform/x11/x11_window_system.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/core.h>

namespace mirelo {

namespace {

constexpr std::uint32_t kTitleBytes = 2048;
constexpr std::uint32_t kIconicState = 3;
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

template <typename T>
struct Freed {
  T* p = nullptr;
  ~Freed() { std::free(p); }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Every request's error comes back with its reply; dropping it is enough.  The
// error is taken by reference: the order in which a call's arguments are
// evaluated is unspecified, so a copy could be taken before the reply call sets it.
template <typename T>
Freed<T> reply(T* r, xcb_generic_error_t*& err) {
  std::free(err);
  err = nullptr;
  return Freed<T>{r};
}

// A request whose error goes to the event queue (freed with the connection).
template <typename T>
Freed<T> reply(T* r, std::nullptr_t) {
  return Freed<T>{r};
}

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct Atoms {
  xcb_atom_t active_window, net_wm_name, utf8_string, wm_state, client_list_stacking, net_wm_state,
      state_hidden, state_max_vert, state_max_horz, state_skip_taskbar, window_type, type_utility,
      type_toolbar, type_dock, type_menu, type_splash, type_notification, type_tooltip, wm_desktop,
      current_desktop, frame_extents, wm_pid, workarea, resource_manager;
};

class X11WindowSystem final : public WindowSystem {
 public:
  X11WindowSystem(xcb_connection_t* conn, xcb_window_t root) : conn_(conn), root_(root) { intern_atoms(); }
  ~X11WindowSystem() override { xcb_disconnect(conn_); }

  std::optional<WindowId> foreground_window() override {
    std::lock_guard lock(mutex_);
    // The watcher asks every few seconds: both questions go out together, one
    // round trip where there were two.
    std::optional<xcb_get_property_cookie_t> active_cookie;
    if (atoms_.active_window != XCB_ATOM_NONE)
      active_cookie = xcb_get_property(conn_, 0, root_, atoms_.active_window, XCB_ATOM_WINDOW, 0, 1);
    xcb_get_input_focus_cookie_t focus_cookie = xcb_get_input_focus(conn_);
    auto active = active_cookie ? cardinals_reply(*active_cookie, XCB_ATOM_WINDOW) : std::vector<std::uint32_t>{};
    auto focus = reply(xcb_get_input_focus_reply(conn_, focus_cookie, nullptr), nullptr);
    if (!active.empty() && active[0] != 0) return active[0];
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == root_)
      return std::nullopt;
    xcb_window_t w = focus->focus;
    // Up to the root's child: the top-level window that holds the focus.
    for (int depth = 0; depth < 64; ++depth) {
      xcb_generic_error_t* err = nullptr;
      auto tree = reply(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), &err), err);
      if (!tree) return std::nullopt;
      if (tree->parent == root_ || tree->parent == XCB_NONE) return w;
      w = tree->parent;
    }
    return std::nullopt;
  }

  std::string window_title(WindowId window, std::size_t max_units) override {
    std::lock_guard lock(mutex_);
    auto w = static_cast<xcb_window_t>(window);
    // The window is most often its own client (a window manager names the
    // client active; without one there is no frame): its names go out with the
    // first level of the client search, in the same round trip.
    NameCookies own = ask_names(w);
    xcb_window_t client = client_of(w);
    std::optional<std::string> name = read_names(own);
    if (client != w) name = read_names(ask_names(client));
    return name ? cut_title_utf16(*name, max_units) : std::string();
  }

  std::vector<WindowId> top_level_windows() override {
    std::lock_guard lock(mutex_);
    std::vector<WindowId> ids;
    auto stacking = cardinals(root_, atoms_.client_list_stacking, XCB_ATOM_WINDOW, 4096);
    if (!stacking.empty()) {
      for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) ids.push_back(*it);
      return ids;
    }
    xcb_generic_error_t* err = nullptr;
    auto tree = reply(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), &err), err);
    if (!tree) return ids;
    xcb_window_t* children = xcb_query_tree_children(tree.p);
    int n = xcb_query_tree_children_length(tree.p);
    for (int i = n - 1; i >= 0; --i) ids.push_back(children[i]);
    return ids;
  }

  std::optional<WindowFacts> window_facts(WindowId window) override {
    std::lock_guard lock(mutex_);
    auto w = static_cast<xcb_window_t>(window);
    xcb_generic_error_t* err = nullptr;
    auto attrs = reply(xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), &err), err);
    if (!attrs) return std::nullopt;
    err = nullptr;
    auto geo = reply(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), &err), err);
    if (!geo) return std::nullopt;
    err = nullptr;
    auto at = reply(
        xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, w, root_, 0, 0), &err), err);
    if (!at) return std::nullopt;

    WindowFacts facts;
    std::int64_t left = at->dst_x - geo->border_width, top = at->dst_y - geo->border_width;
    std::int64_t right = left + geo->width + 2 * geo->border_width;
    std::int64_t bottom = top + geo->height + 2 * geo->border_width;
    xcb_window_t client = client_of(w);
    // A frame window (no window manager list) already includes its decorations.
    auto extents = cardinals(client, atoms_.frame_extents, XCB_ATOM_CARDINAL, 4);
    if (client == w && extents.size() == 4) {
      left -= extents[0];
      right += extents[1];
      top -= extents[2];
      bottom += extents[3];
    }
    facts.rect = ScreenRect{clamp32(left), clamp32(top), clamp32(right), clamp32(bottom)};
    facts.visible = attrs->map_state == XCB_MAP_STATE_VIEWABLE;

    auto wm_state = cardinals(client, atoms_.wm_state, atoms_.wm_state, 1);
    auto states = cardinals(client, atoms_.net_wm_state, XCB_ATOM_ATOM, 64);
    auto has = [&](xcb_atom_t a) { return std::find(states.begin(), states.end(), a) != states.end(); };
    facts.minimized = (!wm_state.empty() && wm_state[0] == kIconicState) || has(atoms_.state_hidden);
    facts.maximized = has(atoms_.state_max_vert) && has(atoms_.state_max_horz);
    auto types = cardinals(client, atoms_.window_type, XCB_ATOM_ATOM, 16);
    const xcb_atom_t tool_types[] = {atoms_.type_utility, atoms_.type_toolbar,      atoms_.type_dock,
                                     atoms_.type_menu,    atoms_.type_notification, atoms_.type_splash,
                                     atoms_.type_tooltip};
    facts.tool = has(atoms_.state_skip_taskbar) ||
                 std::any_of(types.begin(), types.end(), [&](std::uint32_t t) {
                   return std::find(std::begin(tool_types), std::end(tool_types), t) != std::end(tool_types);
                 });
    auto desktop = cardinals(client, atoms_.wm_desktop, XCB_ATOM_CARDINAL, 1);
    auto current = cardinals(root_, atoms_.current_desktop, XCB_ATOM_CARDINAL, 1);
    facts.cloaked = !desktop.empty() && desktop[0] != kAllDesktops && !current.empty() && desktop[0] != current[0];
    auto pid = cardinals(client, atoms_.wm_pid, XCB_ATOM_CARDINAL, 1);
    if (!pid.empty()) facts.pid = pid[0];
    return facts;
  }

  std::vector<MonitorInfo> monitors() override {
    std::lock_guard lock(mutex_);
    return monitors_locked();
  }

  std::optional<ScreenRect> work_area() override {
    std::lock_guard lock(mutex_);
    auto mons = monitors_locked();
    if (mons.empty()) return std::nullopt;
    ScreenRect mon = mons[0].rect;
    auto current = cardinals(root_, atoms_.current_desktop, XCB_ATOM_CARDINAL, 1);
    std::uint32_t desk = current.empty() ? 0 : current[0];
    auto areas = cardinals(root_, atoms_.workarea, XCB_ATOM_CARDINAL, 4 * 64);
    if (areas.size() < 4) return mon;
    if (4 * (desk + 1) > areas.size()) desk = 0;
    std::int64_t l = static_cast<std::int32_t>(areas[4 * desk]), t = static_cast<std::int32_t>(areas[4 * desk + 1]);
    std::int64_t r = l + areas[4 * desk + 2], b = t + areas[4 * desk + 3];
    ScreenRect out{clamp32(std::max<std::int64_t>(l, mon.left)), clamp32(std::max<std::int64_t>(t, mon.top)),
                   clamp32(std::min<std::int64_t>(r, mon.right)), clamp32(std::min<std::int64_t>(b, mon.bottom))};
    if (out.right <= out.left || out.bottom <= out.top) return mon;
    return out;
  }

  std::uint32_t dpi() override {
    std::lock_guard lock(mutex_);
    auto db = property_bytes(root_, atoms_.resource_manager, XCB_ATOM_STRING, 1 << 16);
    if (db) {
      std::string_view text = *db;
      for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? text.npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.starts_with("Xft.dpi:")) continue;
        double v = std::atof(std::string(line.substr(8)).c_str());
        if (v > 0 && v < 10000) return static_cast<std::uint32_t>(v + 0.5);
      }
    }
    return 96;
  }

  std::optional<PointerState> pointer() override {
    std::lock_guard lock(mutex_);
    xcb_generic_error_t* err = nullptr;
    auto p = reply(xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), &err), err);
    if (!p) return std::nullopt;
    PointerState state;
    state.position = {p->root_x, p->root_y};
    state.left_down = (p->mask & XCB_BUTTON_MASK_1) != 0;
    state.right_down = (p->mask & XCB_BUTTON_MASK_3) != 0;
    err = nullptr;
    auto map = reply(xcb_get_pointer_mapping_reply(conn_, xcb_get_pointer_mapping(conn_), &err), err);
    if (map && xcb_get_pointer_mapping_map_length(map.p) > 0)
      state.buttons_swapped = xcb_get_pointer_mapping_map(map.p)[0] == 3;
    return state;
  }

 private:
  static std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  }

  void intern_atoms() {
    const char* names[] = {"_NET_ACTIVE_WINDOW",
                           "_NET_WM_NAME",
                           "UTF8_STRING",
                           "WM_STATE",
                           "_NET_CLIENT_LIST_STACKING",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_HIDDEN",
                           "_NET_WM_STATE_MAXIMIZED_VERT",
                           "_NET_WM_STATE_MAXIMIZED_HORZ",
                           "_NET_WM_STATE_SKIP_TASKBAR",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_UTILITY",
                           "_NET_WM_WINDOW_TYPE_TOOLBAR",
                           "_NET_WM_WINDOW_TYPE_DOCK",
                           "_NET_WM_WINDOW_TYPE_MENU",
                           "_NET_WM_WINDOW_TYPE_SPLASH",
                           "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                           "_NET_WM_WINDOW_TYPE_TOOLTIP",
                           "_NET_WM_DESKTOP",
                           "_NET_CURRENT_DESKTOP",
                           "_NET_FRAME_EXTENTS",
                           "_NET_WM_PID",
                           "_NET_WORKAREA",
                           "RESOURCE_MANAGER"};
    constexpr std::size_t n = std::size(names);
    static_assert(n * sizeof(xcb_atom_t) == sizeof(Atoms));
    xcb_intern_atom_cookie_t cookies[n];
    for (std::size_t i = 0; i < n; ++i)
      cookies[i] = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    xcb_atom_t values[n];
    for (std::size_t i = 0; i < n; ++i) {
      xcb_generic_error_t* err = nullptr;
      auto r = reply(xcb_intern_atom_reply(conn_, cookies[i], &err), err);
      values[i] = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    std::memcpy(&atoms_, values, sizeof(values));
  }

  // A property of 32-bit items of the given type; empty when absent or unreadable.
  std::vector<std::uint32_t> cardinals(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, std::uint32_t max_items) {
    std::vector<std::uint32_t> out;
    if (prop == XCB_ATOM_NONE) return out;
    return cardinals_reply(xcb_get_property(conn_, 0, w, prop, type, 0, max_items), type);
  }

  // The reply to a request sent earlier, read as cardinals() reads it.
  std::vector<std::uint32_t> cardinals_reply(xcb_get_property_cookie_t cookie, xcb_atom_t type) {
    std::vector<std::uint32_t> out;
    xcb_generic_error_t* err = nullptr;
    auto r = reply(xcb_get_property_reply(conn_, cookie, &err), err);
    if (!r || r->type != type || r->format != 32) return out;
    auto* data = static_cast<std::uint32_t*>(xcb_get_property_value(r.p));
    int n = xcb_get_property_value_length(r.p) / 4;
    out.assign(data, data + n);
    return out;
  }

  // A property of 8-bit items of the given type, at most `max_bytes`.
  std::optional<std::string> property_bytes(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                            std::uint32_t max_bytes = kTitleBytes) {
    if (prop == XCB_ATOM_NONE || type == XCB_ATOM_NONE) return std::nullopt;
    return bytes_reply(xcb_get_property(conn_, 0, w, prop, type, 0, max_bytes / 4), type);
  }

  std::optional<std::string> bytes_reply(xcb_get_property_cookie_t cookie, xcb_atom_t type) {
    xcb_generic_error_t* err = nullptr;
    auto r = reply(xcb_get_property_reply(conn_, cookie, &err), err);
    if (!r || r->type != type || r->format != 8) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(r.p)),
                       static_cast<std::size_t>(xcb_get_property_value_length(r.p)));
  }

  // Both names of a window, asked together; read_names() takes the replies.
  struct NameCookies {
    std::optional<xcb_get_property_cookie_t> net, legacy;
  };

  NameCookies ask_names(xcb_window_t w) {
    NameCookies c;
    if (atoms_.net_wm_name != XCB_ATOM_NONE && atoms_.utf8_string != XCB_ATOM_NONE)
      c.net = xcb_get_property(conn_, 0, w, atoms_.net_wm_name, atoms_.utf8_string, 0, kTitleBytes / 4);
    c.legacy = xcb_get_property(conn_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, kTitleBytes / 4);
    return c;
  }

  // The UTF-8 name, else WM_NAME (STRING read as Latin-1).
  std::optional<std::string> read_names(const NameCookies& c) {
    auto name = c.net ? bytes_reply(*c.net, atoms_.utf8_string) : std::nullopt;
    auto legacy = any_bytes_reply(*c.legacy);
    if (!name && legacy) name = legacy->first == XCB_ATOM_STRING ? latin1_to_utf8(legacy->second) : legacy->second;
    return name;
  }

  // The reply to a request for any 8-bit property, with its type.
  std::optional<std::pair<xcb_atom_t, std::string>> any_bytes_reply(xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* err = nullptr;
    auto r = reply(xcb_get_property_reply(conn_, cookie, &err), err);
    if (!r || r->type == XCB_ATOM_NONE || r->format != 8) return std::nullopt;
    return std::pair{r->type, std::string(static_cast<const char*>(xcb_get_property_value(r.p)),
                                          static_cast<std::size_t>(xcb_get_property_value_length(r.p)))};
  }

  // The application's own window below a frame: the window itself when it
  // carries WM_STATE (or nothing below does), else its first descendant that
  // does, breadth first, four levels down.  A level's WM_STATE checks and the
  // tree queries for the level below go out together: one round trip per level
  // where each window cost one or two (the watcher asks every few seconds).
  xcb_window_t client_of(xcb_window_t w) {
    constexpr int kLevelsBelow = 4;
    std::vector<xcb_window_t> level{w};
    for (int depth = 0; depth <= kLevelsBelow && !level.empty(); ++depth) {
      std::vector<xcb_get_property_cookie_t> states;
      std::vector<xcb_query_tree_cookie_t> trees;
      for (xcb_window_t x : level)
        states.push_back(xcb_get_property(conn_, 0, x, atoms_.wm_state, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
      if (depth < kLevelsBelow)
        for (xcb_window_t x : level) trees.push_back(xcb_query_tree(conn_, x));
      // Every reply is read, also after a find: xcb keeps unread ones.
      std::optional<xcb_window_t> found;
      for (std::size_t i = 0; i < level.size(); ++i) {
        xcb_generic_error_t* err = nullptr;
        auto r = reply(xcb_get_property_reply(conn_, states[i], &err), err);
        if (!found && r && r->type != XCB_ATOM_NONE) found = level[i];
      }
      std::vector<xcb_window_t> next;
      for (xcb_query_tree_cookie_t cookie : trees) {
        xcb_generic_error_t* err = nullptr;
        auto tree = reply(xcb_query_tree_reply(conn_, cookie, &err), err);
        if (found || !tree) continue;
        xcb_window_t* children = xcb_query_tree_children(tree.p);
        next.insert(next.end(), children, children + xcb_query_tree_children_length(tree.p));
      }
      if (found) return *found;
      level = std::move(next);
    }
    return w;
  }

  std::vector<MonitorInfo> monitors_locked() {
    std::vector<MonitorInfo> out;
    xcb_generic_error_t* err = nullptr;
    auto r = reply(xcb_randr_get_monitors_reply(conn_, xcb_randr_get_monitors(conn_, root_, 1), &err), err);
    if (r) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(r.p); it.rem; xcb_randr_monitor_info_next(&it)) {
        MonitorInfo m;
        m.rect = {it.data->x, it.data->y, it.data->x + it.data->width, it.data->y + it.data->height};
        m.primary = it.data->primary != 0;
        out.push_back(m);
      }
    }
    if (out.empty()) {
      const xcb_setup_t* setup = xcb_get_setup(conn_);
      for (auto it = xcb_setup_roots_iterator(setup); it.rem; xcb_screen_next(&it)) {
        if (it.data->root != root_) continue;
        out.push_back({ScreenRect{0, 0, it.data->width_in_pixels, it.data->height_in_pixels}, true});
      }
    }
    auto primary = std::find_if(out.begin(), out.end(), [](const MonitorInfo& m) { return m.primary; });
    if (primary != out.end()) std::rotate(out.begin(), primary, primary + 1);
    return out;
  }

  std::mutex mutex_;
  xcb_connection_t* conn_;
  xcb_window_t root_;
  Atoms atoms_{};
};

}  // namespace

std::expected<std::unique_ptr<WindowSystem>, std::string> make_x11_window_system() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return std::unexpected(std::string("DISPLAY 未设置"));
  int screen_no = 0;
  xcb_connection_t* conn = xcb_connect(display, &screen_no);
  if (int e = xcb_connection_has_error(conn); e != 0) {
    xcb_disconnect(conn);
    return std::unexpected(fmt::format("无法打开显示 {} (xcb 错误 {})", display, e));
  }
  const xcb_setup_t* setup = xcb_get_setup(conn);
  auto it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(conn);
    return std::unexpected(fmt::format("显示 {} 没有屏幕 {}", display, screen_no));
  }
  return std::make_unique<X11WindowSystem>(conn, it.data->root);
}

}  // namespace mirelo
