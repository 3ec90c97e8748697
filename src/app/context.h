// What every command, window handler and start-up step reaches the application
// through: the shell (windows, events, tray, exit), the task runtime, the
// managed states, the developer flag and the updater's settings.  One per
// process, created before the shell starts its event loop and alive until the
// process ends.
//
// The network flag is not here: it is the process-wide `network_enabled` of
// app/network.h, which every network path reads directly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <string>

#include "app/config.h"
#include "app/managed_states.h"
#include "base/async.h"
#include "base/countdown.h"
#include "platform/shell.h"
#include "platform/updater/updater.h"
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
  ~AppContext();  // ends `lifetime`; the crash reporter stops reporting through it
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
  // The other programs' windows (the null layer until the host installs another).
  std::shared_ptr<WindowSystem> window_system = make_null_window_system();
  std::shared_ptr<ContextLifetime> lifetime = std::make_shared<ContextLifetime>();
  // The start-up's background tasks, each counted until it has read what it
  // reads (setup_app).  A test host waits on it before its tests write; the
  // program never waits.
  Countdown startup_reads;
  // How long each of those tasks waits before its first read: none in the
  // program.  A test host may hold them back, to show that its tests wait.
  SteadyClock::duration startup_hold{0};
};

}  // namespace mirelo
