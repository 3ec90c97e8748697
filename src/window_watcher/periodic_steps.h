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

// `now` is the tick's monotonic instant.  The proactive steps live in
// src/proactive (quip_tick.cpp, life.cpp); the group step's body arrives with
// the group module, until then it does nothing.
void proactive_quip_tick(AppContext& ctx, const std::filesystem::path& db, std::string_view scene,
                         ProactiveSceneState& state, SteadyTime now);
void proactive_life_tick(AppContext& ctx, const std::filesystem::path& db, SteadyTime& last_run, SteadyTime now);
void group_scheduler_step(AppContext& ctx, const std::filesystem::path& db, GroupSchedulerState& state);

}  // namespace mirelo
