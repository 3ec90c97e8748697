// The chat profile of the active OC: an example dialogue (how the OC talks) and an
// emotion profile (how fast its moods fade).  The model can propose both from the
// persona; the user edits the proposal and saves it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json_value.h"

namespace mirelo {

// Asks the model for a proposal ("life" request, 0.8, 600 tokens) and answers
// {"example_dialogue", "emotion_profile"}; writes nothing.
std::expected<Json, std::string> generate_oc_chat_profile(const std::filesystem::path& db);

// Checks both texts first (a blank one is skipped), then stores each non-blank
// text exactly as received; answers null.  An OC without a persona row stores
// nothing and fails with the no-rows error.
std::expected<Json, std::string> save_oc_chat_profile(const std::filesystem::path& db,
                                                      std::string_view example_dialogue,
                                                      std::string_view emotion_profile);

}  // namespace mirelo
