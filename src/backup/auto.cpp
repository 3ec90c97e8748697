/*
 * Decides whether an automatic archive is due, writes it and prunes the old ones. The work runs in
 * one order: due test, archive, timestamp in the database, pruning; the other two entry points
 * only pass the outcome on as JSON or log lines. The timestamp is stored only once the archive
 * exists, so a failed attempt is tried again at the next check, and it never costs an older
 * archive.
 */
#include "backup/auto.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "backup/export.h"
#include "base/log.h"
#include "base/path_exists.h"
#include "base/text.h"
#include "base/time.h"
#include "db/meta.h"
#include "db/snapshot.h"

namespace mirelo {
namespace fs = std::filesystem;

namespace {

// Due when the stored local time is missing, unreadable or at least a week ago;
// a time in the future is not due.
bool snapshot_due(const std::optional<std::string>& last, TimePoint now_instant) {
  if (!last) return true;
  std::optional<TimePoint> at = parse_local(*last, kDateTimeFmt, LocalPick::kEarliest);
  if (!at) return true;
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now_instant - *at).count();
  return elapsed >= kAutoSnapshotIntervalSeconds;
}

// Manual exports are named "mirelo_backup_..." without the "auto_" prefix, so they fail this test
// and are never pruned.
bool is_auto_archive_name(const std::string& name) {
  return is_valid_utf8(name) && name.starts_with("auto_") && name.ends_with(".zip");
}

// Keeps the newest automatic archives by modification time; equal times keep the
// listing order.  A listing that fails skips pruning.
void prune_auto_archives(const fs::path& backups) {
  struct Archive {
    fs::path path;
    fs::file_time_type mtime;
  };
  std::vector<Archive> found;
  std::error_code ec;
  fs::directory_iterator it(backups, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    // The entry itself, not what a link points at.
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    if (!is_auto_archive_name(it->path().filename().string())) continue;
    fs::file_time_type mtime = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    found.push_back({it->path(), mtime});
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished.
  // Only this test keeps a partial listing from deciding what is deleted.
  if (ec) return;
  std::stable_sort(found.begin(), found.end(), [](const Archive& a, const Archive& b) { return a.mtime > b.mtime; });
  // The newest come first, so indices 0 to 4 stay; with seven archives, 5 and 6 are removed.
  for (std::size_t i = kAutoSnapshotsKept; i < found.size(); ++i) {
    std::error_code rm_ec;
    fs::remove(found[i].path, rm_ec);
    if (rm_ec) log_error("backup", "删除旧自动快照失败 {}: {}", found[i].path.string(), rm_ec.message());
  }
}

}  // namespace

std::expected<bool, std::string> auto_snapshot_check(const AppDataDir& app_data) {
  if (!app_data) return std::unexpected(fmt::format("无法获取应用数据目录: {}", app_data.error()));
  const fs::path db = *app_data / kDbFileName;
  if (!path_exists(db)) return false;

  // Stays empty when the read fails, which then counts as due: an extra archive rather than a
  // missed one.
  std::optional<std::string> last;
  if (auto value = get_meta(db, kLastAutoSnapshotKey); value)
    last = std::move(*value);
  else
    log_error("backup", "读取 {} 失败: {}", kLastAutoSnapshotKey, value.error());

  // One instant serves both the due test and the stored time, so the next week counts from the
  // start of the attempt, however long the archive takes.
  const TimePoint started = now();
  if (!snapshot_due(last, started)) return false;

  auto backups = ensure_backups_dir(*app_data);
  if (!backups) {
    log_error("backup", "准备备份目录失败: {}", backups.error());
    return false;
  }
  const fs::path archive = *backups / fmt::format("auto_mirelo_backup_{}.zip", backup_timestamp());
  if (auto r = build_backup_zip(*app_data, archive); !r) {
    log_error("backup", "自动快照失败: {}", r.error());
    return false;
  }

  // A failed write is only logged: the archive stands and the result is still true, but the next
  // check sees the old time.
  if (auto r = set_meta(db, kLastAutoSnapshotKey, format_local(started, kDateTimeFmt)); !r)
    log_error("backup", "写入 {} 失败: {}", kLastAutoSnapshotKey, r.error());

  prune_auto_archives(*backups);
  log_info("backup", "自动快照已生成: {}", archive.string());
  return true;
}

std::expected<Json, std::string> auto_snapshot_check_cmd(const AppDataDir& app_data) {
  auto r = auto_snapshot_check(app_data);
  if (!r) return std::unexpected(std::move(r.error()));
  return Json(*r);
}

void auto_snapshot_task(const AppDataDir& app_data) {
  auto r = auto_snapshot_check(app_data);
  if (!r)
    log_error("backup", "auto_snapshot_check 错误: {}", r.error());
  else if (*r)
    log_info("backup", "已触发自动快照");
}

}  // namespace mirelo
