// The emotion-state commands of the active OC.  The developer-only refusal of the
// two debug commands is the dispatcher's, made before these bodies run.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "base/json_value.h"

namespace mirelo {

// MoodState of the active OC with its mood classified from the stored scores,
// or null without an emotion row.
std::expected<Json, std::string> get_emotion_state(const std::filesystem::path& db);

// Moves each score a fifth of the way back to the baseline, stamps the return;
// null.  No event.
std::expected<Json, std::string> on_user_return(const std::filesystem::path& db);

// Stores the given scores clamped to 0..100 with their mood; null.  No event.
std::expected<Json, std::string> debug_set_emotion(const std::filesystem::path& db, float v_score,
                                                   float a_score, float t_score);

// [physical, needs] of the active OC.
std::expected<Json, std::string> debug_get_status_tags(const std::filesystem::path& db);

}  // namespace mirelo
