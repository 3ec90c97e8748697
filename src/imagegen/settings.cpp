/*
 * Keeps the image service settings as four separate entries in the database's meta store. Loading
 * falls back entry by entry, while saving checks the window and the input before the first write,
 * so refused input changes nothing. The view for the settings page is built from the same load and
 * replaces the key with a yes or no.
 */
#include "imagegen/settings.h"

#include <fmt/core.h>

#include "app/window_guard.h"
#include "base/text.h"
#include "db/meta.h"
#include "deepseek/base_url.h"

namespace mirelo {
namespace {

std::string meta_or(const std::filesystem::path& db, std::string_view key, std::string_view fallback) {
  auto value = get_meta(db, key);
  // The outer test is a failed read, the inner one a missing row. A stored empty string is neither
  // and is returned as it is, not replaced by the fallback.
  if (!value || !*value) return std::string(fallback);
  return std::move(**value);
}

}  // namespace

ImageGenConfig load_image_gen_config(const std::filesystem::path& db) {
  ImageGenConfig config;
  config.provider = meta_or(db, "image_gen_provider", "none");
  config.api_key = meta_or(db, "image_api_key", "");
  config.base_url = meta_or(db, "image_api_base", "");
  config.model = meta_or(db, "image_model", "");
  return config;
}

bool image_gen_configured(const ImageGenConfig& config) {
  // Does not check that the provider is a known one; generate_image does that.
  return config.provider != "none" && !config.api_key.empty();
}

std::expected<Json, std::string> get_image_gen_config(const std::filesystem::path& db) {
  ImageGenConfig config = load_image_gen_config(db);
  Json view = Json::object();
  view["provider"] = config.provider;
  view["base_url"] = config.base_url;
  view["model"] = config.model;
  view["has_key"] = !config.api_key.empty();
  return view;
}

std::expected<Json, std::string> save_image_gen_config(const std::filesystem::path& db,
                                                       std::string_view window_label, std::string_view provider,
                                                       std::string_view api_key, std::string_view base_url,
                                                       std::string_view model) {
  if (auto main = require_main_window(window_label); !main) return std::unexpected(std::move(main.error()));
  std::string_view chosen = trim_ws(provider);
  // The match is exact after trimming, so "OpenAI" is refused.
  if (chosen != "none" && chosen != "openai" && chosen != "gemini") {
    return std::unexpected(fmt::format("不支持的生图后端: {}", chosen));
  }
  std::string_view base = trim_ws(base_url);
  if (!base.empty() && !is_allowed_base_url(base)) {
    return std::unexpected(std::string("生图 API 地址不合法：远程必须使用 HTTPS；本地调试可用 http://localhost / 127.0.0.1 / [::1]"));
  }
  // Each write stands alone: a failure keeps the earlier ones and skips the rest.
  if (auto r = set_meta(db, "image_gen_provider", chosen); !r) return std::unexpected(std::move(r.error()));
  if (auto r = set_meta(db, "image_api_base", base); !r) return std::unexpected(std::move(r.error()));
  if (auto r = set_meta(db, "image_model", trim_ws(model)); !r) return std::unexpected(std::move(r.error()));
  std::string_view key = trim_ws(api_key);
  // The page is told only whether a key exists and cannot send it back, so an empty field means
  // "keep the stored key". Choosing "none" turns pictures off without erasing it.
  if (!key.empty()) {
    if (auto r = set_meta(db, "image_api_key", key); !r) return std::unexpected(std::move(r.error()));
  }
  return Json(nullptr);
}

}  // namespace mirelo
