/*
 * Switches the pet window on and off and sets its always-on-top level, keeping the stored settings
 * and the live window in step. A change first checks that the window exists and notes the old
 * values, then alters window and database one after the other, undoing the earlier steps when a
 * later one fails. JSON errors pair a message with the window's state, so a caller can redraw
 * after a failure as well as after a success. The quick-settings placement at the end changes no
 * stored setting: it hands over to an enabled attachment or moves the window into the work area.
 */
#include "commands/pet/pet_window.h"

#include <algorithm>
#include <fmt/core.h>

#include "app/context.h"
#include "db/meta.h"
#include "pet_attachment/attachment.h"
#include "pet_peek/peek.h"
#include "platform/physical_window.h"

namespace mirelo {

namespace {

#include "commands/pet/pet_texts.inc"

constexpr char kEnabledKey[] = "pet_enabled";
constexpr char kOnTopKey[] = "pet_free_floating_always_on_top";

// Only a stored "0" means off; an unset or unreadable value counts as on. The read error is
// swallowed here, so code that has to report one reads the key itself.
bool pref_on(const std::filesystem::path& db) {
  auto v = get_meta(db, kOnTopKey);
  return !(v && *v && **v == "0");
}

// Without a window there is nothing to query: the state says off and hidden even if the stored
// switch is "1", and only the preference is really read.
Json missing_window_error(const std::filesystem::path& db) {
  PetWindowStatePayload s{false, false, pref_on(db), false};
  return Json{{"message", kPetWindowNotFound}, {"state", pet_window_state_json(s)}};
}

// The state is read when this runs, so it has to be called after any undo steps to show what they
// left behind.
Json failure(AppContext& ctx, const std::filesystem::path& db, const std::string& message) {
  return Json{{"message", message}, {"state", pet_window_state_json(read_pet_window_state(ctx.shell, db))}};
}

std::string outcome(const std::expected<void, std::string>& r) { return r ? std::string(kRestoreOk) : r.error(); }

// The common body of set_pet_window_enabled and toggle_pet_window.
std::expected<PetWindowStatePayload, Json> apply_pet_window_enabled(AppContext& ctx, const std::filesystem::path& db,
                                                                   bool enabled) {
  Shell& shell = ctx.shell;
  if (!shell.has_window(kPetLabel)) return std::unexpected(missing_window_error(db));
  // The old switch and level are taken before the first change because the undo steps below need
  // them. An unset switch counts as "0", so undoing writes "0" rather than removing the key.
  auto previous = get_meta(db, kEnabledKey);
  if (!previous) return std::unexpected(failure(ctx, db, fmt::format(kReadSwitchFailed, previous.error())));
  std::string previous_switch = previous->value_or("0");
  auto level = shell.is_always_on_top(kPetLabel);
  if (!level) return std::unexpected(failure(ctx, db, fmt::format(kReadLevelFailed, level.error())));

  if (enabled) {
    // Read directly instead of through pref_on, so that a failed read stops here with nothing
    // changed yet.
    auto pref = get_meta(db, kOnTopKey);
    if (!pref) return std::unexpected(failure(ctx, db, fmt::format(kReadPrefFailed, pref.error())));
    bool on_top = !(*pref && **pref == "0");
    // The order is level, switch, show: the window is shown only once its level is applied and the
    // switch is stored, and each failure has just the steps before it to undo.
    if (auto r = shell.set_always_on_top(kPetLabel, on_top); !r)
      return std::unexpected(failure(ctx, db, fmt::format(kApplyPrefFailed, r.error())));
    if (auto saved = set_meta(db, kEnabledKey, "1"); !saved) {
      auto restored = shell.set_always_on_top(kPetLabel, *level);
      return std::unexpected(failure(ctx, db, restored ? fmt::format(kSaveSwitchRestored, saved.error())
                                                       : fmt::format(kSaveSwitchRestoreFailed, saved.error(),
                                                                     restored.error())));
    }
    // Both undo steps run whatever the first one gives, and the message reports the outcome of
    // each.
    if (auto shown = shell.show(kPetLabel); !shown) {
      auto switch_back = set_meta(db, kEnabledKey, previous_switch);
      auto level_back = shell.set_always_on_top(kPetLabel, *level);
      return std::unexpected(
          failure(ctx, db, fmt::format(kShowFailed, shown.error(), outcome(switch_back), outcome(level_back))));
    }
  } else {
    // Nothing has changed before this save, so its failure needs no undo; the window level is left
    // alone when hiding.
    if (auto saved = set_meta(db, kEnabledKey, "0"); !saved)
      return std::unexpected(failure(ctx, db, fmt::format(kSaveSwitchFailed, saved.error())));
    if (auto hidden = shell.hide(kPetLabel); !hidden) {
      auto restored = set_meta(db, kEnabledKey, previous_switch);
      return std::unexpected(failure(ctx, db, restored ? fmt::format(kHideRestored, hidden.error())
                                                       : fmt::format(kHideRestoreFailed, hidden.error(),
                                                                     restored.error())));
    }
  }

  PetWindowStatePayload state = read_pet_window_state(shell, db);
  // Peek and attachment are ended only after the hide has succeeded; a failed switch-off has
  // returned by now and leaves both as they were.
  if (!enabled) {
    stop_peek_and_tell(ctx);
    detach_if_enabled(ctx);
  }
  // Sent only on success, but also when the switch already had this value, since old and new are
  // not compared.
  shell.emit("pet-window-visibility-changed", Json{{"visible", enabled}}, EventTarget::all());
  return state;
}

}  // namespace

Json pet_window_state_json(const PetWindowStatePayload& s) {
  Json j = Json::object();
  j["enabled"] = s.enabled;
  j["visible"] = s.visible;
  j["persistedAlwaysOnTop"] = s.persisted_always_on_top;
  j["effectiveAlwaysOnTop"] = s.effective_always_on_top;
  return j;
}

// Each window query falls back by itself: visibility to the stored switch, the effective level to
// the stored preference. With switch "1", no stored preference and both queries failing, all four
// fields are true.
PetWindowStatePayload read_pet_window_state(Shell& shell, const std::filesystem::path& db) {
  PetWindowStatePayload s;
  auto enabled = get_meta(db, kEnabledKey);
  s.enabled = enabled && *enabled && **enabled == "1";
  s.persisted_always_on_top = pref_on(db);
  auto visible = shell.is_visible(kPetLabel);
  s.visible = visible ? *visible : s.enabled;
  auto on_top = shell.is_always_on_top(kPetLabel);
  s.effective_always_on_top = on_top ? *on_top : s.persisted_always_on_top;
  return s;
}

PetWindowResult get_pet_window_state(AppContext& ctx, const std::filesystem::path& db) {
  if (!ctx.shell.has_window(kPetLabel)) return std::unexpected(missing_window_error(db));
  return pet_window_state_json(read_pet_window_state(ctx.shell, db));
}

// A missing window is a plain false here, while a failed query is still an error.
std::expected<bool, std::string> is_pet_visible(AppContext& ctx) {
  if (!ctx.shell.has_window(kPetLabel)) return false;
  return ctx.shell.is_visible(kPetLabel);
}

PetWindowResult set_pet_window_enabled(AppContext& ctx, const std::filesystem::path& db, bool enabled) {
  auto r = apply_pet_window_enabled(ctx, db, enabled);
  if (!r) return std::unexpected(std::move(r.error()));
  return pet_window_state_json(*r);
}

// Sets the given value rather than flipping the current one. Both error builders must keep
// `message` a string, because it is extracted as one here.
std::expected<void, std::string> toggle_pet_window(AppContext& ctx, const std::filesystem::path& db, bool visible) {
  auto r = apply_pet_window_enabled(ctx, db, visible);
  if (!r) return std::unexpected(r.error()["message"].get<std::string>());
  return {};
}

std::expected<bool, std::string> get_pet_free_floating_always_on_top(const std::filesystem::path& db) {
  auto v = get_meta(db, kOnTopKey);
  if (!v) return std::unexpected(v.error());
  return !(*v && **v == "0");
}

// The switch is not consulted, so the level is applied even while the pet is switched off. The
// window changes before the database, and a failed save puts the old level back.
PetWindowResult set_pet_free_floating_always_on_top(AppContext& ctx, const std::filesystem::path& db, bool enabled) {
  Shell& shell = ctx.shell;
  if (!shell.has_window(kPetLabel)) return std::unexpected(missing_window_error(db));
  auto level = shell.is_always_on_top(kPetLabel);
  if (!level) return std::unexpected(failure(ctx, db, fmt::format(kReadLevelFailed, level.error())));
  if (auto r = shell.set_always_on_top(kPetLabel, enabled); !r)
    return std::unexpected(failure(ctx, db, fmt::format(kSetLevelFailed, r.error())));
  if (auto saved = set_meta(db, kOnTopKey, enabled ? "1" : "0"); !saved) {
    auto restored = shell.set_always_on_top(kPetLabel, *level);
    return std::unexpected(failure(ctx, db, restored ? fmt::format(kSavePrefRestored, saved.error())
                                                     : fmt::format(kSavePrefRestoreFailed, saved.error(),
                                                                   restored.error())));
  }
  return pet_window_state_json(read_pet_window_state(shell, db));
}

std::expected<void, std::string> prepare_pet_quick_settings(AppContext& ctx) {
  // An enabled attachment takes the request through its overlay, and the window is not moved from
  // here.
  if (auto handle = ctx.states.attachment(); handle && handle->enabled)
    return set_pet_attachment_overlay(*handle, ipc::AttachmentOverlayInput::kSettings, true);
  if (!ctx.shell.has_window(kPetLabel)) return std::unexpected(std::string(kPetWindowNotFound));
  auto pos = physical_position(ctx.shell, kPetLabel);
  if (!pos) return std::unexpected(pos.error());
  auto size = physical_size(ctx.shell, kPetLabel);
  if (!size) return std::unexpected(size.error());
  auto work = ctx.window_system->work_area();
  if (!work) return std::unexpected(std::string(kNoWorkArea));
  // In 64 bits: a window wider or taller than the work area aligns with its left or top.
  auto fit = [](std::int64_t v, std::int64_t lo, std::int64_t hi, std::int64_t extent) {
    // The furthest start that still fits, but never before lo. With lo 0, hi 1920 and extent 300,
    // a start of 1800 becomes 1620; with extent 2500, far is 0 and so is the result.
    std::int64_t far = std::max(hi - extent, lo);
    return static_cast<std::int32_t>(v < lo ? lo : std::min(v, far));
  };
  ScreenPoint to{fit(pos->x, work->left, work->right, size->width), fit(pos->y, work->top, work->bottom, size->height)};
  if (to == *pos) return {};
  if (auto moved = set_physical_position(ctx.shell, kPetLabel, to); !moved) return std::unexpected(moved.error());
  return {};
}

}  // namespace mirelo
