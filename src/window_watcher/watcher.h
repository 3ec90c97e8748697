// The window watcher: every 3 seconds it reads the foreground window's title,
// turns it into a scene (the rules, then "idle_long" and "late_night"), drives
// the per-tick steps of other areas and publishes the scene in WatcherState
// with `scene-changed` when it changed or idleness just began.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/context.h"
#include "window_watcher/periodic_steps.h"
#include "window_watcher/scene_emotion.h"
#include "window_watcher/scene_rules.h"

namespace mirelo {

inline constexpr std::chrono::milliseconds kWatcherPeriod{3000};
inline constexpr std::int64_t kIdleSeconds = 300;
// The title buffer holds 512 UTF-16 units, one of them the terminator.
inline constexpr std::size_t kTitleUnits = 511;

// Everything the watcher thread keeps from tick to tick.
struct WatcherLoopState {
  std::vector<MappingRule> rules;
  std::filesystem::path db;
  std::string last_title;
  SteadyTime title_start;
  std::string last_published = std::string(kUnknownScene);
  bool previous_idle = false;
  SceneEmotionState emotion;
  ProactiveSceneState proactive;
  SteadyTime life_last_run;
  GroupSchedulerState group;
};

// The state of a thread that starts at `start`.
WatcherLoopState make_watcher_loop_state(std::vector<MappingRule> rules, std::filesystem::path db,
                                         SteadyTime start);

// True for the local hours 23 to 4.
bool is_late_night_hour(int hour);

// One tick at the monotonic instant `now` and the local hour `hour`.
void watcher_tick(WatcherLoopState& loop, AppContext& ctx, WatcherState& shared, SteadyTime now, int hour);

// The X11 layer when an X display opens, else the null layer after one line
// saying why the watcher sees no window.
std::shared_ptr<WindowSystem> desktop_window_system();

// Moves the monotonic clock of the watcher thread forward by `by` for the rest
// of the process, so that a test host reaches what happens minutes into a
// scene (idleness, a quip, the life step's minute) without waiting for it.
// The next tick then comes at once.
void advance_watcher_clock(std::chrono::seconds by);

// Loads the rules, then starts the detached thread that ticks every 3 seconds
// until the process (or, in tests, the AppContext) ends.
void start_window_watcher(AppContext& ctx, std::shared_ptr<WatcherState> shared);

}  // namespace mirelo
