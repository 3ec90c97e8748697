// What the OC knows of the user and of their bond, as prompt text: the user
// profile, the day count since the first meeting, the relationship state, and the
// bond-stage line sent as a system message of its own every 20 user messages.
// Pure apart from the clock; a missing or unreadable input leaves its text out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/persona.h"

namespace mirelo {

// The user's call, the origin of the relationship and the taboo topics as a small
// JSON object between a header and a closing line; nothing when all three are blank.
void build_user_profile_block(std::string& prompt, const OcPersona& persona);

// "Day N" since the first meeting (UTC text) with the anniversary hint of that day.
void build_days_known_line(std::string& prompt, const std::optional<std::string>& first_met_at);

void build_relationship_state_block(std::string& prompt, std::string_view relationship_state);

// The OC's identity, with the stage of the relationship once anything is recorded.
std::string build_bond_stage_line(std::string_view oc_name, std::string_view core_personality,
                                  std::string_view relationship_state);

}  // namespace mirelo
