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
  // is freshly packed, so no free page or deleted cell holds old content.
  kFreshCopy,
};

// Opens its own connection to `path`, closes it before returning.  A file whose
// marker is "complete" is only re-verified and checkpointed; any other file (or
// one that fails re-verification) goes through the full clean-up.  A fresh copy
// is rebuilt only when the clean-up itself left a free page behind.
std::expected<void, std::string> run_release_hygiene(const std::filesystem::path& path,
                                                     HygieneFile file = HygieneFile::kAny);

// The steps, on an open connection.
std::expected<void, std::string> verify_hygiene_guard(Connection& db);
std::expected<void, std::string> verify_hygiene_storage(Connection& db,
                                                        const std::filesystem::path& path);
std::expected<void, std::string> wal_checkpoint_truncate(Connection& db);
std::expected<void, std::string> vacuum_db(Connection& db);

}  // namespace mirelo
