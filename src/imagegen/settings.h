// The image service settings: which back-end draws pictures, with which key,
// address and model.  The key never leaves the back-end; the settings page only
// learns whether one is stored.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json_value.h"

namespace mirelo {

struct ImageGenConfig {
  std::string provider = "none";  // "none", "openai" or "gemini"
  std::string api_key;            // decrypted; "" when unset or unreadable
  std::string base_url;           // "" means the back-end's public default
  std::string model;              // "" means the back-end's default model
};

// Reads the four settings as stored (no trimming); a read that fails or finds no
// row gives that setting's default.  Never fails.
ImageGenConfig load_image_gen_config(const std::filesystem::path& db);

// Image generation is on when a back-end is chosen and a key is stored.
bool image_gen_configured(const ImageGenConfig& config);

// {"provider", "base_url", "model", "has_key"}.  Open to every window; never fails.
std::expected<Json, std::string> get_image_gen_config(const std::filesystem::path& db);

// Main window only.  Checks the provider and the base address, then writes provider,
// base and model (each trimmed, empty allowed) and, when the trimmed key is not
// empty, the key (encrypted).  Returns null.
std::expected<Json, std::string> save_image_gen_config(const std::filesystem::path& db,
                                                       std::string_view window_label, std::string_view provider,
                                                       std::string_view api_key, std::string_view base_url,
                                                       std::string_view model);

}  // namespace mirelo
