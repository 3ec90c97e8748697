// What every command, window handler and start-up step reaches the application
// through: the shell (windows, events, tray, exit), the task runtime, the
// managed states and the developer flag.  One per process, created before the
// shell starts its event loop and alive until the process ends.
//
// The network flag is not here: it is the process-wide `network_enabled` of
// app/network.h, which every network path reads directly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/managed_states.h"
#include "base/async.h"
#include "platform/shell.h"
#include "platform/window_system.h"

namespace mirelo {

// Ends with the AppContext.  A background thread that uses the context waits on
// it between rounds and holds `mutex` while it works, so the context's end waits
// for the round in progress and no round starts afterwards.  In the product the
// context lives until the process ends; tests create and drop several.
struct ContextLifetime {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;

  // With `lock` held on `mutex`: waits up to `period`; false once the context ended.
  bool wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds period) {
    return !changed.wait_for(lock, period, [this] { return ended; });
  }
  void end() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    changed.notify_all();
  }
};

struct AppContext {
  AppContext(Shell& shell_, Runtime& runtime_) : shell(shell_), runtime(runtime_) {}
  ~AppContext() { lifetime->end(); }
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  Shell& shell;
  Runtime& runtime;
  ManagedStates states;
  // Unlocks the debug commands.  Set from the stored `dev_unlocked` at start-up
  // and by the command that stores it; read without a lock.
  std::atomic<bool> developer_mode{false};
  // The other programs' windows (the null layer until the host installs another).
  std::shared_ptr<WindowSystem> window_system = make_null_window_system();
  std::shared_ptr<ContextLifetime> lifetime = std::make_shared<ContextLifetime>();
};

}  // namespace mirelo
