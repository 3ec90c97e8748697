// The process-wide network flag.  Off at start; the start-up switches it on once
// the database has passed its migrations and never back.  While it is off every
// network path fails at once with the safe-mode text.
#pragma once

#include <atomic>
#include <expected>
#include <string>

namespace mirelo {

// Written only by the start-up before anything reads it, so relaxed access is enough.
extern std::atomic<bool> network_enabled;

extern const char* const kSafeModeText;

// Success while the flag is on; the safe-mode text while it is off.
std::expected<void, std::string> safe_mode_error();

}  // namespace mirelo
