/*
 * Reads and writes the settings page's values in the meta store. Both writing commands ask for the
 * main window first, then check their input, and only then store. The general pair of commands
 * tests the plain key name against fixed lists and afterwards maps it with scoped_meta_key, so
 * reads and writes of one key reach the same entry. The API key leaves here only as a masked
 * preview.
 */
#include "commands/settings.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "app/window_guard.h"
#include "base/text.h"
#include "db/meta.h"
#include "deepseek/base_url.h"
#include "deploy_values.h"

namespace mirelo {
namespace {

// Readable and writable from the settings page.  `proactive_enabled` is here
// because the settings page switches proactive messages per OC.
constexpr std::array<std::string_view, 15> kWritableKeys = {
    "ai_enabled",           "birthday_md",          "rest_reminded_at",        "crash_report_enabled",
    "compliance_notice_ack", "chat_last_user_msg_at", "chat_session_started_at", "memory_embedding_enabled",
    "pet_style",            "custom_prompt",        "vrm_model_path",          "npc_max_active",
    "npc_generation_mode",  "npc_graph_positions",  "proactive_enabled",
};

// Readable here, written only by the desktop-pet commands (which keep size and
// offsets per OC and per pet style).
constexpr std::array<std::string_view, 4> kPetOnlyKeys = {"pet_enabled", "pet_scale", "pet_offset_x",
                                                          "pet_offset_y"};

// Readable only: the access mode changes through its own command.
constexpr std::string_view kReadOnlyKey = "api_mode";

// The values "pet_style" may take; a new style has to be added here before set_app_meta_cmd will
// store it.
constexpr std::array<std::string_view, 3> kPetStyles = {"pixel", "live2d", "shimeji"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// Covers all three groups of keys, whereas writing tests the groups one by one to give each
// refusal its own text.
bool readable(std::string_view key) {
  return key == kReadOnlyKey || contains(kWritableKeys, key) || contains(kPetOnlyKeys, key);
}

std::string not_allowed(std::string_view key) { return fmt::format("不允许的 meta key: {}", key); }

}  // namespace

// Lengths count characters, not bytes. Nine characters "abcdefghi" give "abc...fghi", hiding two;
// eight give "********". The limit also keeps n - 4 from going below zero.
std::string api_key_preview(std::string_view key) {
  size_t n = char_count(key);
  if (n > 8) return fmt::format("{}...{}", cut_chars(key, 3), slice_chars(key, n - 4, 4));
  return std::string(n, '*');
}

std::expected<Json, std::string> get_api_config(const std::filesystem::path& db) {
  auto proxy = get_meta(db, "proxy_url");
  if (!proxy) return std::unexpected(std::move(proxy.error()));
  auto key = get_meta(db, "api_key");
  if (!key) return std::unexpected(std::move(key.error()));
  // An unset key and a stored empty one look the same from here on: has_api_key is false and the
  // preview is empty.
  std::string api_key = key->value_or("");
  Json view = Json::object();
  view["proxy_url"] = proxy->value_or(deploy::kDefaultProxyUrl);
  view["has_api_key"] = !api_key.empty();
  view["api_key_preview"] = api_key.empty() ? std::string() : api_key_preview(api_key);
  return view;
}

std::expected<Json, std::string> save_api_config(const std::filesystem::path& db, std::string_view window_label,
                                                 std::string_view proxy_url, std::string_view api_key) {
  if (auto main = require_main_window(window_label); !main) return std::unexpected(std::move(main.error()));
  // Trimmed before the checks, so an address of blanks counts as empty and the text that is
  // checked is the text that is stored.
  std::string_view url = trim_ws(proxy_url);
  if (url.empty()) return std::unexpected(std::string("代理地址不能为空"));
  if (!is_allowed_base_url(url)) return std::unexpected(std::string("远程代理必须使用 HTTPS；本地调试可用 http://localhost / 127.0.0.1 / [::1]"));
  // Both address checks come before this first write, so a refused address leaves the stored
  // address and key as they were.
  if (auto r = set_meta(db, "proxy_url", url); !r) return std::unexpected(std::move(r.error()));
  std::string_view key = trim_ws(api_key);
  if (!key.empty()) {
    if (auto r = set_meta(db, "api_key", key); !r) return std::unexpected(std::move(r.error()));
  }
  return Json(nullptr);
}

std::expected<Json, std::string> get_app_meta_cmd(const std::filesystem::path& db, std::string_view key) {
  if (!readable(key)) return std::unexpected(not_allowed(key));
  auto value = get_meta(db, scoped_meta_key(db, key));
  if (!value) return std::unexpected(std::move(value.error()));
  // Null means unset; a stored empty string comes back as an empty string.
  if (!*value) return Json(nullptr);
  return Json(std::move(**value));
}

std::expected<Json, std::string> set_app_meta_cmd(const std::filesystem::path& db, std::string_view window_label,
                                                  std::string_view key, std::string_view value) {
  if (auto main = require_main_window(window_label); !main) return std::unexpected(std::move(main.error()));
  // Pet keys are missing from kWritableKeys too, so this test has to come first for its message to
  // name the right way to write them.
  if (contains(kPetOnlyKeys, key)) return std::unexpected(fmt::format("meta key {} 必须通过桌宠专用命令写入", key));
  if (!contains(kWritableKeys, key)) return std::unexpected(not_allowed(key));
  // The only key whose value is checked, and by exact match: "Pixel" is refused.
  if (key == "pet_style" && !contains(kPetStyles, value)) {
    return std::unexpected(fmt::format("不支持的桌宠形态: {}", value));
  }
  if (auto r = set_meta(db, scoped_meta_key(db, key), value); !r) return std::unexpected(std::move(r.error()));
  return Json(nullptr);
}

}  // namespace mirelo
