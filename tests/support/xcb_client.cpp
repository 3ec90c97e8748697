/*
 * Drives an X server over one XCB connection, so that a test can create windows, write properties
 * and move the focus or the pointer with one call each. XCB queues requests, so the methods that
 * change a window, the focus or the pointer finish with sync(). Property and type names are turned
 * into atoms by a server query on each use.
 */
#include "support/xcb_client.h"

#include <cstdlib>
#include <cstring>

namespace mirelo::test {

XcbClient::XcbClient(const std::string& display) {
  conn_ = xcb_connect(display.c_str(), nullptr);
  screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
}

XcbClient::~XcbClient() { xcb_disconnect(conn_); }

xcb_atom_t XcbClient::atom(const char* name) {
  // The 0 turns off only_if_exists, so an unknown name is created. Without a reply the result is
  // XCB_ATOM_NONE.
  auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

xcb_window_t XcbClient::window(int x, int y, int w, int h, bool map) {
  xcb_window_t id = xcb_generate_id(conn_);
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, id, root(), x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen_->root_visual, 0, nullptr);
  if (map) xcb_map_window(conn_, id);
  sync();
  return id;
}

xcb_window_t XcbClient::child(xcb_window_t parent, int x, int y, int w, int h) {
  xcb_window_t id = xcb_generate_id(conn_);
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, id, parent, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen_->root_visual, 0, nullptr);
  xcb_map_window(conn_, id);
  sync();
  return id;
}

void XcbClient::text(xcb_window_t w, const char* prop, const char* type, std::string_view value) {
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom(prop), atom(type), 8, value.size(), value.data());
  sync();
}

void XcbClient::cards(xcb_window_t w, const char* prop, const char* type, std::vector<std::uint32_t> values) {
  // Format 32 counts the length in 32-bit units, not bytes: three values are passed as 3 and carry
  // 12 bytes.
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom(prop), atom(type), 32, values.size(), values.data());
  sync();
}

void XcbClient::atoms(xcb_window_t w, const char* prop, std::vector<const char*> names) {
  std::vector<std::uint32_t> values;
  for (auto* n : names) values.push_back(atom(n));
  cards(w, prop, "ATOM", values);
}

void XcbClient::focus(xcb_window_t w) {
  xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
  sync();
}

void XcbClient::warp(int x, int y) {
  // With no source window the four zeros are ignored, and x and y are absolute positions on the
  // root.
  xcb_warp_pointer(conn_, XCB_NONE, root(), 0, 0, 0, 0, x, y);
  sync();
}

void XcbClient::move(xcb_window_t w, int x, int y) {
  // The values must follow the order of the mask bits, X before Y.
  std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
  xcb_configure_window(conn_, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  sync();
}

void XcbClient::map(xcb_window_t w) {
  xcb_map_window(conn_, w);
  sync();
}

void XcbClient::unmap(xcb_window_t w) {
  xcb_unmap_window(conn_, w);
  sync();
}

// The server handles a connection's requests in order, so the reply to this query proves that the
// earlier ones are done. Its content is not used.
void XcbClient::sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

}  // namespace mirelo::test
