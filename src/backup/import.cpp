#include "backup/import.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/fd.h"
#include "base/files.h"
#include "base/log.h"
#include "base/path_exists.h"
#include "base/random.h"
#include "base/text.h"
#include "base/time.h"
#include "db/connection.h"
#include "db/open_file.h"
#include "db/pool.h"
#include "db/snapshot.h"
#include "deploy_values.h"
#include "migrations/runner.h"

namespace mirelo {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNotABackup = "不是有效的岚舟备份文件";
constexpr const char* kCorrupt = "备份文件已损坏";


fs::path with_suffix(const fs::path& p, std::string_view suffix) { return fs::path(p.native() + std::string(suffix)); }

std::string stem_or_default(const fs::path& db) {
  std::string stem = db.stem().string();
  return stem.empty() || !is_valid_utf8(stem) ? std::string("mirelo") : stem;
}

// An outside file is only ever read through this connection: read-only, no URI
// names, so the path means nothing but a file.
std::expected<Connection, std::string> open_read_only(const fs::path& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(raw);  // closes the handle on every return below
  if (rc != SQLITE_OK) return std::unexpected(raw ? conn.error_text() : std::string(sqlite3_errstr(rc)));
  if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) return std::unexpected(conn.error_text());
  return conn;
}

std::expected<std::optional<std::string>, std::string> first_text(Connection& conn, const char* sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || stmt->column_is_null(0)) return std::optional<std::string>{};
  return std::optional<std::string>(stmt->column_text(0));
}

bool integrity_ok(const fs::path& copy) {
  auto conn = open_read_only(copy);
  if (!conn) return false;
  auto text = first_text(*conn, "PRAGMA integrity_check");
  if (!text || !*text) return false;
  std::string_view t = trim_ws(**text);
  return t.size() == 2 && (t[0] == 'o' || t[0] == 'O') && (t[1] == 'k' || t[1] == 'K');
}

// 0 when the version cannot be read; only a version above ours is refused.
int32_t stored_schema_version(const fs::path& copy) {
  auto conn = open_read_only(copy);
  if (!conn) return 0;
  auto text = first_text(*conn, "SELECT value FROM app_meta WHERE key = 'schema_version'");
  if (!text || !*text) return 0;
  return parse_schema_version(**text).value_or(0);
}

// Creates (truncating) `dest` and streams the entry into it.  The outer error
// tells which of the two failed.
enum class ExtractStep { create, copy };
std::expected<void, std::pair<ExtractStep, std::string>> extract_db(ZipReader& reader, const fs::path& dest,
                                                                    std::uint64_t max_bytes) {
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(std::pair{ExtractStep::create, errno_text(errno)});
  auto r = zip_reader_stream(reader, kDbFileName, max_bytes,
                             [fd](std::string_view piece) -> std::expected<void, std::string> {
                               while (!piece.empty()) {
                                 ssize_t w = ::write(fd, piece.data(), piece.size());
                                 if (w < 0) {
                                   if (errno == EINTR) continue;
                                   return std::unexpected(errno_text(errno));
                                 }
                                 piece.remove_prefix(static_cast<size_t>(w));
                               }
                               return {};
                             });
  if (r && ::fsync(fd) != 0) r = std::unexpected(errno_text(errno));
  if (::close(fd) != 0 && r) r = std::unexpected(errno_text(errno));
  if (!r) return std::unexpected(std::pair{ExtractStep::copy, std::move(r.error())});
  return {};
}

std::expected<void, std::string> pre_import_snapshot(const fs::path& app_data, const fs::path& db) {
  auto backups = ensure_backups_dir(app_data);
  if (!backups) return std::unexpected(std::move(backups.error()));
  const std::string stem = stem_or_default(db);
  const std::string stamp = backup_timestamp();
  fs::path candidate = *backups / fmt::format("pre-import-{}_{}.db", stem, stamp);
  for (int n = 1; path_exists(candidate); ++n)
    candidate = *backups / fmt::format("pre-import-{}_{}_{}.db", stem, stamp, n);
  if (auto r = snapshot_db(db, candidate); !r) return r;
  log_info("import", "导入前快照: {}", candidate.string());
  return {};
}

std::error_code rename_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

void reset_after_apply(const fs::path& db) {
  if (auto r = reset_network_keys(db); !r)
    log_error("import", "启动段重置网络键失败: {}（perform_import 阶段应已重置过一次，继续启动）", r.error());
}

}  // namespace

fs::path import_pending_path(const fs::path& db) { return with_suffix(db, ".import-pending"); }

std::expected<void, std::string> perform_import(const AppDataDir& app_data, const std::string& zip_path,
                                                std::uint64_t max_db_bytes) {
  if (!app_data) return std::unexpected(fmt::format("无法获取应用数据目录: {}", app_data.error()));
  const fs::path db = *app_data / kDbFileName;
  const fs::path temp = *app_data / fmt::format(".mirelo_import_{}_{}.db", backup_timestamp(), new_uuid_v4());
  TempDbGuard guard = temp_db_guard(temp, true);

  {
    // A NUL would cut the path short at the system call and open another file.
    if (zip_path.find('\0') != std::string::npos) return std::unexpected(std::string(kNotABackup));
    auto reader = zip_reader_open(fs::path(zip_path));
    if (!reader || !zip_reader_find(*reader, kDbFileName)) return std::unexpected(std::string(kNotABackup));
    if (auto r = extract_db(*reader, temp, max_db_bytes); !r) {
      if (r.error().first == ExtractStep::create)
        return std::unexpected(fmt::format("创建临时文件失败: {}", r.error().second));
      return std::unexpected(fmt::format("解压数据库失败: {}", r.error().second));
    }
  }  // archive closed

  if (!integrity_ok(temp)) return std::unexpected(std::string(kCorrupt));
  if (stored_schema_version(temp) > kTargetVersion)
    return std::unexpected(std::string("该备份来自更新版本的岚舟，请先升级应用"));
  if (auto r = reset_network_keys(temp); !r) return r;

  if (path_exists(db)) {
    if (auto r = pre_import_snapshot(*app_data, db); !r) return r;
  }

  const fs::path pending = import_pending_path(db);
  if (path_exists(pending)) {
    std::error_code ignored;
    fs::remove(pending, ignored);
  }
  if (std::error_code ec = rename_file(temp, pending))
    return std::unexpected(fmt::format("准备待导入文件失败: {}", ec.message()));
  guard.disarm();
  return {};
}

std::expected<Json, std::string> import_backup(const AppDataDir& app_data, const std::string& zip_path) {
  if (auto r = perform_import(app_data, zip_path); !r) return std::unexpected(std::move(r.error()));
  return Json(nullptr);
}

std::expected<void, std::string> reset_network_keys(const fs::path& db) {
  auto conn = open_db_file(db);
  if (!conn) return std::unexpected(fmt::format("打开数据库失败: {}", conn.error()));
  if (auto r = conn->exec("CREATE TABLE IF NOT EXISTS app_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)"); !r)
    return std::unexpected(fmt::format("确保 app_meta 表存在失败: {}", r.error()));

  auto write = [&](std::string_view key, std::string_view value) -> std::expected<void, std::string> {
    auto stmt = conn->prepare("INSERT OR REPLACE INTO app_meta(key, value) VALUES (?1, ?2)");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto b = stmt->bind_all(key, value); !b) return b;
    return stmt->run();
  };
  if (auto r = write("cloud_base_url", deploy::kDefaultCloudBaseUrl); !r)
    return std::unexpected(fmt::format("重置 cloud_base_url 失败: {}", r.error()));
  for (const char* key : {"proxy_url", "image_api_base", "dev_unlocked"}) {
    if (auto r = write(key, ""); !r) return std::unexpected(fmt::format("重置 {} 失败: {}", key, r.error()));
  }
  if (auto r = write("crash_report_enabled", "false"); !r)
    return std::unexpected(fmt::format("重置 crash_report_enabled 失败: {}", r.error()));
  return {};
}

fs::path import_swap_marker_path(const fs::path& db) { return with_suffix(db, ".import-swap"); }

namespace {

constexpr const char* kCompanions[] = {"-wal", "-shm"};

// Runs the file operations of one swap through the test seam.  Once stopped,
// no operation runs any more: what is on disk is what a kill would have left.
struct SwapOps {
  const SwapHook& hook;
  bool stopped = false;

  std::error_code run(std::string_view operation, const std::function<std::error_code()>& op) {
    if (stopped) return std::make_error_code(std::errc::operation_canceled);
    switch (hook ? hook(operation) : SwapStep::proceed) {
      case SwapStep::proceed:
        return op();
      case SwapStep::fail:
        return std::make_error_code(std::errc::io_error);
      case SwapStep::stop:
        break;
    }
    stopped = true;
    return std::make_error_code(std::errc::operation_canceled);
  }

  std::error_code rename(std::string_view operation, const fs::path& from, const fs::path& to) {
    return run(operation, [&] { return rename_file(from, to); });
  }
};

// Whether the old database or a companion of it stands under the archive name.
bool archive_holds_anything(const fs::path& archive) {
  return path_exists(archive) || path_exists(with_suffix(archive, "-wal")) || path_exists(with_suffix(archive, "-shm"));
}

// The archive name of the old database: "{db}.pre-import-{timestamp}", with
// "_{n}" when that name (or a companion of it) is taken.
fs::path free_archive_name(const fs::path& db) {
  const std::string stamp = backup_timestamp();
  fs::path archive = with_suffix(db, fmt::format(".pre-import-{}", stamp));
  for (int n = 1; archive_holds_anything(archive); ++n)
    archive = with_suffix(db, fmt::format(".pre-import-{}_{}", stamp, n));
  return archive;
}

// The marker holds the archive's file name and a line break; it is written and
// synced before anything moves, so one cut short (no line break) means nothing
// moved yet.  Only a name of the archive form beside the database is accepted.
std::optional<fs::path> read_swap_marker(const fs::path& marker, const fs::path& db) {
  UniqueFd fd(::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char buf[512];
  ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<size_t>(n));
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  const std::string prefix = db.filename().string() + ".pre-import-";
  if (text.size() <= prefix.size() || !text.starts_with(prefix) || text.find('/') != std::string_view::npos ||
      text.find('\n') != std::string_view::npos || text.find('\0') != std::string_view::npos)
    return std::nullopt;
  return db.parent_path() / std::string(text);
}

std::error_code write_swap_marker(const fs::path& marker, const fs::path& archive) {
  UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::error_code(errno, std::generic_category());
  const std::string text = archive.filename().string() + "\n";
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd.get()) != 0)
    return std::error_code(errno ? errno : EIO, std::generic_category());
  fd.reset();
  (void)sync_dir(marker.parent_path());
  return {};
}

std::error_code remove_file(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  return ec;
}

// Puts the old database and its companions back from the archive name wherever
// they are not back yet.  The number of files moved back, or nothing when a part
// of the old database is still under the archive name.
std::optional<int> restore_old(SwapOps& ops, const fs::path& db, const fs::path& archive) {
  int moved = 0;
  if (path_exists(archive)) {
    std::error_code ec = path_exists(db) ? std::make_error_code(std::errc::file_exists)
                                         : ops.rename("restore database", archive, db);
    if (ec) {
      log_error("import", "恢复旧库也失败: {}——数据库可能处于异常状态，请手动检查 {}", ec.message(), archive.string());
      return std::nullopt;
    }
    ++moved;
  }
  bool whole = true;
  for (const char* suffix : kCompanions) {
    const fs::path from = with_suffix(archive, suffix);
    if (!path_exists(from)) continue;
    const fs::path to = with_suffix(db, suffix);
    std::error_code ec = path_exists(to) ? std::make_error_code(std::errc::file_exists)
                                         : ops.rename(fmt::format("restore {}", suffix), from, to);
    if (ec) {
      log_error("import", "挪移伙伴文件 {} 失败: {}（不阻塞主流程）", from.string(), ec.message());
      whole = false;
    } else {
      ++moved;
    }
  }
  if (!whole) return std::nullopt;
  return moved;
}

// After a failed move: the old database goes back, the staged copy stays, and
// the marker goes only once everything is back (else the next start finishes
// the swap, which needs it).
void undo_swap(SwapOps& ops, const fs::path& db, const fs::path& archive, const fs::path& marker) {
  std::optional<int> moved = restore_old(ops, db, archive);
  if (!moved) return;
  (void)sync_dir(db.parent_path());
  if (ops.run("remove marker", [&] { return remove_file(marker); })) return;
  if (*moved > 0) log_error("import", "旧库已恢复，pending 文件保留，下次启动将重试");
}

}  // namespace

void apply_pending_import(const fs::path& db, const SwapHook& hook) {
  const fs::path pending = import_pending_path(db);
  const fs::path marker = import_swap_marker_path(db);
  SwapOps ops{hook};

  std::optional<fs::path> archive = read_swap_marker(marker, db);
  if (archive) {
    log_error("import", "上次启动时导入替换被中断，继续完成（旧库存档名 {}）", archive->string());
  } else {
    if (path_exists(marker) && ops.run("remove marker", [&] { return remove_file(marker); })) return;
    if (!path_exists(pending)) return;
    archive = free_archive_name(db);
    if (std::error_code ec = ops.run("write marker", [&] { return write_swap_marker(marker, *archive); })) {
      log_error("import", "启动替换失败: {}，保留 pending", ec.message());
      return;
    }
  }

  // No idle connection may keep either file, its log or its shared memory open
  // across the renames below.
  close_idle_connections(db);
  close_idle_connections(pending);

  // While the staged file exists, whatever stands at the database path and its
  // companion names is the old database's; it all moves to the archive name
  // before the staged copy may take the database name, or SQLite would replay the
  // old write-ahead log into the new file.  A companion without its database
  // (left by an interrupted start of an earlier version) moves as well.
  if (path_exists(pending)) {
    if (path_exists(db)) {
      std::error_code ec = path_exists(*archive) ? std::make_error_code(std::errc::file_exists)
                                                 : ops.rename("archive database", db, *archive);
      if (ec) {
        log_error("import", "启动替换失败（旧库改名步骤）: {}，保留 pending，继续使用原库启动", ec.message());
        undo_swap(ops, db, *archive, marker);
        return;
      }
    }
    for (const char* suffix : kCompanions) {
      const fs::path from = with_suffix(db, suffix);
      if (!path_exists(from)) continue;
      const fs::path to = with_suffix(*archive, suffix);
      std::error_code ec = path_exists(to) ? std::make_error_code(std::errc::file_exists)
                                           : ops.rename(fmt::format("archive {}", suffix), from, to);
      if (ec) {
        log_error("import", "挪移伙伴文件 {} 失败: {}（不阻塞主流程）", from.string(), ec.message());
        log_error("import", "启动替换失败（pending 转正步骤）: {}，尝试恢复旧库", ec.message());
        undo_swap(ops, db, *archive, marker);
        return;
      }
    }
    (void)sync_dir(db.parent_path());
    if (std::error_code ec = ops.rename("place staged copy", pending, db)) {
      if (archive_holds_anything(*archive))
        log_error("import", "启动替换失败（pending 转正步骤）: {}，尝试恢复旧库", ec.message());
      else
        log_error("import", "启动替换失败: {}，保留 pending", ec.message());
      undo_swap(ops, db, *archive, marker);
      return;
    }
    (void)sync_dir(db.parent_path());
  }

  if (!path_exists(db)) {
    // Nothing was staged any more and nothing is in place: only the marker is left.
    (void)ops.run("remove marker", [&] { return remove_file(marker); });
    return;
  }
  if (path_exists(*archive)) {
    log_info("import", "已应用待导入备份，旧库已存档为 {}", archive->string());
  } else {
    log_info("import", "已应用待导入备份（原库不存在，直接转正）");
  }
  // The reset runs before the marker goes, so a start cut short here resets again.
  if (ops.run("reset network keys", [&] {
        reset_after_apply(db);
        return std::error_code();
      }))
    return;
  if (std::error_code ec = ops.run("remove marker", [&] { return remove_file(marker); })) {
    log_error("import", "删除导入替换记录 {} 失败: {}", marker.string(), ec.message());
    return;
  }
  (void)sync_dir(db.parent_path());
}

}  // namespace mirelo
