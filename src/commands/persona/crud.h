// Creating and editing OCs, and the persona reads of the front-end.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.h"
#include "base/json_value.h"
#include "db/persona.h"

namespace mirelo {

inline constexpr size_t kMaxOcNameChars = 50;
inline constexpr size_t kMaxCorePersonalityChars = 2000;
inline constexpr size_t kMaxBackgroundStoryChars = 4000;
inline constexpr size_t kMaxSpeakingStyleChars = 2000;
inline constexpr size_t kMaxWorldDescriptionChars = 4000;

inline constexpr std::string_view kOcCreateDraftKey = "oc_create_draft";
inline constexpr std::string_view kLastQuipRefreshAtKey = "last_quip_refresh_at";

// The argument `args` of save_oc_persona and update_current_oc: the persona's
// columns under their snake_case names, and the OC's world's fields.  The world's
// three may be left out (or null): what is left out keeps what is stored, so a
// form that neither loaded nor changed one does not write it over.
struct SavePersonaArgs {
  std::string oc_name;
  std::string core_personality;
  std::string background_story;
  std::string speaking_style;
  std::string daily_schedule;
  std::optional<std::string> world_type;
  std::optional<std::string> world_description;
  std::string oc_location;
  std::string communication_theme;
  std::string npc_relationships;
  std::string schedule_description;
  std::optional<std::string> shared_setting;

  static constexpr auto json = json_record(
      "SavePersonaArgs", json_field("oc_name", &SavePersonaArgs::oc_name),
      json_field("core_personality", &SavePersonaArgs::core_personality),
      json_field("background_story", &SavePersonaArgs::background_story),
      json_field("speaking_style", &SavePersonaArgs::speaking_style),
      json_field("daily_schedule", &SavePersonaArgs::daily_schedule),
      json_field("world_type", &SavePersonaArgs::world_type),
      json_field("world_description", &SavePersonaArgs::world_description),
      json_field("oc_location", &SavePersonaArgs::oc_location),
      json_field("communication_theme", &SavePersonaArgs::communication_theme),
      json_field("npc_relationships", &SavePersonaArgs::npc_relationships),
      json_field("schedule_description", &SavePersonaArgs::schedule_description),
      json_field_or_default("shared_setting", &SavePersonaArgs::shared_setting));
};

// The arguments of create_oc (IPC keys ocName, corePersonality, backgroundStory,
// speakingStyle, worldId).
struct CreateOcArgs {
  std::string oc_name;
  std::string core_personality;
  std::string background_story;
  std::string speaking_style;
  std::optional<std::string> world_id;  // none: a new world named after the OC
};

// The first broken limit's message, checked in a fixed order; lengths count
// characters; name and core personality are checked trimmed.
std::expected<void, std::string> validate_persona_fields(std::string_view name, std::string_view core_personality,
                                                         std::string_view background_story,
                                                         std::string_view speaking_style,
                                                         std::string_view world_description);

// "已存在同名 OC" for a unique-index failure, else the text unchanged.
std::string map_unique_error(const std::string& error);
// As map_unique_error, and "操作繁忙，请稍后重试" for a busy or locked database.
std::string map_create_db_error(const std::string& error);

// Creates the OC with its world (or joins worldId), registry row, persona,
// starting emotion and the built-in quips in one transaction; returns the new
// id as a JSON string.  The new OC is not made active.
std::expected<Json, std::string> create_oc(const std::filesystem::path& db, const CreateOcArgs& args);

// Saves the active OC's persona (and its world's fields); null on success.  A
// changed name or core personality empties the OC's quips so the next refresh
// writes new ones in the new voice.
std::expected<Json, std::string> save_oc_persona(const std::filesystem::path& db, const SavePersonaArgs& args);
// save_oc_persona, or with `oc_id` the same save for that OC, active or not (the
// creation form makes a new OC whole before it switches to her); an OC the
// registry lacks is refused with "OC 不存在: {}" and nothing is written.
std::expected<Json, std::string> update_current_oc(const std::filesystem::path& db, const SavePersonaArgs& args,
                                                   const std::optional<std::string>& oc_id);

// The active OC's persona, or null when it has none.
std::expected<Json, std::string> get_oc_persona(const std::filesystem::path& db);

// Every registry entry, oldest first.
std::expected<Json, std::string> list_ocs(const std::filesystem::path& db);

// The stored create-OC form as a JSON string, or null.
std::expected<Json, std::string> load_oc_draft(const std::filesystem::path& db);

}  // namespace mirelo
