// The crash reporter of back-end panics.
//
// Two roads.  A panic caught by a catch-all (a task or a command body that
// threw) leaves the process running: the panic hook reports it at once from a
// detached thread.  A fatal error (a fatal signal, or std::terminate) ends the
// process: its handler writes one record with async-signal-safe calls into a
// 0600 file of the data folder, and the next start sends it.
#pragma once

#include <filesystem>

#include "base/countdown.h"
#include "base/panic.h"

namespace mirelo {

struct AppContext;

// Installs the reporter in front of the panic hook installed so far, and the
// fatal handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT on an alternate stack;
// std::set_terminate).  Once per process; a later call only points the reporter
// at `ctx` and its record at `data_dir`.  Call on the event-loop thread.
void install_crash_reporter(AppContext& ctx, const std::filesystem::path& data_dir);

// The context is going away: panics from now on are not reported through it.
void forget_crash_app(const AppContext* ctx);

// The installed hook: calls `previous` first, then reports the panic when the
// application's database is known and the user opted in.
void crash_panic_hook(const PanicHook& previous, const Panic& panic);

// Where a fatal error's record waits for the next start.
std::filesystem::path pending_crash_path(const std::filesystem::path& data_dir);

// Reads and removes a waiting record and sends it when reporting is on, the
// address resolves and the network is on.  Nothing is retried.  Blocks.
// `inputs_read` arrives before the sending.
void send_pending_crash_report(const std::filesystem::path& db, const std::filesystem::path& data_dir,
                               Countdown::Ticket inputs_read = {});

}  // namespace mirelo
