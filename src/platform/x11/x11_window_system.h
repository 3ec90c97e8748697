// The window layer over X11 (XCB, a connection of its own).  Errors come back
// per request, so a window that vanishes between two calls is simply gone; the
// process-wide Xlib error handler (GTK's) is never involved.  One mutex guards
// the connection.
//
// How the X11 facts map onto the layer:
//  - foreground: the root's _NET_ACTIVE_WINDOW when set, else the input focus
//    followed up to the root's child;
//  - title: of the client window (the window itself, or its first descendant
//    with WM_STATE): _NET_WM_NAME, else WM_NAME (STRING read as Latin-1); at most
//    2 KiB read; invalid UTF-8 becomes U+FFFD; cut to the caller's UTF-16 limit;
//  - list: _NET_CLIENT_LIST_STACKING, else the root's children, topmost first;
//  - visible: mapped and viewable; minimised: WM_STATE iconic or
//    _NET_WM_STATE_HIDDEN; maximised: both _NET_WM_STATE_MAXIMIZED_*; tool: a
//    window type of utility, toolbar, dock, menu, splash, notification or
//    tooltip, or _NET_WM_STATE_SKIP_TASKBAR; cloaked: _NET_WM_DESKTOP names
//    another desktop than _NET_CURRENT_DESKTOP;
//  - rectangle: root coordinates grown by _NET_FRAME_EXTENTS; pid: _NET_WM_PID
//    (absent when the window does not set it);
//  - monitors: RandR (the primary first, else the first), else the screen;
//    DPI: Xft.dpi of the resource database, else 96;
//  - work area: _NET_WORKAREA of the current desktop clipped to the primary
//    monitor, else that monitor;
//  - pointer: QueryPointer; buttons swapped when the pointer map starts with 3.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/window_system.h"

namespace mirelo {

// Opens the display named by $DISPLAY; the error says why it could not.
std::expected<std::unique_ptr<WindowSystem>, std::string> make_x11_window_system();

}  // namespace mirelo
