#include "migrations/runner.h"

#include <sqlite3.h>
#include <fmt/core.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "db/open_file.h"
#include "db/pool.h"
#include "db/snapshot.h"
#include "migrations/steps.h"
#include "release_hygiene/hygiene.h"

namespace mirelo {
namespace fs = std::filesystem;

namespace {

constexpr MigrationStep kSteps[] = {
    {"R16: add event_graph table", 2, &migrate_v02},
    {"R20: add event_graph.visibility", 3, &migrate_v03},
    {"R17: add moments table", 4, &migrate_v04},
    {"R18: add status tags to emotion_state", 5, &migrate_v05},
    {"R22: add message shape metadata to chat_history", 6, &migrate_v06},
    {"R23: 多 OC 地基 oc_registry + active_oc_id + 每 OC 键前缀", 7, &migrate_v07},
    {"R25b: moments 加 likes_json（NPC 好感度点赞）", 8, &migrate_v08},
    {"07-12审计: oc_registry.display_name 唯一索引（先去重存量同名）", 9, &migrate_v09},
    {"R29: message_queue 排队-结算状态机", 10, &migrate_v10},
    {"R28+R31: oc_personas 加 user_call/relationship_origin/taboo_topics 三列", 11, &migrate_v11},
    {"R33-A: release content metadata hygiene", 12, &migrate_v12},
    {"CP1: oc_personas 加 example_dialogue/emotion_profile/relationship_state 三列", 13, &migrate_v13},
    {"记忆检索一期 B1: memory_fts FTS5 虚表 + 三触发器同步 + 初始回填", 14, &migrate_v14},
    {"R37: user_events 用户日程表", 15, &migrate_v15},
    {"日历补轮: oc_events 她的日期特定安排", 16, &migrate_v16},
    {"R44: worlds 表 + oc_registry.world_id + 世界观存量迁移", 17, &migrate_v17},
    {"R45: 关系链 rel_light_nodes + rel_edges", 18, &migrate_v18},
    {"R41: 地图 maps + map_chunks + map_palette + map_pins", 19, &migrate_v19},
    {"R41c: map_chunks_backup 真实化备份表", 20, &migrate_v20},
    {"R41d: maps 加 hypso_scale/height_scale_3d + map_chunks(_backup) heights 由 i8 重写为 i16 小端", 21, &migrate_v21},
    {"R41e: map_pins 加 oc_id（私钉归属）+ (map_id,oc_id) 索引", 22, &migrate_v22},
    {"R46: OC 历史文档与摘要", 23, &migrate_v23},
    {"R47: 语C消息作者标记", 24, &migrate_v24},
    {"R43: 朋友圈用户点赞与评论", 25, &migrate_v25},
    {"R51: L2 记忆场景层", 26, &migrate_v26},
    {"R55: OC 自定义字段与全局字段模板", 27, &migrate_v27},
    {"R57-I: worlds 加 shared_setting 世界共享设定", 28, &migrate_v28},
    {"R45b: 关系边增加反向视角标签与概述", 29, &migrate_v29},
    {"R45c: 关系链节点与画布视觉样式", 30, &migrate_v30},
    {"R38 轮A: 群聊数据层", 32, &migrate_v32},
    {"R38 轮D: rel_edges affinity 层", 33, &migrate_v33},
};

constexpr size_t kKeptSnapshots = 5;

// The stored version, or nullopt when it is missing, not text or not a version.
std::optional<int32_t> read_schema_version(Connection& conn) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(conn.handle(), "SELECT value FROM app_meta WHERE key = 'schema_version'", -1, &raw,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::nullopt;
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, &sqlite3_finalize);
  if (sqlite3_step(raw) != SQLITE_ROW || sqlite3_column_type(raw, 0) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
  return parse_schema_version(std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(raw, 0))));
}

struct Snapshot {
  fs::path path;
  fs::file_time_type modified;
};

}  // namespace

std::span<const MigrationStep> migration_steps() { return kSteps; }

std::optional<int32_t> parse_schema_version(std::string_view text) {
  auto value = parse_decimal<int32_t>(text);
  if (!value || *value == 0) return std::nullopt;
  return value;
}

std::expected<void, std::string> set_schema_version(Connection& tx, int32_t version) {
  auto stmt = tx.prepare("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('schema_version', ?1)");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(1, std::to_string(version)); !b) return b;
  return stmt->run();
}

std::expected<MigrationOutcome, std::string> run_migrations(const fs::path& db) {
  // Nothing else uses the file during the run, and an idle connection closing
  // last would checkpoint the run's log.
  close_idle_connections(db);
  auto conn = open_db_file(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // The memory full-text triggers call it on every write to long_term_memory.
  if (auto r = register_fts_prep(*conn); !r) return std::unexpected(std::move(r.error()));
  // Each step commits on its own; the release hygiene's closing checkpoint carries
  // them all into the file and syncs them at once.
  if (auto r = sync_at_checkpoints(*conn); !r) return std::unexpected(std::move(r.error()));
  // With the log emptied into the file first, the log holds nothing but this
  // run's own commits, so the file alone is a complete database the run can be
  // redone from and the hygiene may drop the log with its rebuild.  A log that
  // cannot be emptied (a reader elsewhere) keeps the in-place rebuild.
  const HygieneFile live = wal_checkpoint_truncate(*conn) ? HygieneFile::kUnsharedRedoable : HygieneFile::kAny;

  int32_t current = 1;
  if (auto found = read_schema_version(*conn)) {
    current = *found;
  } else {
    auto tx = Transaction::begin(*conn, TxMode::kDeferred);
    if (!tx) return std::unexpected(std::move(tx.error()));
    if (auto r = set_schema_version(*conn, 1); !r) return std::unexpected(std::move(r.error()));
    if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  }

  if (current > kTargetVersion) {
    // A newer build wrote this file; leave it exactly as found.
    log_error("migrate",
              "警告：本地 schema_version={} 高于本应用支持的 TARGET_VERSION={}，可能存在不兼容字段。建议升级到最新版本。",
              current, kTargetVersion);
    return MigrationOutcome{std::nullopt, 0, current, current};
  }

  MigrationOutcome outcome{std::nullopt, 0, current, kTargetVersion};
  if (current < kTargetVersion) {
    auto snapshot = pre_migration_snapshot(db);
    if (!snapshot) return std::unexpected(fmt::format("备份失败: {}", snapshot.error()));
    outcome.backup_path = std::move(*snapshot);

    for (const MigrationStep& step : kSteps) {
      if (step.version <= current) continue;
      // Rolled back by the guard on every early return below.
      auto tx = Transaction::begin(*conn, TxMode::kDeferred);
      if (!tx) return std::unexpected(std::move(tx.error()));
      if (auto r = step.run(*conn); !r) {
        log_error("migrate", "v{} 失败: {}", step.version, r.error());
        return std::unexpected(std::move(r.error()));
      }
      if (auto r = set_schema_version(*conn, step.version); !r) return std::unexpected(std::move(r.error()));
      if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
      log_info("migrate", "v{}: {} ✓", step.version, step.description);
      ++outcome.applied;
    }
  }

  // Our connection goes to the hygiene, so nothing else holds the file.
  if (auto h = run_release_hygiene(std::move(*conn), db, live); !h) return std::unexpected(std::move(h.error()));
  if (auto t = tidy_migration_backups(db); !t) return std::unexpected(std::move(t.error()));
  return outcome;
}

std::expected<void, std::string> tidy_migration_backups(const fs::path& db) {
  if (db.empty() || !db.has_filename()) return std::unexpected(std::string("数据库路径没有父目录"));
  // A bare file name lives in the current folder, where its snapshots are written too.
  fs::path dir = db.has_parent_path() ? db.parent_path() : fs::path(".");
  std::string stem = db.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) return std::unexpected(std::string("数据库文件名不是有效 UTF-8"));
  const std::string prefix = stem + ".backup_";

  std::vector<Snapshot> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(fmt::format("枚举迁移备份失败: {}", ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".db")) continue;
    // Symbolic links are never followed: only plain files are snapshots.
    fs::file_status status = entry.symlink_status(ec);
    if (ec) return std::unexpected(fmt::format("读取迁移备份目录项失败: {}", ec.message()));
    if (!fs::is_regular_file(status)) continue;
    fs::file_time_type modified = entry.last_write_time(ec);
    if (ec) return std::unexpected(fmt::format("读取迁移备份目录项失败: {}", ec.message()));
    found.push_back({entry.path(), modified});
  }
  if (ec) return std::unexpected(fmt::format("读取迁移备份目录项失败: {}", ec.message()));

  std::vector<Snapshot> good;
  for (Snapshot& snap : found) {
    if (auto h = run_release_hygiene(snap.path); !h) {
      log_error("migrate", "迁移备份卫生处理失败，隔离该备份 {}: {}", snap.path.string(), h.error());
      fs::path aside(snap.path.native() + ".quarantined");
      std::error_code mv;
      fs::rename(snap.path, aside, mv);
      if (mv) log_error("migrate", "隔离改名也失败，跳过 {}: {}", snap.path.string(), mv.message());
      continue;
    }
    good.push_back(std::move(snap));
  }

  std::stable_sort(good.begin(), good.end(),
                   [](const Snapshot& a, const Snapshot& b) { return a.modified > b.modified; });
  for (size_t i = kKeptSnapshots; i < good.size(); ++i) {
    std::error_code rm;
    fs::remove(good[i].path, rm);
    if (rm) log_error("migrate", "清理旧迁移备份失败 {}: {}", good[i].path.string(), rm.message());
  }
  return {};
}

}  // namespace mirelo
