/*
 * Watches how long one scene lasts and, once it has held long enough, makes a single attempt to
 * let one OC write first. The attempt draws an OC, passes it through gates that can each end it,
 * then stores a ready-made quip together with the counters those gates read next time. Only a
 * stored message is announced, with a toast when the main window is not showing. The scene state
 * belongs to the caller and carries the stretch from tick to tick. The life tick shares the
 * unread, window, name and announcement helpers.
 */
#include "proactive/quip_tick.h"

#include <array>
#include <chrono>
#include <optional>

#include "app/context.h"
#include "base/log.h"
#include "base/number.h"
#include "base/time.h"
#include "db/chat.h"
#include "db/emotion.h"
#include "db/meta.h"
#include "db/queue.h"
#include "db/quip.h"
#include "delay/reply_delay.h"
#include "emotion_vat.h"
#include "proactive/gates.h"
#include "proactive/toast.h"
#include "quiet_signal.h"
#include "schedule/daily_schedule.h"
#include "window_watcher/periodic_steps.h"
#include "window_watcher/scene_rules.h"

namespace mirelo {

namespace {

#include "proactive/proactive_texts.inc"

constexpr std::string_view kQuipTag = "proactive";
constexpr std::string_view kMainLabel = "main";
constexpr std::chrono::seconds kSceneHold{90};
constexpr int64_t kDailyQuips = 5;

// The OC's mood from its scores (not the stored mood id); "neutral" without a
// readable emotion row.
std::string current_mood(const std::filesystem::path& db, std::string_view oc_id) {
  auto row = load_emotion_state(db, oc_id);
  if (!row || !*row) return "neutral";
  return classify_mood((*row)->v, (*row)->a, (*row)->t).mood;
}

// The slot in force now is one the OC sleeps through.  A missing persona, a
// failed load or no slot: not asleep.
bool sleeping_now(const std::filesystem::path& db, std::string_view oc_id) {
  auto persona = load_persona(db, oc_id);
  if (!persona || !*persona) return false;
  auto slot = current_schedule_slot((*persona)->daily_schedule, format_local(now(), kHourMinFmt));
  return slot && mentions_sleeping(slot->activity);
}

// The stretch's one attempt: the first gate that says no ends it silently,
// the failures that matter are logged.
void attempt_quip(Shell& shell, const std::filesystem::path& db, std::string_view scene) {
  auto registry = list_oc_registry(db);
  if (!registry) return log_error(kQuipTag, kQuipFailedLine, registry.error());
  std::vector<std::string> candidates = oc_proactive_enabled(db, *registry);
  if (candidates.empty()) return;
  // The empty list has already returned, so the modulus is at least 1. One OC is drawn per
  // attempt; if a gate stops it, no other candidate is tried.
  const std::string& oc_id = candidates[clock_draw(static_cast<uint32_t>(candidates.size()))];

  ProactiveGate gate = check_proactive_allowed(db, oc_id, now_local_wall());
  if (!gate.allowed) return;

  const std::string mood = current_mood(db, oc_id);
  const bool fond = mood == "clingy" || mood == "spoiled";
  const uint32_t chance = fond ? 85 : 50;
  int64_t spacing = fond ? 10 : 20;
  // A clingy or spoiled OC starts from 10 minutes and others from 20; a gate asking for more than
  // the normal idle time makes that 20 or 40.
  if (gate.min_idle_minutes > kNormalIdleMinutes) spacing *= 2;

  const std::string today = format_local(now(), kDateFmt);
  // Kept for the write below, which stores this value plus one.
  const int64_t count = count_for_today(db, oc_id, kProactiveDateKey, kProactiveCountTodayKey, today);
  if (count >= kDailyQuips) return;
  if (wrote_first_within(db, oc_id, spacing, now())) return;
  // The draw runs from 0 to 99, so a chance of 85 passes on 0 to 84.
  if (clock_draw(100) >= chance) return;
  if (sleeping_now(db, oc_id)) return;

  auto unread = has_unread_messages(db, oc_id);
  if (!unread) return log_error(kQuipTag, kQuipFailedLine, unread.error());
  if (*unread) return;
  auto open = get_open_queue_item(db, oc_id);
  if (!open) return log_error(kQuipTag, kQuipFailedLine, open.error());
  if (*open) return;
  if (crisis_flag_set(db, oc_id)) return;

  // The quip is chosen by the coarser mood, while the chance and spacing above used the finer one.
  const std::string coarse(coarse_mood(mood));
  auto quip = pick_quip(db, oc_id, scene, coarse);
  if (!quip) return log_error(kQuipTag, kQuipFailedLine, quip.error());
  if (!*quip) return;

  // The date must go with the count, since a count under another day's date reads as 0. The first
  // quip of a day therefore writes today's date and 1, whatever number was there before.
  const std::array<std::optional<MetaPair>, 3> settings = {
      MetaPair{oc_meta_key(oc_id, kProactiveLastAtKey), now_utc_text()},
      MetaPair{oc_meta_key(oc_id, kProactiveDateKey), today},
      MetaPair{oc_meta_key(oc_id, kProactiveCountTodayKey), std::to_string(count + 1)},
  };
  // A failure here returns before the announcement, so no window hears of a message that was not
  // stored.
  if (auto stored = insert_assistant_with_meta(db, oc_id, **quip, settings); !stored) {
    return log_error(kQuipTag, kQuipFailedLine, stored.error());
  }

  const std::string oc_name = persona_display_name(db, oc_id);
  // Asked once, so the toast and the log line agree even if the window changes in between.
  const bool showing = main_window_showing(shell);
  announce_proactive_message(shell, oc_id);
  if (!showing) show_proactive_toast(shell, **quip, oc_name, oc_id);
  log_info(kQuipTag, kQuipDeliveredLine, scene, coarse, !showing);
}

}  // namespace

void announce_proactive_message(EventSink& events, std::string_view oc_id) {
  Json payload = Json::object();
  payload["oc_id"] = oc_id;
  events.emit(kProactiveMessageArrivedEvent, payload, EventTarget::all());
}

std::vector<std::string> oc_proactive_enabled(const std::filesystem::path& db,
                                              const std::vector<OcRegistryEntry>& registry) {
  std::vector<std::string> ids;
  for (const auto& entry : registry) {
    // Only a stored "0" opts an OC out; an absent key or a failed read leaves it in.
    auto enabled = get_meta(db, oc_meta_key(entry.oc_id, kProactiveEnabledKey));
    if (enabled && *enabled && **enabled == "0") continue;
    ids.push_back(entry.oc_id);
  }
  return ids;
}

std::expected<bool, std::string> has_unread_messages(const std::filesystem::path& db, std::string_view oc_id) {
  // Without a readable, decimal marker nothing counts as unread, so the gate stays open. Only a
  // failure of the count itself reaches the caller as an error.
  auto marker = get_meta(db, oc_meta_key(oc_id, kLastReadMessageIdKey));
  if (!marker || !*marker) return false;
  auto last_read = parse_decimal<int64_t>(**marker);
  if (!last_read) return false;
  auto newer = count_assistant_after(db, oc_id, *last_read);
  if (!newer) return std::unexpected(std::move(newer.error()));
  return *newer > 0;
}

std::string persona_display_name(const OcPersona& persona) { return persona.oc_name; }

std::string persona_display_name(const std::filesystem::path& db, std::string_view oc_id) {
  auto persona = load_persona(db, oc_id);
  if (!persona || !*persona) return "";
  return persona_display_name(**persona);
}

bool main_window_showing(const Shell& shell) {
  // The two failures lean opposite ways: unknown visibility counts as not showing, while an
  // unknown minimised state of a visible window counts as showing.
  if (!shell.has_window(kMainLabel)) return false;
  auto visible = shell.is_visible(kMainLabel);
  if (!visible || !*visible) return false;
  auto minimized = shell.is_minimized(kMainLabel);
  return !minimized || !*minimized;
}

void proactive_quip_tick(AppContext& ctx, const std::filesystem::path& db, std::string_view scene,
                         ProactiveSceneState& state, SteadyTime now) {
  // Any change restarts the hold and allows a new attempt, so going to another scene and back
  // begins a fresh stretch.
  if (scene != state.scene) {
    state.scene = scene;
    state.began = now;
    state.fired = false;
    return;
  }
  // The unknown scene is still recorded above, so passing through it ends the previous stretch,
  // but it earns no attempt itself.
  if (state.fired || scene == kUnknownScene) return;
  // Whole seconds are compared: 89.9 counts as 89 and waits, 90 goes on.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - state.began) < kSceneHold) return;
  // Spent whatever the attempt decides: the next one needs another scene.
  state.fired = true;
  attempt_quip(ctx.shell, db, scene);
}

}  // namespace mirelo
