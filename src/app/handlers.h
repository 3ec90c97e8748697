// The program's handlers that a host registers with its shell besides the IPC
// dispatcher: window events and the callback for a second start of the program.
#pragma once

#include "app/context.h"

namespace mirelo {

// Routes every window event to on_window_event (app/window_events.h), looking
// the database up at each event: a close before the start-up has registered it
// stores nothing.
void install_window_events(AppContext& ctx);

// Someone started the program again: show, un-minimise and focus the main
// window; each failure is ignored and does not stop the next step.
void on_second_instance(Shell& shell);

}  // namespace mirelo
