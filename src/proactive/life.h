// The life tick: while the application runs, the OCs live on.  Once a minute
// (never while the AI switch is off) the watcher's life step delivers the
// delayed events that fell due, as chat messages, and notices when an OC's
// schedule moves to another activity; past the gates, the OC may tell about it
// in one or two short messages written by the model in a task of their own.
// The step itself, proactive_life_tick, is one of the watcher's periodic steps
// (window_watcher/periodic_steps.h).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/persona.h"
#include "platform/shell.h"

namespace mirelo {

// Everything one life-share task needs, owned by the task.
struct LifeShareJob {
  Shell& shell;
  std::filesystem::path db;
  std::string oc_id;
  OcPersona persona;
  std::string from_activity;  // what life_last_activity held before the change
  std::string to_activity;
  std::string location;
  std::string today;         // local "%Y-%m-%d" of the decision
  int64_t count_today = 0;   // life shares on `today` before this one
};

// Runs on a worker of the runtime (the model call may take a minute): writes
// the share and counts it, then announces it and shows the toast while the
// main window is not showing.  A failed model call, a reply with no usable line
// or an OC deleted meanwhile ends it with a log line and changes nothing.
void deliver_life_share(LifeShareJob job);

// The texts that are not empty once white space, then "|" at both ends, then
// white space again are trimmed, and that neither sound like an AI talking
// about itself nor hit the reply content policy; kept unchanged, in order.
std::vector<std::string> filter_clean_lines(const std::vector<std::string>& lines);

// Why a life share stored nothing: the model failed (with its text), every
// line of its reply was filtered out, or the OC was gone when the reply came.
struct LifeShareMiss {
  enum class Kind { kModelFailed, kAllFiltered, kOcGone };
  Kind kind = Kind::kAllFiltered;
  std::string model_error;  // with kModelFailed
};

// The life share itself, for the tick's task and the developer command: the
// OC's last 4 chat rows (none when they do not load) and the prompt of the
// move from `from` to `to` at `location` at the local time `hh_mm`, one model
// call (temperature 0.85, 150 tokens, a life request), the reply's bubbles
// through filter_clean_lines, and each kept line stored as an assistant text
// row (a failed insert is dropped), then `also` (the caller's own writes, on
// the same connection).  The rows and `also` share one write transaction that
// first looks the OC up: an OC deleted (or not found) meanwhile gets nothing
// and gives kOcGone.  A transaction that fails as a whole counts as failed
// inserts.  Gives the kept lines.
std::expected<std::vector<std::string>, LifeShareMiss> write_life_share(
    const std::filesystem::path& db, std::string_view oc_id, const OcPersona& persona, std::string_view from,
    std::string_view to, std::string_view location, std::string_view hh_mm,
    const std::function<void(Connection&)>& also = {});

}  // namespace mirelo
