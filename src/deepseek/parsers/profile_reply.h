// The model's proposal of a chat profile (example dialogue and emotion profile).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json_record.h"

namespace mirelo {

// What generate_oc_chat_profile answers: two JSON texts in the form
// save_oc_chat_profile accepts.
struct ChatProfile {
  std::string example_dialogue;  // compact array of the valid turns
  std::string emotion_profile;   // the reply's object with sorted keys, or ""

  static constexpr auto json =
      json_record("ChatProfile", json_field("example_dialogue", &ChatProfile::example_dialogue),
                  json_field("emotion_profile", &ChatProfile::emotion_profile));
};

// Turns that are blank on either side or sound like an AI are dropped; a turn
// that cannot be read rejects the whole reply, and so do fewer than two valid
// turns.  emotion_profile never fails the reply.
std::expected<ChatProfile, std::string> parse_profile_reply(std::string_view reply);

}  // namespace mirelo
