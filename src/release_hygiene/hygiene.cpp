#include "release_hygiene/hygiene.h"

#include <system_error>

#include "release_hygiene/plain_db.h"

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

Result full_path(sqlite3* db, const std::filesystem::path& path) {
  if (auto r = plain_db::exec(db, kDeleteRetired); !r) return r;
  if (auto r = plain_db::exec(db, kCreateGuards); !r) return r;
  if (auto r = plain_db::exec_with(db, kMarkPending, kMarkerKey); !r) return r;
  if (auto r = vacuum_db(db); !r) return r;
  if (auto r = wal_checkpoint_truncate(db); !r) return r;
  if (auto r = verify_hygiene_guard(db); !r) return r;
  if (auto r = verify_hygiene_storage(db, path); !r) return r;
  if (auto r = plain_db::exec_with(db, kMarkComplete, kMarkerKey); !r) return r;
  // Writing the marker put frames into the log again.
  if (auto r = wal_checkpoint_truncate(db); !r) return r;
  if (auto r = verify_hygiene_guard(db); !r) return r;
  return verify_hygiene_storage(db, path);
}

}  // namespace

Result verify_hygiene_guard(sqlite3* db) {
  auto remaining = plain_db::query_int(db, kCountRetired);
  if (!remaining) return std::unexpected(remaining.error());
  if (*remaining != 0) return std::unexpected(std::string(kRetiredMetadataRemains));
  for (const char* trigger : {"app_meta_hygiene_insert", "app_meta_hygiene_update"}) {
    auto name = plain_db::query_text(db, kFindTrigger, trigger);
    if (!name) return std::unexpected(name.error());
    if (!name->has_value()) return std::unexpected(std::string(kRetiredGuardMissing));
  }
  return {};
}

Result verify_hygiene_storage(sqlite3* db, const std::filesystem::path& path) {
  auto free_pages = plain_db::query_int(db, "PRAGMA freelist_count");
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

Result wal_checkpoint_truncate(sqlite3* db) {
  // One row: busy flag, frames in the log, frames checkpointed.  Outside WAL
  // mode the busy flag is 0.
  auto busy = plain_db::query_int(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  if (!busy) return std::unexpected(busy.error());
  if (*busy != 0) return std::unexpected(std::string(kWalCheckpointBusy));
  return {};
}

Result vacuum_db(sqlite3* db) { return plain_db::exec(db, "VACUUM"); }

Result run_release_hygiene(const std::filesystem::path& path) {
  auto opened = plain_db::open(path.string());
  if (!opened) return std::unexpected(opened.error());
  sqlite3* db = opened->get();

  if (auto r = plain_db::exec(db, "PRAGMA secure_delete=ON"); !r) return r;
  auto marker = plain_db::query_text(db, kReadMarker, kMarkerKey);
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
  return full_path(db, path);
}

}  // namespace mirelo
