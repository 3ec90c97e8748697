// The per-OC pet settings (renderer, scale and offsets per renderer), the record
// the pet window renders from, and the commands that read and change them.  The
// writers check, inside one immediate transaction, that the OC the caller means
// is still the active one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.h"

namespace mirelo {

struct AppContext;
class EventSink;

struct PetConfig {
  std::string oc_id;
  std::string style;
  std::optional<std::string> model_path;  // always null
  double scale = 1.0;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;

  static constexpr auto json =
      json_record("PetConfig", json_field("ocId", &PetConfig::oc_id), json_field("style", &PetConfig::style),
                  json_field("modelPath", &PetConfig::model_path), json_field("scale", &PetConfig::scale),
                  json_field("offsetX", &PetConfig::offset_x), json_field("offsetY", &PetConfig::offset_y));
};

// "vrm" reads as "live2d"; an unknown or missing style is "live2d" with a model
// and "pixel" without.
std::string normalize_pet_style(const std::optional<std::string>& stored, bool has_model);

// Never fails: unreadable or unparsable values take their defaults.
PetConfig read_pet_config(const std::filesystem::path& db, std::string_view oc_id);
std::int32_t read_pet_offset_x(const std::filesystem::path& db, std::string_view oc_id, std::string_view style);
std::int32_t read_pet_offset_y(const std::filesystem::path& db, std::string_view oc_id, std::string_view style);

// Emits pet-config-changed with the OC's configuration (a failed emit is ignored).
void broadcast_pet_config(EventSink& events, const std::filesystem::path& db, std::string_view oc_id);

// The commands.
PetConfig get_pet_config(const std::filesystem::path& db);
std::expected<PetConfig, std::string> set_pet_scale(AppContext& ctx, const std::filesystem::path& db,
                                                    const std::string& expected_oc_id, double scale);
std::expected<PetConfig, std::string> set_pet_offset_cmd(AppContext& ctx, const std::filesystem::path& db,
                                                         const std::string& expected_oc_id, std::int32_t offset_x,
                                                         std::int32_t offset_y);
void emit_pet_config_changed(AppContext& ctx, const std::filesystem::path& db);

}  // namespace mirelo
