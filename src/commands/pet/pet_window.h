// The pet window's switch and always-on-top preference, with the state reported
// to the front-end, and the quick-settings placement.  Every change reads the
// previous setting and window level first and puts them back when a later step
// fails; the error says what was restored.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "base/json_value.h"

namespace mirelo {

struct AppContext;
class Shell;

struct PetWindowStatePayload {
  bool enabled = false;
  bool visible = false;
  bool persisted_always_on_top = true;
  bool effective_always_on_top = false;
};
Json pet_window_state_json(const PetWindowStatePayload& s);

// Never fails: unreadable settings and window queries fall back.
PetWindowStatePayload read_pet_window_state(Shell& shell, const std::filesystem::path& db);

// The structured error {message, state} of the pet-window commands.
using PetWindowResult = std::expected<Json, Json>;

PetWindowResult get_pet_window_state(AppContext& ctx, const std::filesystem::path& db);
std::expected<bool, std::string> is_pet_visible(AppContext& ctx);
PetWindowResult set_pet_window_enabled(AppContext& ctx, const std::filesystem::path& db, bool enabled);
// The same body; the error is the message alone and success is null.
std::expected<void, std::string> toggle_pet_window(AppContext& ctx, const std::filesystem::path& db, bool visible);
std::expected<bool, std::string> get_pet_free_floating_always_on_top(const std::filesystem::path& db);
PetWindowResult set_pet_free_floating_always_on_top(AppContext& ctx, const std::filesystem::path& db, bool enabled);

std::expected<void, std::string> prepare_pet_quick_settings(AppContext& ctx);

}  // namespace mirelo
