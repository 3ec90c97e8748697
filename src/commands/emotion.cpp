/*
 * Reads and changes the active OC's emotion scores. Each command looks up the active OC itself,
 * and both writers classify the mood from the new scores before saving, so the saved mood matches
 * the saved numbers.
 */
#include "commands/emotion.h"

#include <algorithm>

#include "db/connection.h"
#include "db/emotion.h"
#include "db/meta.h"
#include "emotion_vat.h"

namespace mirelo {

std::expected<Json, std::string> get_emotion_state(const std::filesystem::path& db) {
  auto row = load_emotion_state(db, get_active_oc_id(db));
  if (!row) return std::unexpected(row.error());
  // The outer result is a failed read; the inner one is an OC without a row, which is not an
  // error.
  if (!*row) return Json(nullptr);
  return mood_state_json(**row);
}

std::expected<Json, std::string> on_user_return(const std::filesystem::path& db) {
  std::string oc_id = get_active_oc_id(db);
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // Read and write in one IMMEDIATE transaction, so a watcher tick that writes
  // the row meanwhile is not overwritten with scores computed from older ones.
  auto done = in_transaction(*conn, TxMode::kImmediate, [&](Connection& c) -> std::expected<void, std::string> {
    auto row = load_emotion_state(c, oc_id);
    if (!row) return std::unexpected(row.error());
    // Without a row the scores start at the baseline, where the step below leaves them, and the
    // return is still saved.
    float v = kBaselineV, a = kBaselineA, t = kBaselineT;
    if (*row) v = (*row)->v, a = (*row)->a, t = (*row)->t;
    // Four fifths of the distance remain: a score 10 above its baseline ends 8 above it.
    v = (v - kBaselineV) * 0.8f + kBaselineV;
    a = (a - kBaselineA) * 0.8f + kBaselineA;
    t = (t - kBaselineT) * 0.8f + kBaselineT;
    return save_return_emotion(c, oc_id, classify_mood(v, a, t).mood, v, a, t);
  });
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

std::expected<Json, std::string> debug_set_emotion(const std::filesystem::path& db, float v_score,
                                                   float a_score, float t_score) {
  // Clamped before classifying, so 130 is both judged and stored as 100.
  float v = std::clamp(v_score, 0.0f, 100.0f);
  float a = std::clamp(a_score, 0.0f, 100.0f);
  float t = std::clamp(t_score, 0.0f, 100.0f);
  MoodClassification c = classify_mood(v, a, t);
  if (auto r = insert_emotion_state(db, get_active_oc_id(db), c.mood, v, a, t); !r)
    return std::unexpected(r.error());
  return Json(nullptr);
}

std::expected<Json, std::string> debug_get_status_tags(const std::filesystem::path& db) {
  auto tags = get_status_tags(db, get_active_oc_id(db));
  if (!tags) return std::unexpected(tags.error());
  // The reader tells the two apart by position.
  return Json::array({tags->physical, tags->needs});
}

}  // namespace mirelo
