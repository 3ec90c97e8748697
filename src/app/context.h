// What every command, window handler and start-up step reaches the application
// through: the shell (windows, events, tray, exit), the task runtime, the
// managed states and the developer flag.  One per process, created before the
// shell starts its event loop and alive until the process ends.
//
// The network flag is not here: it is the process-wide `network_enabled` of
// app/network.h, which every network path reads directly.
#pragma once

#include <atomic>

#include "app/managed_states.h"
#include "base/async.h"
#include "platform/shell.h"

namespace mirelo {

struct AppContext {
  AppContext(Shell& shell_, Runtime& runtime_) : shell(shell_), runtime(runtime_) {}
  ~AppContext();  // the crash reporter stops reporting through it
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  Shell& shell;
  Runtime& runtime;
  ManagedStates states;
  // Unlocks the debug commands.  Set from the stored `dev_unlocked` at start-up
  // and by the command that stores it; read without a lock.
  std::atomic<bool> developer_mode{false};
};

}  // namespace mirelo
