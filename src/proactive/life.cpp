#include "proactive/life.h"

#include <chrono>

#include "app/context.h"
#include "base/log.h"
#include "base/text.h"
#include "base/time.h"
#include "commands/chat/shaping.h"
#include "db/chat.h"
#include "db/meta.h"
#include "db/oc_registry.h"
#include "db/queue.h"
#include "deepseek/client.h"
#include "deepseek/content_policy.h"
#include "deepseek/guards.h"
#include "deepseek/prompt/side_prompts.h"
#include "delay/delayed_events.h"
#include "proactive/gates.h"
#include "proactive/quip_tick.h"
#include "proactive/toast.h"
#include "quiet_signal.h"
#include "schedule/daily_schedule.h"
#include "window_watcher/periodic_steps.h"

namespace mirelo {

namespace {

#include "proactive/proactive_texts.inc"

constexpr std::string_view kLifeTag = "proactive_life";
constexpr std::chrono::seconds kRunEvery{60};
constexpr int64_t kDailyShares = 2;
constexpr uint32_t kShareChance = 40;

// Each delayed event gets its own opener from the clock.
std::string with_opener(std::string_view text) {
  switch (clock_draw(3)) {
    case 0:
      return kOpenerZero + std::string(text);
    case 1:
      return kOpenerOne + std::string(text);
    default:
      return std::string(text);
  }
}

// The OC's due delayed events become chat messages.  The rows and the rest of
// the list are written in one transaction with the list's read, so an event
// appended meanwhile is neither lost nor delivered twice; a failed insert
// stores nothing and leaves the events for the next run.
void deliver_due_events(Shell& shell, const std::filesystem::path& db, std::string_view oc_id, TimePoint utc_now) {
  // A look first, so the write lock is taken only when something is due.
  auto stored = get_meta(db, oc_meta_key(oc_id, kDelayedEventsKey));
  if (!stored || !*stored) return;
  if (split_due_delayed_events(parse_delayed_events(**stored), utc_now).due.empty()) return;

  std::vector<std::string> delivered;
  auto done = update_delayed_events(
      db, oc_id, [&](Connection& conn, std::vector<DelayedEvent>& events) -> std::expected<void, std::string> {
        delivered.clear();
        DelayedEventsSplit split = split_due_delayed_events(std::move(events), utc_now);
        for (const auto& event : split.due) {
          std::string message = with_opener(event.text);
          if (auto row = insert_chat_message(conn, oc_id, "assistant", message, "text", "none", false); !row) {
            return std::unexpected(std::move(row.error()));
          }
          delivered.push_back(std::move(message));
        }
        events = std::move(split.kept);
        return {};
      });
  if (!done || delivered.empty()) return;

  announce_proactive_message(shell, oc_id);
  if (!main_window_showing(shell)) show_proactive_toast(shell, delivered.front(), persona_display_name(db, oc_id), oc_id);
  log_info(kLifeTag, kDelayedDeliveredLine, delivered.size(), oc_id);
}

// A change of the OC's activity is noticed once: the new activity is stored
// before the gates, so a change that a gate stops is not tried again.
void consider_life_share(AppContext& ctx, const std::filesystem::path& db, const std::string& oc_id) {
  auto persona = load_persona(db, oc_id);
  if (!persona) return log_error(kLifeTag, kLifeOcFailedLine, oc_id, persona.error());
  if (!*persona) return;
  const std::string activity_key = oc_meta_key(oc_id, kLifeLastActivityKey);
  auto last = get_meta(db, activity_key);
  if (!last) return log_error(kLifeTag, kLifeOcFailedLine, oc_id, last.error());
  auto slot = current_schedule_slot((*persona)->daily_schedule, format_local(now(), kHourMinFmt));
  if (!slot) return;
  if (*last && **last == slot->activity) return;
  if (auto stored = set_meta(db, activity_key, slot->activity); !stored) {
    return log_error(kLifeTag, kLifeOcFailedLine, oc_id, stored.error());
  }
  if (!*last) return;  // the first sighting only sets the mark

  ProactiveGate gate = check_proactive_allowed(db, oc_id, now_local_wall());
  if (!gate.allowed) return;
  const std::string today = format_local(now(), kDateFmt);
  const int64_t count = count_for_today(db, oc_id, kLifeDateKey, kLifeCountTodayKey, today);
  if (count >= kDailyShares) return;
  if (wrote_first_within(db, oc_id, gate.min_idle_minutes > kNormalIdleMinutes ? 90 : 45, now())) return;
  if (clock_draw(100) >= kShareChance) return;
  auto unread = has_unread_messages(db, oc_id);
  if (!unread) return log_error(kLifeTag, kLifeOcFailedLine, oc_id, unread.error());
  if (*unread) return;
  auto open = get_open_queue_item(db, oc_id);
  if (!open) return log_error(kLifeTag, kLifeOcFailedLine, oc_id, open.error());
  if (*open) return;
  if (crisis_flag_set(db, oc_id)) return;

  LifeShareJob job{ctx.shell,        db,       oc_id, std::move(**persona), std::move(**last),
                   slot->activity, slot->location, today, count};
  ctx.runtime.spawn([job = std::move(job)]() mutable { deliver_life_share(std::move(job)); });
}

}  // namespace

std::vector<std::string> filter_clean_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    std::string_view core = trim_ws(line);
    while (!core.empty() && core.front() == '|') core.remove_prefix(1);
    while (!core.empty() && core.back() == '|') core.remove_suffix(1);
    if (trim_ws(core).empty()) continue;
    if (contains_ai_phrase(line) || content_policy_hit(PolicyScope::Reply, line)) continue;
    kept.push_back(line);
  }
  return kept;
}

std::expected<std::vector<std::string>, LifeShareMiss> write_life_share(
    const std::filesystem::path& db, std::string_view oc_id, const OcPersona& persona, std::string_view from,
    std::string_view to, std::string_view location, std::string_view hh_mm,
    const std::function<void(Connection&)>& also) {
  LifeTransitionInput input{persona, std::string(from), std::string(to), std::string(location), std::string(hh_mm),
                            {}};
  if (auto turns = load_chat_context(db, oc_id, 4)) {
    for (auto& turn : *turns) input.recent_messages.push_back({std::move(turn.role), std::move(turn.content)});
  }
  auto reply = call_chat_api_text(db, build_life_transition_prompt(input), 0.85, 150, RequestKind::Life);
  if (!reply) return std::unexpected(LifeShareMiss{LifeShareMiss::Kind::kModelFailed, std::move(reply.error())});
  std::vector<std::string> lines = filter_clean_lines(split_reply_segments(*reply));
  if (lines.empty()) return std::unexpected(LifeShareMiss{});
  // The OC may have been deleted while the model answered; the look and the
  // writes share the write lock, so a delete comes wholly before or after.
  auto stored = write_while_oc_exists(db, oc_id, [&](Connection& conn) -> std::expected<void, std::string> {
    for (const auto& line : lines) (void)insert_chat_message(conn, oc_id, "assistant", line, "text", "none", false);
    if (also) also(conn);
    return {};
  });
  if (!stored && stored.error() == kOcGoneError) return std::unexpected(LifeShareMiss{LifeShareMiss::Kind::kOcGone, {}});
  return lines;
}

void deliver_life_share(LifeShareJob job) {
  // The counts go with the lines: an OC deleted meanwhile gets neither.
  auto count = [&job](Connection& conn) {
    (void)set_meta_on_conn(conn, oc_meta_key(job.oc_id, kLifeCountTodayKey), std::to_string(job.count_today + 1));
    (void)set_meta_on_conn(conn, oc_meta_key(job.oc_id, kLifeDateKey), job.today);
    (void)set_meta_on_conn(conn, oc_meta_key(job.oc_id, kProactiveLastAtKey), now_utc_text());
  };
  auto lines = write_life_share(job.db, job.oc_id, job.persona, job.from_activity, job.to_activity, job.location,
                                format_local(now(), kHourMinFmt), count);
  if (!lines) {
    const LifeShareMiss& miss = lines.error();
    if (miss.kind == LifeShareMiss::Kind::kModelFailed) {
      return log_error(kLifeTag, kLifeModelFailedLine, miss.model_error);
    }
    if (miss.kind == LifeShareMiss::Kind::kOcGone) return log_error(kLifeTag, kLifeOcDeletedLine);
    return log_info(kLifeTag, kLifeAllFilteredLine);
  }
  announce_proactive_message(job.shell, job.oc_id);
  const bool showing = main_window_showing(job.shell);
  if (!showing) show_proactive_toast(job.shell, lines->front(), persona_display_name(job.persona), job.oc_id);
  log_info(kLifeTag, kLifeDeliveredLine, job.from_activity, job.to_activity, lines->size(), !showing);
}

void proactive_life_tick(AppContext& ctx, const std::filesystem::path& db, SteadyTime& last_run, SteadyTime tick) {
  // The pacing first: a resting step touches no database.
  if (tick - last_run < kRunEvery) return;
  if (!ensure_ai_enabled(db)) return;
  last_run = tick;
  auto registry = list_oc_registry(db);
  if (!registry) return log_error(kLifeTag, kRegistryFailedLine, registry.error());
  const TimePoint utc_now = now();
  for (const auto& entry : *registry) deliver_due_events(ctx.shell, db, entry.oc_id, utc_now);
  for (const auto& entry : *registry) consider_life_share(ctx, db, entry.oc_id);
}

}  // namespace mirelo
