#include "release_hygiene/hygiene.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <fmt/core.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/random.h"
#include "db/connection.h"
#include "db/open_file.h"
#include "db/snapshot.h"

namespace mirelo {
namespace {

// The retired key is only ever spelled as its character codes, so the key text
// itself appears nowhere in the program or in the schema it writes.
#define RETIRED_KEY "char(114,49,56,95,109,111,100,101)"

constexpr const char* kMarkerKey = "release_hygiene_v12";

constexpr const char* kDeleteRetired = "DELETE FROM app_meta WHERE lower(key) = " RETIRED_KEY;
constexpr const char* kCountRetired =
    "SELECT COUNT(*) FROM app_meta WHERE lower(key) = " RETIRED_KEY;
constexpr const char* kCreateGuards =
    "CREATE TRIGGER IF NOT EXISTS app_meta_hygiene_insert BEFORE INSERT ON app_meta "
    "WHEN lower(NEW.key) = " RETIRED_KEY
    " BEGIN SELECT RAISE(ABORT, 'retired metadata key'); END; "
    "CREATE TRIGGER IF NOT EXISTS app_meta_hygiene_update BEFORE UPDATE OF key, value ON app_meta "
    "WHEN lower(NEW.key) = " RETIRED_KEY " BEGIN SELECT RAISE(ABORT, 'retired metadata key'); END;";
constexpr const char* kFindTrigger =
    "SELECT name FROM sqlite_master WHERE type='trigger' AND name=?1";
constexpr const char* kReadMarker = "SELECT value FROM app_meta WHERE key=?1";
constexpr const char* kMarkPending =
    "INSERT OR REPLACE INTO app_meta(key,value) VALUES(?1,'pending')";
constexpr const char* kMarkComplete =
    "INSERT OR REPLACE INTO app_meta(key,value) VALUES(?1,'complete')";

#undef RETIRED_KEY

using Result = std::expected<void, std::string>;

// Runs one statement to completion with `arg` bound to ?1.
Result exec_with(Connection& db, std::string_view sql, std::string_view arg) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(1, arg); !b) return b;
  return stmt->run();
}

// First column of the first row; nullopt when there is no row or the value is NULL.
std::expected<std::optional<std::string>, std::string> query_text(Connection& db,
                                                                  std::string_view sql,
                                                                  std::string_view arg) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(1, arg); !b) return std::unexpected(std::move(b.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || stmt->column_is_null(0)) return std::optional<std::string>();
  return stmt->column_text(0);
}

// First column of the first row as an integer; a missing row is an error.
std::expected<int64_t, std::string> query_int(Connection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(std::string("query returned no row"));
  return stmt->column_int64(0);
}

// True when the file has to be rebuilt: always, unless it is a fresh copy that
// the clean-up writes left without a free page (secure deletion has zeroed what
// they removed).
std::expected<bool, std::string> needs_vacuum(Connection& db, HygieneFile file) {
  if (file != HygieneFile::kFreshCopy) return true;
  auto free_pages = query_int(db, "PRAGMA freelist_count");
  if (!free_pages) return std::unexpected(free_pages.error());
  return *free_pages != 0;
}

// Deletions overwrite what they remove, and the closing checkpoint carries
// every commit into the file at once.
Result prepare_for_hygiene(Connection& db) {
  if (auto r = db.exec("PRAGMA secure_delete=ON"); !r) return r;
  return sync_at_checkpoints(db);
}

// Takes the file's exclusive lock and keeps it until the connection closes.  In
// WAL mode every other connection holds a shared lock from its first read until
// it closes, so the lock is granted only when no other connection has the file
// open, and it keeps new ones from reading.  False when another holds it.
std::expected<bool, std::string> lock_exclusively(Connection& db) {
  if (auto r = db.exec("PRAGMA locking_mode=EXCLUSIVE"); !r) return std::unexpected(std::move(r.error()));
  // Another connection would not let go of the file while we wait.
  sqlite3_busy_timeout(db.handle(), 0);
  auto begun = db.exec("BEGIN IMMEDIATE");
  sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
  if (begun) {
    if (auto r = db.exec("COMMIT"); !r) return std::unexpected(std::move(r.error()));
    return true;
  }
  if ((sqlite3_errcode(db.handle()) & 0xFF) != SQLITE_BUSY) return std::unexpected(std::move(begun.error()));
  if (auto r = db.exec("PRAGMA locking_mode=NORMAL"); !r) return std::unexpected(std::move(r.error()));
  return false;
}

Result remove_if_present(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", p.string(), ec.message()));
  return {};
}

// Rebuilds a file in WAL mode that the caller declared unshared and redoable:
// VACUUM INTO writes the data once, where an in-place VACUUM writes it three
// times (temporary database, log, file).  `db` is closed and reopened on the new
// file.  A crash at any point leaves a complete database under the name: the old
// file with its log, the old file as last checkpointed (which the caller redoes
// from), or the new copy.
Result rebuild_by_rename(Connection& db, const std::filesystem::path& path) {
  auto mode = journal_mode(db);
  if (!mode) return std::unexpected(std::move(mode.error()));
  if (*mode != "wal") return vacuum_db(db);
  auto alone = lock_exclusively(db);
  if (!alone) return std::unexpected(std::move(alone.error()));
  if (!*alone) return vacuum_db(db);

  const std::filesystem::path dir = path.parent_path();
  // Not named after the file: a long name plus a suffix could pass the limit.
  const std::filesystem::path temp = dir / fmt::format(".rebuild-{}.db", new_uuid_v4());
  TempDbGuard guard = temp_db_guard(temp, true);
  if (auto r = vacuum_into(db, temp); !r) return r;
  {
    // VACUUM INTO writes a file in rollback-journal mode; the copy goes back to
    // WAL mode as the file was (the close removes the log the switch opened).
    // Synced with the rest of the copy below.
    auto copy = open_db_file(temp);
    if (!copy) return std::unexpected(std::move(copy.error()));
    if (auto r = copy->exec("PRAGMA synchronous=OFF"); !r) return r;
    auto wal = copy->prepare("PRAGMA journal_mode=WAL");
    if (!wal) return std::unexpected(std::move(wal.error()));
    auto row = wal->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row || wal->column_text(0) != "wal") return std::unexpected(std::string("journal_mode=WAL refused"));
  }
  // The copy takes the place of the file: it keeps the file's access rights.
  std::error_code ec;
  auto rights = std::filesystem::status(path, ec).permissions();
  if (!ec) std::filesystem::permissions(temp, rights, std::filesystem::perm_options::replace, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", temp.string(), ec.message()));
  if (auto r = sync_file(temp); !r) return r;
  // Checkpointing the log into a file about to be replaced would write its
  // pages once more for nothing.
  close_keeping_log(db);
  // The log must be gone for good before the copy takes the name, or it would be
  // replayed into the copy.  Its index may stay: the next connection to find no
  // other resets it.
  std::filesystem::path wal = path;
  wal += "-wal";
  std::filesystem::path shm = path;
  shm += "-shm";
  if (auto r = remove_if_present(wal); !r) return r;
  (void)remove_if_present(shm);
  if (auto r = sync_dir(dir); !r) return r;
  if (int err = publish_rename(AT_FDCWD, temp, AT_FDCWD, path))
    return std::unexpected(fmt::format("{}: {}", path.string(), std::generic_category().message(err)));
  guard.disarm();
  if (auto r = sync_dir(dir); !r) return r;

  auto reopened = open_db_file(path);
  if (!reopened) return std::unexpected(std::move(reopened.error()));
  db = std::move(*reopened);
  if (auto r = prepare_for_hygiene(db); !r) return r;
  return {};
}

Result full_path(Connection& db, const std::filesystem::path& path, HygieneFile file) {
  // One transaction: a file in rollback-journal mode syncs once instead of four
  // times.
  auto cleaned = in_transaction(db, TxMode::kDeferred, [](Connection& c) -> Result {
    if (auto r = c.exec(kDeleteRetired); !r) return r;
    if (auto r = c.exec(kCreateGuards); !r) return r;
    return exec_with(c, kMarkPending, kMarkerKey);
  });
  if (!cleaned) return cleaned;
  auto vacuum = needs_vacuum(db, file);
  if (!vacuum) return std::unexpected(vacuum.error());
  if (*vacuum) {
    auto rebuilt = file == HygieneFile::kUnsharedRedoable ? rebuild_by_rename(db, path) : vacuum_db(db);
    if (!rebuilt) return rebuilt;
  }
  if (auto r = wal_checkpoint_truncate(db); !r) return r;
  if (auto r = verify_hygiene_guard(db); !r) return r;
  if (auto r = verify_hygiene_storage(db, path); !r) return r;
  if (auto r = exec_with(db, kMarkComplete, kMarkerKey); !r) return r;
  // Writing the marker put frames into the log again.
  if (auto r = wal_checkpoint_truncate(db); !r) return r;
  if (auto r = verify_hygiene_guard(db); !r) return r;
  return verify_hygiene_storage(db, path);
}

}  // namespace

Result verify_hygiene_guard(Connection& db) {
  auto remaining = query_int(db, kCountRetired);
  if (!remaining) return std::unexpected(remaining.error());
  if (*remaining != 0) return std::unexpected(std::string(kRetiredMetadataRemains));
  for (const char* trigger : {"app_meta_hygiene_insert", "app_meta_hygiene_update"}) {
    auto name = query_text(db, kFindTrigger, trigger);
    if (!name) return std::unexpected(name.error());
    if (!name->has_value()) return std::unexpected(std::string(kRetiredGuardMissing));
  }
  return {};
}

Result verify_hygiene_storage(Connection& db, const std::filesystem::path& path) {
  auto free_pages = query_int(db, "PRAGMA freelist_count");
  if (!free_pages) return std::unexpected(free_pages.error());
  if (*free_pages != 0) return std::unexpected(std::string(kFreelistNotEmpty));

  std::filesystem::path wal = path;
  wal += "-wal";
  std::error_code ec;
  // No log file (or none we can see) means nothing is left in a log.
  if (!std::filesystem::exists(wal, ec) || ec) return {};
  auto size = std::filesystem::file_size(wal, ec);
  if (ec) return std::unexpected(ec.message());
  if (size > 0) return std::unexpected(std::string(kWalNotTruncated));
  return {};
}

Result wal_checkpoint_truncate(Connection& db) {
  // One row: busy flag, frames in the log, frames checkpointed.  Outside WAL
  // mode the busy flag is 0.
  auto busy = query_int(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  if (!busy) return std::unexpected(busy.error());
  if (*busy != 0) return std::unexpected(std::string(kWalCheckpointBusy));
  return {};
}

Result vacuum_db(Connection& db) { return db.exec("VACUUM"); }

Result run_release_hygiene(const std::filesystem::path& path, HygieneFile file) {
  auto opened = open_db_file(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return run_release_hygiene(std::move(*opened), path, file);
}

Result run_release_hygiene(Connection&& handed, const std::filesystem::path& path, HygieneFile file) {
  Connection db = std::move(handed);
  if (auto r = prepare_for_hygiene(db); !r) return r;
  if (file == HygieneFile::kFreshCopy) {
    if (auto r = db.exec("PRAGMA synchronous=OFF"); !r) return r;
  }
  auto marker = query_text(db, kReadMarker, kMarkerKey);
  if (!marker) return std::unexpected(marker.error());

  if (marker->has_value() && **marker == "complete") {
    // A verified file is only re-checked.  A failed check is repaired by the
    // full path below; a busy checkpoint is reported, since repeating the
    // work would meet the same reader.
    if (verify_hygiene_guard(db)) {
      if (auto r = wal_checkpoint_truncate(db); !r) return r;
      if (verify_hygiene_storage(db, path)) return {};
    }
  }
  return full_path(db, path, file);
}

}  // namespace mirelo
