// Restoring a backup archive in two halves.  `import_backup` extracts and checks
// the archive's database and stages it beside the live one; the running program
// never swaps its own database.  At the next start, before anything opens the
// database, `apply_pending_import` puts the staged copy in place and keeps the old
// database under an archive name.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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

// The file beside the database that notes, while the start-up swaps a staged
// import in, the archive name of the old database: the database path followed
// by ".import-swap".
std::filesystem::path import_swap_marker_path(const std::filesystem::path& db);

// A test seam of apply_pending_import: called before each file operation of the
// swap with its name.  `fail` makes that operation fail with an I/O error;
// `stop` ends the start there, with no further file operation, as a kill would.
enum class SwapStep { proceed, fail, stop };
using SwapHook = std::function<SwapStep(std::string_view operation)>;

// Called once at start-up before the database is opened.  Reports only through log
// lines; whatever happens, the start-up goes on with the file then at `db`.
// The swap is noted in import_swap_marker_path before the first file moves, so
// a start after a kill at any point finishes it: the database is then the
// staged copy, and the old database lies whole under its archive name with its
// own "-wal" and "-shm".  When a move fails, the old database (with its
// companions) is put back and the staged copy kept for the next start.
void apply_pending_import(const std::filesystem::path& db, const SwapHook& hook = {});

}  // namespace mirelo
