#include "db/snapshot.h"

#include <fmt/core.h>

#include "base/files.h"
#include "base/log.h"
#include "base/path_exists.h"
#include "base/random.h"
#include "base/text.h"
#include "base/time.h"
#include "db/open_file.h"
#include "platform/asset_scope.h"
#include "release_hygiene/hygiene.h"

namespace mirelo {
namespace fs = std::filesystem;

namespace {

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

std::string text_or(const fs::path& name, const char* fallback) {
  std::string s = name.string();
  return s.empty() || !is_valid_utf8(s) ? std::string(fallback) : s;
}

std::error_code rename_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

}  // namespace

TempDbGuard::TempDbGuard(TempDbGuard&& other) noexcept
    : file_(std::move(other.file_)), remove_companions_(other.remove_companions_), armed_(other.armed_) {
  other.armed_ = false;
}

TempDbGuard::~TempDbGuard() {
  if (!armed_) return;
  remove_quietly(file_);
  if (remove_companions_) {
    remove_quietly(fs::path(file_.native() + "-wal"));
    remove_quietly(fs::path(file_.native() + "-shm"));
  }
}

std::expected<void, std::string> vacuum_into(Connection& conn, const fs::path& target) {
  // The path travels as a bound value, never as SQL text.  An absolute path can
  // never be read as a "file:" URI, which the connection's URI flag would allow.
  std::error_code ec;
  fs::path into = fs::absolute(target, ec);
  if (ec) into = target;
  auto stmt = conn.prepare("VACUUM INTO ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(1, into.native()); !b) return b;
  return stmt->run();
}

std::expected<void, std::string> snapshot_db(const fs::path& source, const fs::path& target) {
  return snapshot_db_via(source, target, &rename_file);
}

std::expected<void, std::string> snapshot_db_via(const fs::path& source, const fs::path& target,
                                                 PublishFn publish) {
  if (path_exists(target)) return std::unexpected(fmt::format("快照目标已存在: {}", target.string()));

  std::string name = text_or(target.filename(), "snapshot.db");
  fs::path temp = target.parent_path() / fmt::format(".{}.pending-{}", name, new_uuid_v4());
  TempDbGuard guard = temp_db_guard(temp, true);

  {
    auto conn = open_db_file(source);
    if (!conn) return std::unexpected(fmt::format("打开数据库失败: {}", conn.error()));
    if (auto r = vacuum_into(*conn, temp); !r) return std::unexpected(fmt::format("数据库快照失败: {}", r.error()));
  }  // connection closed here, before the copy is touched again

  // Nothing has touched the copy since VACUUM INTO wrote it.
  if (auto h = run_release_hygiene(temp, HygieneFile::kFreshCopy); !h)
    return std::unexpected(fmt::format("数据库快照卫生处理失败: {}", h.error()));
  // The name never stands for a copy whose bytes did not reach the disk.
  if (auto r = sync_file(temp); !r) return std::unexpected(fmt::format("数据库快照失败: {}", r.error()));

  if (std::error_code ec = publish(temp, target))
    return std::unexpected(fmt::format("发布数据库快照失败: {}", ec.message()));
  guard.disarm();
  return {};
}

std::expected<fs::path, std::string> pre_migration_snapshot(const fs::path& db) {
  std::string stem = text_or(db.stem(), "mirelo");
  std::string stamp = backup_timestamp();
  fs::path dir = db.parent_path();
  fs::path candidate = dir / fmt::format("{}.backup_{}.db", stem, stamp);
  for (int n = 1; path_exists(candidate); ++n) {
    candidate = dir / fmt::format("{}.backup_{}_{}.db", stem, stamp, n);
  }
  if (auto r = snapshot_db(db, candidate); !r) return std::unexpected(std::move(r.error()));
  log_info("backup", "迁移前快照: {}", candidate.string());
  return candidate;
}

std::string backup_timestamp() { return format_local(now(), kStampFmt); }

std::expected<fs::path, std::string> ensure_backups_dir(const fs::path& app_data) {
  fs::path dir = app_data / "backups";
  // A linked folder is refused: what is written there would land outside.
  auto opened = open_data_folder(app_data, "backups", true);
  if (!opened) return std::unexpected(fmt::format("创建备份目录 {} 失败: {}", dir.string(), opened.error().text));
  return dir;
}

}  // namespace mirelo
