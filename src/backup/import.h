// Restoring a backup archive in two halves.  `import_backup` extracts and checks
// the archive's database and stages it beside the live one; the running program
// never swaps its own database.  At the next start, before anything opens the
// database, `apply_pending_import` puts the staged copy in place and keeps the old
// database under an archive name.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "backup/app_data.h"
#include "base/json_value.h"
#include "base/zip.h"

namespace mirelo {

// The largest database an archive may hand us: what an archive without ZIP64
// fields can hold, which is all our own exports can write.
inline constexpr std::uint64_t kMaxBackupDbBytes = kZip32Limit;

// The `import_backup` command: perform_import, null on success.
std::expected<Json, std::string> import_backup(const AppDataDir& app_data, const std::string& zip_path);

// Extracts the entry "mirelo.db" of the archive at `zip_path` (at most
// `max_db_bytes` decoded bytes), checks its integrity and schema version, resets
// its network settings, snapshots the current database into `backups` and stages
// the copy at import_pending_path.  The live database is only read.  On failure no
// temporary file remains.
std::expected<void, std::string> perform_import(const AppDataDir& app_data, const std::string& zip_path,
                                                std::uint64_t max_db_bytes = kMaxBackupDbBytes);

// The database path followed by ".import-pending".
std::filesystem::path import_pending_path(const std::filesystem::path& db);

// Writes the default cloud address and blanks the other network settings of the
// database at `db`, so a restored backup never talks to endpoints it brought along.
std::expected<void, std::string> reset_network_keys(const std::filesystem::path& db);

// Moves the "-wal" and then the "-shm" file of `from` to the same names of `to`
// (missing ones are skipped); a failure is logged and the next one tried.  Returns
// the error of the "-wal" move, empty when no "-wal" was left behind.
std::error_code move_db_companions(const std::filesystem::path& from, const std::filesystem::path& to);

// Called once at start-up before the database is opened.  Reports only through log
// lines; whatever happens, the start-up goes on with the file then at `db`.
void apply_pending_import(const std::filesystem::path& db);

}  // namespace mirelo
