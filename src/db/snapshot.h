// Consistent copies of the live database file, taken with VACUUM INTO from a
// connection of their own while other connections keep working.  A copy is
// written under a temporary name beside its target, cleaned with the release
// hygiene and published by one rename; a failure leaves no file of the attempt.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace mirelo {

class Connection;

// Deletes a temporary database file (and, when asked, its "-wal" and "-shm"
// companions: the suffix appended to the whole path) when it goes out of scope,
// unless disarmed.  Deletion errors, a missing file included, are ignored.
class TempDbGuard {
 public:
  TempDbGuard(std::filesystem::path file, bool remove_companions)
      : file_(std::move(file)), remove_companions_(remove_companions) {}
  ~TempDbGuard();
  TempDbGuard(TempDbGuard&& other) noexcept;
  TempDbGuard& operator=(TempDbGuard&&) = delete;
  TempDbGuard(const TempDbGuard&) = delete;
  TempDbGuard& operator=(const TempDbGuard&) = delete;

  void disarm() { armed_ = false; }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  bool remove_companions_ = false;
  bool armed_ = true;
};

// An armed guard for `file`.
inline TempDbGuard temp_db_guard(std::filesystem::path file, bool remove_companions) {
  return TempDbGuard(std::move(file), remove_companions);
}

// Writes a packed copy of the connection's main database to `target` (which must
// not exist yet) with VACUUM INTO.  The copy is in rollback-journal mode.
std::expected<void, std::string> vacuum_into(Connection& conn, const std::filesystem::path& target);

// Copies `source` to `target` (which must not exist yet).  The copy passes the
// release hygiene before it takes its final name.
std::expected<void, std::string> snapshot_db(const std::filesystem::path& source,
                                             const std::filesystem::path& target);

// The snapshot taken before a migration run: "{stem}.backup_{timestamp}.db" beside
// the database, "{stem}.backup_{timestamp}_{n}.db" (n = 1, 2, ...) when the name is
// taken.  Returns the path written.
std::expected<std::filesystem::path, std::string> pre_migration_snapshot(const std::filesystem::path& db);

// The local time now as "%Y%m%d_%H%M%S"; callers that need one value in several
// names call it once.
std::string backup_timestamp();

// Creates "backups" (and missing parents) under the application-data folder and
// returns its path; an existing folder is fine, a link in its place is refused.
std::expected<std::filesystem::path, std::string> ensure_backups_dir(const std::filesystem::path& app_data);

// snapshot_db with the publishing rename supplied by the caller, so tests can make
// that last step fail.  It returns the rename's error (empty on success).
using PublishFn = std::error_code (*)(const std::filesystem::path& from, const std::filesystem::path& to);
std::expected<void, std::string> snapshot_db_via(const std::filesystem::path& source,
                                                 const std::filesystem::path& target, PublishFn publish);

}  // namespace mirelo
