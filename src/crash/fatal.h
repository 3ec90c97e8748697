// The fatal-error record: written by a dying process with async-signal-safe calls
// only, read by the next start.
//
// Format: "mirelo-crash 1\n", then fields "<name> <byte count>\n<bytes>\n" (message,
// location, thread, one "crumb" per breadcrumb), then "stack\n" and the frames
// as backtrace_symbols_fd writes them, to the end of the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mirelo {

struct FatalRecord {
  std::string message;
  std::string location;
  std::string thread;
  std::vector<std::string> breadcrumbs;
  std::string stack;
};

// Sets where the record goes (the path is copied for the handlers).
void set_fatal_record_path(const std::filesystem::path& path);
// Installs the signal and terminate handlers; call once.
void install_fatal_handlers();

// Reads the record at `path` and removes the file; none when there is no file or
// it is not a record.
std::optional<FatalRecord> take_fatal_record(const std::filesystem::path& path);

// The name of the calling thread, or "<unnamed>".
std::string current_thread_name();

}  // namespace mirelo
