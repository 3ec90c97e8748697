// Panics: an exception that escaped a task or a command body and was caught by
// the catch-all that keeps the process alive.  The catch site hands it to one
// process-wide hook.  The default hook writes the catch site's own log line; the
// crash reporter installs itself in front of it at start-up and calls it first.
#pragma once

#include <functional>
#include <optional>
#include <source_location>
#include <string>

namespace mirelo {

struct Panic {
  std::optional<std::string> message;  // what(), or none for a non-standard exception
  std::source_location location;       // the catch site
  std::string log_tag;                 // the line the default hook writes
  std::string log_text;
};

using PanicHook = std::function<void(const Panic&)>;

// The hook in place now (the default one until something replaced it).
PanicHook current_panic_hook();
// Installs `hook`; any thread may panic meanwhile.
void set_panic_hook(PanicHook hook);

// Runs the installed hook on the calling thread.  Never throws.
void report_panic(const Panic& panic);

// Gives the calling thread an alternate signal stack unless it has one, so that a
// fatal-signal handler can run after a stack overflow.  Freed at thread exit.
void ensure_alt_signal_stack();

}  // namespace mirelo
