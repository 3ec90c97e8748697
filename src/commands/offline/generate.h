// What the active OC lived through while the program was closed.  When the user
// comes back after at least 30 minutes, one model call tells the time away, and
// the answer becomes lasting state: event-graph rows, a batch the OC mentions in
// chat later, moments with their pictures, status tags, a shift of its mood
// scores and (in a task of its own) NPC updates.  The OC's `last_close_time`
// (local) marks where the next window starts; every run that reached the model
// moves it to now.  What one answer leaves behind is stored with the new close
// time in one transaction, so a crash never leaves a window answered and still
// open (which the next run would ask the model for again).
#pragma once

#include <filesystem>

#include "commands/queue/settle.h"

namespace mirelo {

// True when this call generated offline events.  Never fails: every failure is
// logged or ignored.  One run at a time in the whole process; a second caller
// waits for the first, holding up its worker across the model call.
bool check_offline_events_impl(AppHandle app, const std::filesystem::path& db);

}  // namespace mirelo
