// The periodic work of other areas that the window watcher drives once per tick,
// after the scene emotion and before it publishes: the proactive quip step, the
// life step and the group scheduler step.  Each keeps its own rate limit, logs
// and drops its own failures and never waits for the network.  Their states are
// owned by the watcher thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "window_watcher/scene_emotion.h"

namespace mirelo {

struct AppContext;

struct ProactiveSceneState {
  std::string scene = "unknown";
  SteadyTime began;
  bool fired = false;
};

struct GroupSchedulerState {
  SteadyTime last_run;
  std::uint64_t tick_count = 0;
};

// The bodies arrive with the proactive and group modules; until then a tick does
// nothing here.
void proactive_quip_tick(AppContext& ctx, const std::filesystem::path& db, std::string_view scene,
                         ProactiveSceneState& state);
void proactive_life_tick(AppContext& ctx, const std::filesystem::path& db, SteadyTime& last_run);
void group_scheduler_step(AppContext& ctx, const std::filesystem::path& db, GroupSchedulerState& state);

}  // namespace mirelo
