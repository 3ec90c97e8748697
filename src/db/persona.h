// The persona store: one oc_personas row per OC that says who the OC is.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_value.h"
#include "db/connection.h"
#include "relationship.h"

namespace mirelo {

// The eleven columns that creating an OC and saving its persona write, with the
// columns' own defaults (what a new OC starts with and what NULL reads as).
struct PersonaFields {
  std::string oc_name;
  std::string core_personality;
  std::string background_story;            // ""
  std::string speaking_style;              // ""
  std::string daily_schedule = "{}";
  std::string world_type = "现实";
  std::string world_description;           // ""
  std::string oc_location;                 // ""
  std::string communication_theme = "默认";
  std::string npc_relationships = "[]";
  std::string schedule_description;        // ""
};

// The persona as loaded, with the world's type and description when the OC's
// world exists.  NULL columns read as the defaults noted (here and above).
struct OcPersona : PersonaFields {
  std::string user_id;
  std::string user_call;                   // ""
  std::string relationship_origin;         // ""
  std::string taboo_topics;                // ""
  std::string example_dialogue;            // ""
  std::string emotion_profile;             // ""
  std::string relationship_state;          // ""
};

// The 18 fields as string members: user_id first, then the others as declared.
Json to_json(const OcPersona& persona);

std::expected<std::optional<OcPersona>, std::string> load_persona(const std::filesystem::path& db,
                                                                  std::string_view oc_id);

// Single-column writers; an OC without a persona row fails with the no-rows error.
std::expected<void, std::string> set_emotion_profile(const std::filesystem::path& db,
                                                     std::string_view oc_id, std::string_view text);
std::expected<void, std::string> set_example_dialogue(const std::filesystem::path& db,
                                                      std::string_view oc_id, std::string_view text);

// Applies one update to the stored state in an IMMEDIATE transaction, so two
// updates of one OC running at once are applied one after the other.
std::expected<void, std::string> update_relationship_state(const std::filesystem::path& db,
                                                           std::string_view oc_id,
                                                           const RelationshipUpdate& update);

// Which of an existing row's two world columns an overwrite leaves as they are
// (its world holds them, or the caller did not send them).
struct KeptWorldColumns {
  bool world_type = false;
  bool world_description = false;
};

// Inserts the OC's row or overwrites an existing one but for the kept columns; a
// new row always gets all eleven values.
std::expected<void, std::string> upsert_persona_row(Connection& conn, std::string_view oc_id,
                                                    const PersonaFields& fields, KeptWorldColumns kept);

}  // namespace mirelo
