/*
 * Lets a developer switch debug mode and force the active OC to act at once. Both message triggers
 * follow the same order: choose the content, have it stored, announce it to the windows, then show
 * the toast, so a failure while choosing or storing leaves nothing announced.
 * debug_trigger_proactive only supplies the watcher's scene, and debug_fire_quip does the work.
 * The gate for the debug commands is not checked in these bodies.
 */
#include "commands/developer/developer.h"

#include <fmt/core.h>
#include <fmt/format.h>

#include "app/setup.h"
#include "app/window_guard.h"
#include "db/chat.h"
#include "db/emotion.h"
#include "db/event_graph.h"
#include "db/meta.h"
#include "db/persona.h"
#include "db/quip.h"
#include "emotion_vat.h"
#include "proactive/life.h"
#include "proactive/quip_tick.h"
#include "proactive/toast.h"
#include "schedule/daily_schedule.h"

namespace mirelo {

namespace {

#include "commands/developer/developer_texts.inc"

constexpr std::string_view kNeutralMood = "neutral";

// The OC's quip mood from its scores; "neutral" without a readable state.
std::string quip_mood(const std::filesystem::path& db, std::string_view oc_id) {
  auto state = load_emotion_state(db, oc_id);
  // A failed read and a missing row are treated alike, so a quip can be tried before the OC has
  // any emotion state.
  if (!state || !*state) return std::string(kNeutralMood);
  const EmotionStateRow& row = **state;
  // The scores give a fine mood first, which is then reduced to the coarse one used to look up
  // quips.
  return std::string(coarse_mood(classify_mood(row.v, row.a, row.t).mood));
}

}  // namespace

std::expected<void, std::string> set_dev_unlocked(AppContext& app, std::string_view caller,
                                                  const std::filesystem::path& db, bool enable) {
  if (auto main = require_main_window(caller); !main) return main;
  if (auto stored = set_meta(db, kDevUnlockedKey, enable ? "1" : ""); !stored) return stored;
  // Relaxed order is enough because the flag stands alone and publishes no other data.
  app.developer_mode.store(enable, std::memory_order_relaxed);
  return {};
}

bool get_dev_unlocked(AppContext& app) { return app.developer_mode.load(std::memory_order_relaxed); }

std::expected<void, std::string> debug_add_hidden_event(const std::filesystem::path& db, const std::string& text) {
  auto id = insert_event_graph_event(db, get_active_oc_id(db), text, std::nullopt, std::nullopt, std::nullopt,
                                     "hidden");
  if (!id) return std::unexpected(std::move(id.error()));
  return {};
}

std::expected<std::string, std::string> debug_trigger_proactive(AppContext& app, const std::filesystem::path& db,
                                                                WatcherState& watcher) {
  // The scene is taken once, so a scene change during the call does not affect the choice.
  std::string scene_tag = watcher.snapshot().scene_tag;
  return debug_fire_quip(app.shell, db, scene_tag);
}

std::expected<std::string, std::string> debug_fire_quip(Shell& shell, const std::filesystem::path& db,
                                                        const std::string& scene_tag) {
  const std::string oc_id = get_active_oc_id(db);
  const std::string mood = quip_mood(db, oc_id);

  std::string scene = scene_tag;
  // Only "unknown" is replaced. A known scene is kept even if it has no quip for the mood, and
  // then ends in kNoQuipText.
  if (scene == "unknown") {
    auto found = random_scene_for_mood(db, oc_id, mood);
    if (!found) return std::unexpected(std::move(found.error()));
    // An empty result means that no scene offers a quip for this mood, so the text names only the
    // mood.
    if (!*found) return std::unexpected(fmt::format(kEmptyPoolText, mood));
    scene = std::move(**found);
  }

  auto quip = pick_quip(db, oc_id, scene, mood);
  if (!quip) return std::unexpected(std::move(quip.error()));
  if (!*quip) return std::unexpected(fmt::format(kNoQuipText, scene, mood));
  std::string text = std::move(**quip);

  // Stored before the announcement, so a window that reloads on it can find the message.
  if (auto stored = insert_chat_message(db, oc_id, "assistant", text, "text", "none", false); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  std::string oc_name;
  // The name serves only the toast; if the persona is missing or unreadable it stays empty and the
  // quip still goes out.
  if (auto persona = load_persona(db, oc_id); persona && *persona) oc_name = (*persona)->oc_name;

  announce_proactive_message(shell, oc_id);
  show_proactive_toast(shell, text, oc_name, oc_id);
  return text;
}

std::expected<std::string, std::string> debug_trigger_life(AppContext& app, const std::filesystem::path& db) {
  const std::string oc_id = get_active_oc_id(db);
  auto persona = load_persona(db, oc_id);
  if (!persona) return std::unexpected(std::move(persona.error()));
  if (!*persona) return std::unexpected(std::string(kNoPersonaText));
  // One time serves both the slot lookup and the share, so they agree even if the minute changes
  // meanwhile.
  const std::string hh_mm = format_local(now(), kHourMinFmt);
  auto slot = current_schedule_slot((*persona)->daily_schedule, hh_mm);
  if (!slot) return std::unexpected(std::string(kNoScheduleText));

  // A fixed text stands in for the previous activity, as this trigger tracks none.
  auto lines = write_life_share(db, oc_id, **persona, kPreviousActivityText, slot->activity, slot->location, hh_mm);
  if (!lines) {
    LifeShareMiss& miss = lines.error();
    if (miss.kind == LifeShareMiss::Kind::kModelFailed) return std::unexpected(std::move(miss.model_error));
    // Deleted during the call: the answer of a trigger for an OC deleted before it.
    if (miss.kind == LifeShareMiss::Kind::kOcGone) return std::unexpected(std::string(kNoPersonaText));
    // Any miss other than the two above is reported as all lines having been filtered out.
    return std::unexpected(std::string(kLifeAllFilteredText));
  }
  announce_proactive_message(app.shell, oc_id);
  // The toast shows only the first line, while the caller gets them all.
  show_proactive_toast(app.shell, lines->front(), persona_display_name(**persona), oc_id);
  return fmt::format("{}", fmt::join(*lines, "\n"));
}

}  // namespace mirelo
