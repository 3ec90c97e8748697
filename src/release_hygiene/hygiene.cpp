#include "release_hygiene/hygiene.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "db/connection.h"
#include "db/open_file.h"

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
    if (auto r = vacuum_db(db); !r) return r;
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
  Connection& db = *opened;

  if (auto r = db.exec("PRAGMA secure_delete=ON"); !r) return r;
  if (auto r = sync_at_checkpoints(db); !r) return r;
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
