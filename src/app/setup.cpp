#include "app/setup.h"

#include <fmt/core.h>
#include <malloc.h>

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/network.h"
#include "app/orphan_sweep.h"
#include "app/tray.h"
#include "app/window_mode.h"
#include "backup/auto.h"
#include "backup/import.h"
#include "backup/temp_files.h"
#include "commands/moments/feed.h"
#include "commands/queue/sync.h"
#include "crash/report.h"
#include "crash/reporter.h"
#include "base/log.h"
#include "db/chat.h"
#include "db/meta.h"
#include "db/oc_registry.h"
#include "db/onboarding.h"
#include "db/pool.h"
#include "db/queue.h"
#include "db/schema.h"
#include "embedding/jobs.h"
#include "groups/backfill.h"
#include "migrations/runner.h"
#include "platform/paths.h"
#include "quip_refresh.h"
#include "window_watcher/watcher.h"

namespace mirelo {

namespace {

constexpr LogicalSize kConfiguredPhoneSize{480, 800};
// The start-up's background work is done well within this on a usual database.
constexpr auto kStartupTrimDelay = std::chrono::seconds(20);

// The main window starts in the phone shape at the remembered phone size.
void shape_main_window(Shell& shell, const std::filesystem::path& db) {
  if (!shell.has_window("main")) return;
  (void)shell.set_maximizable("main", false);
  LogicalSize size = read_phone_size(db);
  if (size != kConfiguredPhoneSize) (void)shell.set_size("main", size);
}

// Opens the network when the run passed; returns whether it did.
bool migrate(const std::filesystem::path& db) {
  auto outcome = run_migrations(db);
  if (outcome) {
    if (outcome->applied > 0) {
      log_info("migrate", "schema {} → {}, 应用 {} 个迁移（备份: {}）", outcome->from_version,
               outcome->to_version, outcome->applied, debug_optional_path(outcome->backup_path));
    }
    (void)set_meta(db, kMigrationFailedKey, "");
    network_enabled.store(true, std::memory_order_relaxed);
    return true;
  }
  log_error("migrate", "迁移失败: {}（数据库已备份，请反馈给开发者）", outcome.error());
  (void)set_meta(db, kMigrationFailedKey, fmt::format("v{} err: {}", kTargetVersion, outcome.error()));
  log_error("migrate",
            "进入部分安全模式：跳过窗口监控/小诀刷新/自动备份快照/启动清扫/桌宠恢复等后台任务，"
            "仅保留命令注册与数据库连接——请通过手动导出备份功能保存数据并反馈给开发者");
  return false;
}

// The OCs the per-OC sweeps visit: every registered one, or the active one
// while the registry is empty or unreadable.
std::vector<std::string> sweep_oc_ids(const std::filesystem::path& db) {
  std::vector<std::string> ids;
  if (auto entries = list_oc_registry(db)) {
    for (auto& e : *entries) ids.push_back(std::move(e.oc_id));
  }
  if (ids.empty()) ids.push_back(get_active_oc_id(db));
  return ids;
}

// Normal mode only, before any background task starts.  Per OC, pictures
// whose task died with the previous process stop showing as pending.
void startup_sweeps(const std::filesystem::path& db) {
  for (const std::string& oc_id : sweep_oc_ids(db)) {
    sweep_stale_moment_images(db, oc_id);
    sweep_stale_chat_images(db, oc_id);
  }
  auto orphans = sweep_orphan_rows(db);
  if (!orphans) {
    log_error("sweep", "孤儿行清扫失败: {}", orphans.error());
  } else if (*orphans > 0) {
    log_info("sweep", "清扫 {} 条孤儿业务数据行（user_id 不在 oc_registry）", *orphans);
  }
  sweep_onboarding_backfill(db);
  // One copy of the program runs, and no settlement of this one has started:
  // every claim left "settling" died with the last run, however young.  The
  // queue recovery answers them.
  (void)recover_all_settling(db);
}

// Spawns one of the start-up's background tasks, counted in ctx.startup_reads
// until `body` has read what it reads: the body lets its ticket go then, or at
// its end.  A test host's hold comes before the body's first read.
void spawn_startup_task(AppContext& ctx, std::move_only_function<void(Countdown::Ticket)> body) {
  ctx.runtime.spawn([&ctx, body = std::move(body), ticket = ctx.startup_reads.add()]() mutable {
    if (ctx.startup_hold > SteadyClock::duration::zero() && !ctx.runtime.sleep_for(ctx.startup_hold)) return;
    body(std::move(ticket));
  });
}

}  // namespace

std::string debug_optional_path(const std::optional<std::filesystem::path>& path) {
  if (!path) return "None";
  std::string out = "Some(\"";
  for (char c : path->string()) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += "\")";
  return out;
}

// A listing's rows and reply (the moments feed: a few hundred KB) are freed at
// the end of every call.  Above the allocator's default of 128 KB that shrinks
// the heap each time and grows it again on the next call: system calls, a TLB
// flush on every processor the program's threads ran on, and page faults to
// refill, several times the cost of the command's own work.  Setting the
// threshold also stops the allocator from raising it on its own after large
// frees; the start-up's malloc_trim still hands everything back once.
void keep_freed_heap_top() { (void)mallopt(M_TRIM_THRESHOLD, kKeptFreeHeapTop); }

std::expected<void, SetupFailure> setup_app(AppContext& ctx) {
  keep_freed_heap_top();
  network_enabled.store(false, std::memory_order_relaxed);

  // app_data_dir also creates the folder with its missing parents.
  auto data_dir = app_data_dir();
  if (!data_dir) {
    log_error("", "无法获取应用数据目录: {}", data_dir.error());
    return std::unexpected(SetupFailure{true, data_dir.error()});
  }
  const std::filesystem::path db = *data_dir / kDbFileName;

  // A backup import staged by the previous run goes in place before anything
  // opens the database.
  apply_pending_import(db);
  // Temporary files of work that a kill interrupted (snapshots, exports, imports,
  // pictures, models, the release hygiene) go before anything could start
  // writing new ones.
  sweep_stale_temp_files(db);

  if (auto r = init_schema(db); !r) {
    log_error("", "数据库初始化失败: {}", r.error());
    return std::unexpected(SetupFailure{true, r.error()});
  }

  // Every start is in the phone shape, whatever the last run ended in.
  (void)set_meta(db, kWinModeKey, window_mode_name(WindowMode::kPhone));
  shape_main_window(ctx.shell, db);

  auto dev = get_meta(db, kDevUnlockedKey);
  if (dev && *dev && **dev == "1") ctx.developer_mode.store(true, std::memory_order_relaxed);

  // The crash reporter covers everything from the migrations on.  With reporting
  // on, the installation id exists (and is kept) before the first report.
  if (is_crash_report_enabled(db)) (void)ensure_install_id(db);
  install_crash_reporter(ctx, *data_dir);

  const bool normal = migrate(db);
  if (normal) startup_sweeps(db);

  ctx.states.register_db(DbState{db});
  // A fatal error of the previous run left its record for this start to send.
  spawn_startup_task(ctx, [db, dir = *data_dir](Countdown::Ticket read) {
    send_pending_crash_report(db, dir, std::move(read));
  });

  // Normal mode: three background tasks, none waited for.  The snapshot reads
  // the whole data folder: it is counted to its end.
  if (normal) {
    spawn_startup_task(ctx, [&runtime = ctx.runtime, db](Countdown::Ticket read) {
      refresh_quip_pool(runtime, db, spawned_quip_refresh_options(), std::move(read));
    });
    spawn_startup_task(ctx, [&runtime = ctx.runtime, db](Countdown::Ticket read) {
      backfill_embeddings(runtime, db, {}, std::move(read));
    });
    spawn_startup_task(ctx, [dir = *data_dir](Countdown::Ticket) { auto_snapshot_task(dir); });
  }

  auto watcher = std::make_shared<WatcherState>();
  ctx.states.register_watcher(watcher);
  ctx.states.register_peek(std::make_shared<PeekState>());
  ctx.states.register_attachment(std::make_shared<PetAttachmentHandle>());

  auto tray = setup_tray(ctx.shell, [&ctx]() -> std::optional<std::filesystem::path> {
    auto state = ctx.states.db();
    if (state == nullptr) return std::nullopt;
    return state->path;
  });
  if (!tray) return std::unexpected(SetupFailure{false, tray.error()});

  // Normal mode: the queue recovery answers or re-times the batches left by the
  // last run, the window watcher starts (with the shared scene), and the groups
  // catch up on the time the program was closed.  The recovery and the catch-up
  // read as they go: each is counted to its end.
  if (normal) {
    spawn_startup_task(ctx, [&ctx, db](Countdown::Ticket) { recover_queue(AppHandle{ctx.runtime, ctx.shell}, db); });
    start_window_watcher(ctx, watcher);
    spawn_startup_task(ctx, [&ctx, db](Countdown::Ticket) {
      group_startup_catchup(AppHandle{ctx.runtime, ctx.shell}, db);
    });
  }
  // What the start-up's work (migration, sweeps, snapshot, refreshes, the first
  // pages' requests) freed stays in the allocator's per-thread arenas for good:
  // a resting program held some 4 MB of it.  Handed back once, when the
  // start-up has settled.
  ctx.runtime.spawn_after(kStartupTrimDelay, [] { (void)malloc_trim(0); });
  return {};
}

void close_database_at_exit(AppContext& ctx) {
  if (auto db = ctx.states.db()) close_idle_connections(db->path);
}

}  // namespace mirelo
