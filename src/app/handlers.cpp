/*
 * Connects the shell's window events and a second program start to the application.
 */
#include "app/handlers.h"

#include "app/window_events.h"

namespace mirelo {

void install_window_events(AppContext& ctx) {
  ctx.shell.set_window_event_handler([&ctx](std::string_view label, WindowEvent event) {
    // These local shared pointers keep both states alive during the call, since only raw pointers
    // are passed on.
    auto db = ctx.states.db();
    auto attachment = ctx.states.attachment();
    return on_window_event(ctx.shell, db ? &db->path : nullptr, label, event, attachment.get());
  });
}

void on_second_instance(Shell& shell) {
  if (!shell.has_window("main")) return;
  (void)shell.show("main");
  (void)shell.unminimize("main");
  (void)shell.set_focus("main");
}

}  // namespace mirelo
