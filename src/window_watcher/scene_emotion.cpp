/*
 * Moves the active OC's stored scores by one watcher tick and announces the mood when its name
 * changes or another OC becomes active. The scores live in the database row, while
 * SceneEmotionState remembers what has already been applied, so an effect is not repeated on the
 * next tick. Idle and scene effects come first, then the decay works on their result, and last the
 * mood is classified, saved and emitted. A tick with no effect and no decay due returns before the
 * save.
 */
#include "window_watcher/scene_emotion.h"

#include <algorithm>
#include <cmath>

#include "base/time.h"
#include "db/connection.h"
#include "db/emotion.h"
#include "db/meta.h"
#include "db/oc_registry.h"
#include "db/persona.h"
#include "emotion_vat.h"

namespace mirelo {

namespace {

constexpr std::int64_t kHalfHourIdle = 1800;
constexpr std::int64_t kTwoHoursIdle = 7200;
constexpr std::int64_t kDecayPeriod = 600;
// Scores closer to the baseline than this count as resting, so a settled row is not rewritten
// every ten minutes.
constexpr float kBaselineTolerance = 0.0001f;
constexpr std::int64_t kRecentReturnSeconds = 299;

std::int64_t whole_seconds(SteadyTime from, SteadyTime to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// Stops at the baseline instead of overshooting: score 52, baseline 50 and amount 5 give 50, not
// 47.
float toward(float score, float baseline, float amount) {
  if (score > baseline) return std::max(score - amount, baseline);
  if (score < baseline) return std::min(score + amount, baseline);
  return score;
}

// 10 when the user came back 0 to 299 s ago, else 5.
float decay_step(const std::string& last_return_at) {
  if (last_return_at.empty()) return 5;
  auto back = parse_wall(last_return_at, kDateTimeFmt);
  if (!back) return 5;
  auto ago = std::chrono::duration_cast<std::chrono::seconds>(now_local_wall() - *back).count();
  // A return time ahead of the local clock gives a negative age and falls back to 5.
  return ago >= 0 && ago <= kRecentReturnSeconds ? 10 : 5;
}

struct Announcement {
  std::string mood;
  float v, a, t;
};

}  // namespace

void apply_scene_emotion(SceneEmotionState& state, bool is_idle, std::string_view scene,
                         const std::filesystem::path& db, EventSink& events, SteadyTime now_mono) {
  std::string oc_id = get_active_oc_id(db);
  auto entry = get_oc_registry_entry(db, oc_id);
  if (!entry || !*entry) return;

  bool oc_changed = false;
  // The idle flags and last scene describe one OC; kept across a switch, they would deny the new
  // OC its own effects. The decay timer is not reset.
  if (oc_id != state.oc_id) {
    state.idle_start.reset();
    state.half_hour_applied = state.two_hours_applied = false;
    state.last_scene.clear();
    state.last_mood.clear();
    state.oc_id = oc_id;
    oc_changed = true;
  }

  auto conn = open_db(db);
  if (!conn) return;
  auto tx = Transaction::begin(*conn, TxMode::kImmediate);
  if (!tx) return;
  auto row = load_emotion_state(*conn, oc_id);
  if (!row) return;

  std::optional<Announcement> announce;
  // A missing row is seeded at the baseline. The return below comes before last_scene is updated,
  // so a game entered on this tick still counts on the next one.
  if (!*row) {
    std::string mood = classify_mood(kBaselineV, kBaselineA, kBaselineT).mood;
    if (insert_emotion_state(*conn, oc_id, mood, kBaselineV, kBaselineA, kBaselineT)) (void)tx->commit();
    if (oc_changed) {
      state.last_mood = mood;
      events.emit("emotion-changed", emotion_changed_payload(mood, kBaselineV, kBaselineA, kBaselineT),
                  EventTarget::all());
    }
    return;
  }

  float v = (*row)->v, a = (*row)->a, t = (*row)->t;
  bool changed = false;

  if (is_idle) {
    if (!state.idle_start) state.idle_start = now_mono;
    std::int64_t idle = whole_seconds(*state.idle_start, now_mono);
    // Both thresholds can fire in one tick after a clock jump. With t at 60, this step gives 70
    // and the half-hour step 90.
    if (idle >= kTwoHoursIdle && !state.two_hours_applied) {
      v = std::max(v - 15.0f, 0.0f);
      a = std::max(a - 10.0f, 0.0f);
      t = std::min(t + 10.0f, 100.0f);
      state.two_hours_applied = true;
      changed = true;
    }
    if (idle >= kHalfHourIdle && !state.half_hour_applied) {
      t = std::min(t + 20.0f, 100.0f);
      state.half_hour_applied = true;
      changed = true;
    }
  } else if (state.idle_start) {
    state.idle_start.reset();
    state.half_hour_applied = state.two_hours_applied = false;
  }

  // The lift comes on entry, not on every tick in the game; switching from one gaming tag to
  // another counts as a new entry.
  if (scene != state.last_scene) {
    if (scene.starts_with("gaming:")) {
      v = std::min(v + 5.0f, 100.0f);
      a = std::min(a + 3.0f, 100.0f);
      changed = true;
    }
    state.last_scene = std::string(scene);
  }

  bool decay_due = false;
  if (whole_seconds(state.decay_timer, now_mono) >= kDecayPeriod) {
    // Restarted even when the scores are at rest, so the next check is a full period away.
    state.decay_timer = now_mono;
    decay_due = std::fabs(v - kBaselineV) >= kBaselineTolerance || std::fabs(a - kBaselineA) >= kBaselineTolerance ||
                std::fabs(t - kBaselineT) >= kBaselineTolerance;
  }

  if (!decay_due && !changed) {
    if (oc_changed) {
      state.last_mood = (*row)->current_mood;
      events.emit("emotion-changed", emotion_changed_payload((*row)->current_mood, v, a, t), EventTarget::all());
    }
    return;
  }

  if (decay_due) {
    float step = decay_step((*row)->last_return_at);
    EmotionProfile profile;
    if (auto persona = load_persona(db, oc_id); persona && *persona)
      profile = parse_emotion_profile((*persona)->emotion_profile);
    // The multiplier belongs to the mood before the decay, and a mood without an entry keeps 1.
    // With decay_v 0.5, step 10 and multiplier 2, v moves by at most 10.
    std::string mood0 = classify_mood(v, a, t).mood;
    float m = 1.0f;
    if (auto it = profile.mood_decay_mult.find(mood0); it != profile.mood_decay_mult.end()) m = it->second;
    v = toward(v, kBaselineV, profile.decay_v * step * m);
    a = toward(a, kBaselineA, profile.decay_a * step * m);
    t = toward(t, kBaselineT, profile.decay_t * step * m);
  }

  std::string mood = classify_mood_sticky(v, a, t, (*row)->current_mood).mood;
  if (insert_emotion_state(*conn, oc_id, mood, v, a, t)) (void)tx->commit();
  // Score changes within the same mood are saved without an event.
  if (mood != state.last_mood || oc_changed) {
    state.last_mood = mood;
    events.emit("emotion-changed", emotion_changed_payload(mood, v, a, t), EventTarget::all());
  }
}

}  // namespace mirelo
