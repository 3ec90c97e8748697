// The emotion_state row of each OC: mood, the V/A/T scores, the last return time
// and the two status tags that offline events leave behind.  Times written here
// are SQLite's CURRENT_TIMESTAMP (UTC); status_tags_at is local time.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_value.h"
#include "db/connection.h"
#include "deepseek/parsers/offline_life_reply.h"  // StatusTags
#include "emotion_vat.h"

namespace mirelo {

struct EmotionStateRow {
  std::string user_id;
  std::string current_mood;
  float v = kBaselineV;
  float a = kBaselineA;
  float t = kBaselineT;
  std::string last_return_at;  // "" when never set
  std::string last_updated;    // "" when NULL
};

inline constexpr int64_t kStatusTagsFreshSeconds = 21599;

std::expected<std::optional<EmotionStateRow>, std::string> load_emotion_state(
    const std::filesystem::path& db, std::string_view oc_id);
std::expected<std::optional<EmotionStateRow>, std::string> load_emotion_state(Connection& conn,
                                                                             std::string_view oc_id);

// Upserts mood and scores; last_return_at and the tags stay.
std::expected<void, std::string> insert_emotion_state(const std::filesystem::path& db,
                                                      std::string_view oc_id, std::string_view mood,
                                                      float v, float a, float t);

std::expected<void, std::string> insert_emotion_state(Connection& conn, std::string_view oc_id,
                                                      std::string_view mood, float v, float a, float t);

// The same upsert that also stamps last_return_at.
std::expected<void, std::string> save_return_emotion(const std::filesystem::path& db,
                                                     std::string_view oc_id, std::string_view mood,
                                                     float v, float a, float t);
std::expected<void, std::string> save_return_emotion(Connection& conn, std::string_view oc_id,
                                                     std::string_view mood, float v, float a, float t);

// No row gives two empty tags.
std::expected<StatusTags, std::string> get_status_tags(const std::filesystem::path& db,
                                                       std::string_view oc_id);

// An empty tag keeps the stored one; a non-empty one also stamps status_tags_at.
std::expected<void, std::string> set_status_tags(const std::filesystem::path& db, std::string_view oc_id,
                                                 std::string_view physical, std::string_view needs);
std::expected<void, std::string> set_status_tags(Connection& conn, std::string_view oc_id, std::string_view physical,
                                                 std::string_view needs);

// The tags, or two empty ones when they are 6 hours old or their stamp is
// missing or unreadable.
std::expected<StatusTags, std::string> get_fresh_status_tags(const std::filesystem::path& db,
                                                             std::string_view oc_id);

// A 32-bit score as a JSON number written in its shortest 32-bit form
// (45.0, 0.9937888), not the digits of its 64-bit widening.
Json f32_json(float x);

// {"mood","v","a","t"}, the payload of emotion-changed.
Json emotion_changed_payload(std::string_view mood, float v, float a, float t);

// {"current_mood","mood_label","v_score","a_score","t_score","mixed","last_return_at"},
// with the mood classified from the stored scores.
Json mood_state_json(const EmotionStateRow& row);

}  // namespace mirelo
