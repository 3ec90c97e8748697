/*
 * Forwards one group scheduler step, adding a handle built from the context and the current
 * monotonic time.
 */
#include "window_watcher/periodic_steps.h"

#include "app/context.h"
#include "groups/scheduler.h"

namespace mirelo {

void group_scheduler_step(AppContext& ctx, const std::filesystem::path& db, GroupSchedulerState& state) {
  run_group_scheduler_step(AppHandle{ctx.runtime, ctx.shell}, db, state, std::chrono::steady_clock::now());
}

}  // namespace mirelo
