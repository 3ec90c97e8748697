// What every command, window handler and start-up step reaches the application
// through: the shell (windows, events, tray, exit), the task runtime, the
// managed states, the developer flag and the updater's settings.  One per process, created before the
// shell starts its event loop and alive until the process ends.
//
// The network flag is not here: it is the process-wide `network_enabled` of
// app/network.h, which every network path reads directly.
#pragma once

#include <atomic>

#include <string>

#include "app/config.h"
#include "app/managed_states.h"
#include "base/async.h"
#include "platform/shell.h"
#include "platform/updater/updater.h"

namespace mirelo {

struct AppContext {
  AppContext(Shell& shell_, Runtime& runtime_) : shell(shell_), runtime(runtime_) {}
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  Shell& shell;
  Runtime& runtime;
  ManagedStates states;
  // Unlocks the debug commands.  Set from the stored `dev_unlocked` at start-up
  // and by the command that stores it; read without a lock.
  std::atomic<bool> developer_mode{false};
  // Where updates are offered and the key that signs them: the application's
  // configuration, which a test host replaces before the start-up.
  UpdaterSettings updater{std::string(app_config().updater.endpoint), std::string(app_config().updater.public_key)};
};

}  // namespace mirelo
