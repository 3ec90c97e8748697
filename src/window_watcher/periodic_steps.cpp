#include "window_watcher/periodic_steps.h"

namespace mirelo {

void group_scheduler_step(AppContext&, const std::filesystem::path&, GroupSchedulerState&) {}

}  // namespace mirelo
