// Between conversations the active OC's mood follows the desktop: a long
// absence lowers valence and arousal and raises attachment, entering a game
// lifts valence and arousal, and every ten minutes the scores drift back toward
// their baseline.  Runs once per watcher tick on the watcher thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/events.h"

namespace mirelo {

using SteadyTime = std::chrono::steady_clock::time_point;

// Owned by the watcher thread; survives from tick to tick.
struct SceneEmotionState {
  std::string oc_id;
  std::string last_scene;
  std::string last_mood;  // the mood last announced with emotion-changed
  std::optional<SteadyTime> idle_start;
  bool half_hour_applied = false;
  bool two_hours_applied = false;
  SteadyTime decay_timer;  // when the decay was last considered
};

// One tick: `is_idle` and `scene` are the tick's values, `now` its monotonic
// instant (local times come from the back-end clock).  Loads and saves the
// emotion row in one immediate transaction, so a return or a manual change
// written meanwhile is not lost.  Failures skip the tick silently.
void apply_scene_emotion(SceneEmotionState& state, bool is_idle, std::string_view scene,
                         const std::filesystem::path& db, EventSink& events, SteadyTime now);

}  // namespace mirelo
