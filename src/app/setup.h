// The start-up sequence, run once after the shell has created its windows and
// before any window event or command is handled (the desktop shell runs it on
// a thread of its own while the pages load; the headless one on its loop).  It
// finds the database, prepares its schema, decides from the migration run
// whether the network opens (normal mode) or stays shut for the whole process
// (partial safe mode), registers the managed states and creates the tray.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/context.h"
#include "backup/app_data.h"  // kDbFileName

namespace mirelo {

inline constexpr std::string_view kMigrationFailedKey = "migration_failed";
inline constexpr std::string_view kDevUnlockedKey = "dev_unlocked";

struct SetupFailure {
  // True when the start-up was abandoned (no data folder, no schema): the
  // message is already on standard error and the process should end.  False
  // for a tray that could not be created: `error` is the shell's text.
  bool abandoned = false;
  std::string error;
};

std::expected<void, SetupFailure> setup_app(AppContext& ctx);

// The allocator's policy for freed memory at the top of its heap, set by the
// start-up (and by hosts that stand in for the program): up to
// kKeptFreeHeapTop stays for the next command instead of going back to the
// system at every large free.
inline constexpr int kKeptFreeHeapTop = 1 << 20;
void keep_freed_heap_top();

// Last step before the process ends: closes the idle connections to the database,
// so the last close checkpoints the write-ahead log into the file.  Connections
// that running tasks still hold are left alone.
void close_database_at_exit(AppContext& ctx);

// "None", or "Some(\"...\")" with backslashes, quotes and control characters
// escaped: how the migration line writes the snapshot path.
std::string debug_optional_path(const std::optional<std::filesystem::path>& path);

}  // namespace mirelo
