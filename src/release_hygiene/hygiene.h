// Release hygiene: a database file must hold no trace of one retired settings key
// and nothing may write that key again.  The routine deletes it with secure
// deletion on, guards app_meta with two triggers, rebuilds the file and truncates
// its write-ahead log so no freed page or log frame keeps old content, verifies
// all of it and records completion in the marker row `release_hygiene_v12`.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace mirelo {

class Connection;

// The check failures.  Any other failure carries SQLite's or the OS's own text.
inline constexpr const char* kRetiredMetadataRemains = "retired metadata remains";
inline constexpr const char* kRetiredGuardMissing = "retired metadata guard missing";
inline constexpr const char* kWalCheckpointBusy = "WAL checkpoint is busy";
inline constexpr const char* kFreelistNotEmpty = "database freelist is not empty";
inline constexpr const char* kWalNotTruncated = "WAL was not truncated";
// The abort message of the guard triggers.
inline constexpr const char* kRetiredMetadataKey = "retired metadata key";

// What the caller knows of the file it hands over.
enum class HygieneFile {
  kAny,
  // Written a moment ago by VACUUM INTO and touched by nothing since: every page
  // is freshly packed, so no free page or deleted cell holds old content.  The
  // copy is not synced: the caller syncs it once before publishing it.
  kFreshCopy,
  // No other connection has the file open or opens it before the hygiene
  // returns, and everything in its log can be redone: the file as last
  // checkpointed is a complete database of its own (the migration runner
  // checkpoints as it starts, so its log holds only its own steps).  The rebuild
  // then writes a packed copy beside the file and renames it over the file,
  // dropping the log, instead of rebuilding in place through the log.
  kUnsharedRedoable,
};

// Opens its own connection to `path`, closes it before returning.  A file whose
// marker is "complete" is only re-verified and checkpointed; any other file (or
// one that fails re-verification) goes through the full clean-up.  A fresh copy
// is rebuilt only when the clean-up itself left a free page behind.  An unshared
// file whose lock shows another connection after all is rebuilt in place.
std::expected<void, std::string> run_release_hygiene(const std::filesystem::path& path,
                                                     HygieneFile file = HygieneFile::kAny);
// The same on a connection to `path` that the caller hands over (the migration
// runner's: the log it wrote is not read back by a new connection).
std::expected<void, std::string> run_release_hygiene(Connection&& db, const std::filesystem::path& path,
                                                     HygieneFile file);

// The steps, on an open connection.
std::expected<void, std::string> verify_hygiene_guard(Connection& db);
std::expected<void, std::string> verify_hygiene_storage(Connection& db,
                                                        const std::filesystem::path& path);
std::expected<void, std::string> wal_checkpoint_truncate(Connection& db);
std::expected<void, std::string> vacuum_db(Connection& db);

}  // namespace mirelo
