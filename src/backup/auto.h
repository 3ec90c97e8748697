// The automatic weekly backup: at most one archive a week in `backups`, named
// "auto_mirelo_backup_{timestamp}.zip", keeping the five newest automatic archives.
// Manual archives and every other file there are never touched.
#pragma once

#include <expected>
#include <string>

#include "backup/app_data.h"
#include "base/json_value.h"

namespace mirelo {

inline constexpr const char* kLastAutoSnapshotKey = "last_auto_snapshot_at";
inline constexpr long long kAutoSnapshotIntervalSeconds = 604800;  // 7 days
inline constexpr std::size_t kAutoSnapshotsKept = 5;

// True when an archive was written; false when none was due or the attempt failed
// (logged; the archive stays due).  The only error is a missing application-data
// folder.
std::expected<bool, std::string> auto_snapshot_check(const AppDataDir& app_data);

// The `auto_snapshot_check` command: the JSON boolean.
std::expected<Json, std::string> auto_snapshot_check_cmd(const AppDataDir& app_data);

// One run of the check with its outcome logged: the start-up task's body.
void auto_snapshot_task(const AppDataDir& app_data);

}  // namespace mirelo
