// Kill points: named places inside multi-step writes where a test program can
// end the process at once (SIGKILL, as a crash or a power cut would), to check
// what such an end leaves behind.  The product never arms one; only
// mirelo-headless does, from its --kill-at flag.
#pragma once

#include <string_view>

namespace mirelo {

// Arms the point `name` for the rest of the process (an empty name disarms).
// Called once at start-up, before any task runs.
void arm_kill_point(std::string_view name);

// Ends the process with SIGKILL when `name` is the armed point; otherwise does
// nothing.
void kill_point(std::string_view name);

}  // namespace mirelo
