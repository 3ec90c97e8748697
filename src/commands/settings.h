// Settings commands of the settings page: the direct model access (proxy URL and
// API key) and a fixed allow-list of other settings.  Per-OC keys are mapped to the
// active OC here, so the front-end always speaks of the current OC's setting.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json_value.h"

namespace mirelo {

// {"proxy_url", "has_api_key", "api_key_preview"}; the key itself is never returned.
std::expected<Json, std::string> get_api_config(const std::filesystem::path& db);

// Main window only.  Stores the trimmed proxy URL (which must pass the base-URL
// rule) and, when the trimmed key is not empty, the key (encrypted); an empty key
// field keeps the stored key.  Returns null.
std::expected<Json, std::string> save_api_config(const std::filesystem::path& db, std::string_view window_label,
                                                 std::string_view proxy_url, std::string_view api_key);

// The value of an allowed key (per-OC keys of the active OC), or null when unset.
std::expected<Json, std::string> get_app_meta_cmd(const std::filesystem::path& db, std::string_view key);

// Main window only.  Writes an allowed key as sent.  Returns null.
std::expected<Json, std::string> set_app_meta_cmd(const std::filesystem::path& db, std::string_view window_label,
                                                  std::string_view key, std::string_view value);

// The masked form of an API key: first 3 characters, "...", last 4 when it has more
// than 8 characters; otherwise one "*" per character.
std::string api_key_preview(std::string_view key);

}  // namespace mirelo
