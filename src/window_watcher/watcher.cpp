/*
 * Runs the detached thread that samples the foreground window, derives a scene, feeds it to the
 * emotion, quip, life and group steps and then publishes it. The loop state belongs to that thread
 * alone, while the published snapshot is shared under its own mutex. The thread holds the
 * lifetime's mutex during a tick and gives it up only while waiting, so a tick must not lock that
 * mutex again, for example through advance_watcher_clock. Timers use watcher_now, so an advance
 * moves them together.
 */
#include "window_watcher/watcher.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/time.h"
#include "platform/paths.h"
#include "platform/x11/x11_window_system.h"

namespace mirelo {

namespace {
#include "window_watcher/watcher_texts.inc"
}  // namespace

// The timers all begin at the start time; a default time point would make the first tick see very
// long waits as already over.
WatcherLoopState make_watcher_loop_state(std::vector<MappingRule> rules, std::filesystem::path db,
                                         SteadyTime start) {
  WatcherLoopState loop;
  loop.rules = std::move(rules);
  loop.db = std::move(db);
  loop.title_start = start;
  loop.emotion.decay_timer = start;
  loop.proactive.began = start;
  loop.life_last_run = start;
  loop.group.last_run = start;
  return loop;
}

namespace {

std::atomic<std::int64_t> g_clock_advance_seconds{0};
// Set with the clock's jump: the watcher's next tick comes at once, not up to a
// period later.  The lifetime is the running watcher's, to wake it.
std::atomic<bool> g_tick_requested{false};
std::mutex g_watcher_lifetime_mutex;
// Weak, so this global does not keep an ended context's lifetime alive.
std::weak_ptr<ContextLifetime> g_watcher_lifetime;

SteadyTime watcher_now() {
  return std::chrono::steady_clock::now() + std::chrono::seconds(g_clock_advance_seconds.load());
}

// Like ContextLifetime::wait, but also ends early when a tick was asked for.
bool wait_for_tick(ContextLifetime& lifetime, std::unique_lock<std::mutex>& lock) {
  // The exchange consumes the request, so one request brings one early tick; a timeout leads to a
  // tick as well.
  lifetime.changed.wait_for(lock, kWatcherPeriod, [&] { return lifetime.ended || g_tick_requested.exchange(false); });
  return !lifetime.ended;
}

}  // namespace

void advance_watcher_clock(std::chrono::seconds by) {
  // Moved before the flag is raised, so the tick it wakes already sees the new time. Without a
  // running watcher the offset stays and counts for a later start.
  g_clock_advance_seconds += by.count();
  std::shared_ptr<ContextLifetime> lifetime;
  {
    std::lock_guard lock(g_watcher_lifetime_mutex);
    lifetime = g_watcher_lifetime.lock();
  }
  if (!lifetime) return;
  {
    // Under the lifetime's mutex, so the flag cannot slip in between the
    // watcher's check and its wait.
    std::lock_guard lock(lifetime->mutex);
    g_tick_requested = true;
  }
  lifetime->changed.notify_all();
}

bool is_late_night_hour(int hour) { return hour == 23 || (hour >= 0 && hour <= 4); }

void watcher_tick(WatcherLoopState& loop, AppContext& ctx, WatcherState& shared, SteadyTime now, int hour) {
  WindowSystem& windows = *ctx.window_system;
  std::string title;
  if (auto fg = windows.foreground_window()) title = windows.window_title(*fg, kTitleUnits);

  std::string scene = match_scene(title, loop.rules);
  std::int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - loop.title_start).count();
  // Measured from the start of the previous title, so the tick that meets a new title after 400 s
  // still passes on true, but with the scene of the new title.
  bool is_idle = elapsed >= kIdleSeconds;

  bool late_night_check = true;
  if (title != loop.last_title) {
    loop.title_start = now;
    loop.last_title = title;
  } else if (is_idle) {
    scene = "idle_long";
    late_night_check = false;
  }
  bool late_night = is_late_night_hour(hour);
  // Idleness wins over the late hour: at 1 o'clock an editor becomes "late_night", but "idle_long"
  // once its title has stood for 300 s. Other scenes, such as games, keep their tag.
  if (late_night_check && late_night && (scene == "coding" || scene.starts_with("working"))) scene = "late_night";

  apply_scene_emotion(loop.emotion, is_idle, scene, loop.db, ctx.shell, now);
  proactive_quip_tick(ctx, loop.db, scene, loop.proactive, now);
  proactive_life_tick(ctx, loop.db, loop.life_last_run, now);
  group_scheduler_step(ctx, loop.db, loop.group);

  // A new title within the same scene is not published, so the snapshot's title can be older than
  // the current one.
  if (scene != loop.last_published || (is_idle && !loop.previous_idle)) {
    SceneSnapshot snapshot{scene, loop.last_title, is_idle, late_night};
    {
      // Released before the event goes out, so a listener can read the shared state without
      // blocking.
      std::lock_guard lock(shared.mutex);
      shared.scene = snapshot;
    }
    ctx.shell.emit("scene-changed", to_json(snapshot), EventTarget::all());
    loop.last_published = scene;
  }
  loop.previous_idle = is_idle;
}

std::shared_ptr<WindowSystem> desktop_window_system() {
  auto x11 = make_x11_window_system();
  if (x11) return std::move(*x11);
  log_error("window_watcher", kNoX11Line, x11.error());
  return make_null_window_system();
}

void start_window_watcher(AppContext& ctx, std::shared_ptr<WatcherState> shared) {
  auto db_state = ctx.states.db();
  if (db_state == nullptr) std::abort();  // the start-up registers DbState first
  auto start = watcher_now();
  auto loop = make_watcher_loop_state(load_scene_rules(app_data_dir()), db_state->path, start);
  {
    std::lock_guard lock(g_watcher_lifetime_mutex);
    g_watcher_lifetime = ctx.lifetime;
  }
  // The thread shares ownership of the lifetime, so the mutex it waits on exists even after ctx is
  // gone; ctx is used only after a wait that found the lifetime not ended.
  std::thread([&ctx, lifetime = ctx.lifetime, shared = std::move(shared), loop = std::move(loop)]() mutable {
    std::unique_lock lock(lifetime->mutex);
    while (wait_for_tick(*lifetime, lock)) {
      auto now = watcher_now();
      // Whole hours since the epoch modulo 24 give the hour of the day: 49 hours give 1.
      int hour = static_cast<int>(
          std::chrono::duration_cast<std::chrono::hours>(now_local_wall().time_since_epoch()).count() % 24);
      watcher_tick(loop, ctx, *shared, now, hour);
    }
  }).detach();
}

}  // namespace mirelo
