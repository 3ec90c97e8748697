// The toast window: a small always-on-top popup at the lower right of the work
// area that shows a message the OC wrote first.  The window itself comes from the
// configuration (label "toast", created hidden); this only fills, places and
// shows it.
#pragma once

#include <string_view>

#include "platform/shell.h"

namespace mirelo {

inline constexpr std::string_view kToastShowEvent = "toast-show";

// Emits `toast-show` {text, oc_name, oc_id} to the toast window, sizes it 480 × 220
// and puts its top-left corner 392 left of and 76 above the work area's lower right
// corner, then shows it without focus.  Without a toast window it logs and returns;
// every other failure is ignored (the message is stored already).
void show_proactive_toast(Shell& shell, std::string_view text, std::string_view oc_name, std::string_view oc_id);

}  // namespace mirelo
