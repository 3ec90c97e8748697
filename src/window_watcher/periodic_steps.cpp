#include "window_watcher/periodic_steps.h"

namespace mirelo {

void proactive_quip_tick(AppContext&, const std::filesystem::path&, std::string_view, ProactiveSceneState&) {}

void proactive_life_tick(AppContext&, const std::filesystem::path&, SteadyTime&) {}

void group_scheduler_step(AppContext&, const std::filesystem::path&, GroupSchedulerState&) {}

}  // namespace mirelo
