#include "commands/queue/sync.h"

#include <fmt/core.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "commands/offline/generate.h"
#include "db/backfill.h"
#include "db/chat.h"
#include "db/connection.h"
#include "db/meta.h"
#include "db/offline.h"
#include "db/persona.h"
#include "db/queue.h"
#include "delay/reply_delay.h"
#include "quiet_signal.h"

namespace mirelo {

namespace {

#include "commands/chat/reply_texts.inc"

// Whole syncs, including the settlement they wait for, run one at a time.
std::mutex sync_conversation_lock;

// What the OC lived through while the program was closed: generated (when the
// time away calls for it), old batches expired, then delivered into the chat
// while the OC may write first and the user is not in the middle of talking.
// Gives the number of messages delivered; a failed delivery is the sync's error.
std::expected<uint64_t, std::string> sync_offline_life(AppHandle app, const std::filesystem::path& db,
                                                       std::string_view oc_id) {
  (void)check_offline_events_impl(app, db);
  (void)expire_offline_events(db, oc_id);

  auto newest = load_recent_chat(db, oc_id, 1);
  const bool last_is_user = newest && !newest->empty() && newest->back().role == "user";
  auto open = get_open_queue_item(db, oc_id);
  const bool has_open_batch = open && *open;
  const TimePoint now_utc = now();
  const ProactiveGate gate = check_proactive_allowed(db, oc_id, local_wall(now_utc));
  if (!gate.allowed || has_open_batch || last_is_user) return 0;
  if (auto at = get_meta(db, oc_meta_key(oc_id, kLastRealInteractionAtKey)); at && *at) {
    if (auto last = parse_utc(**at, kDateTimeFmt)) {
      const int64_t idle = std::chrono::duration_cast<std::chrono::minutes>(now_utc - *last).count();
      if (idle < static_cast<int64_t>(gate.min_idle_minutes)) return 0;
    }
  }

  std::string schedule = "{}";
  if (auto persona = load_persona(db, oc_id); persona && *persona && !(*persona)->daily_schedule.empty())
    schedule = (*persona)->daily_schedule;
  const uint64_t seed = unsigned_unix_seconds(now_utc) * 53;
  const size_t waiting = list_undelivered_offline_events(db, oc_id).value_or(std::vector<OfflineBatch>{}).size();
  const size_t limit = seed % 10 >= 8 ? std::min<size_t>(waiting, 2) : std::min<size_t>(waiting, 1);
  auto outcome = backfill_deliver_retry(db, oc_id, schedule, now_utc, seed, static_cast<int64_t>(limit));
  if (!outcome) return std::unexpected(outcome.error().message);
  return outcome->delivered;
}

}  // namespace

void resume_pending_item(AppHandle app, const std::filesystem::path& db, const QueueItem& item) {
  const TimePoint now_utc = now();
  const TimePoint due = parse_utc(item.scheduled_at, kDateTimeFmt).value_or(now_utc);
  if (due <= now_utc) {
    settle_queue(app, db, item.id);
  } else {
    spawn_settle_task(app, db, item.id, due);
  }
}

void spawn_resume_pending_item(AppHandle app, const std::filesystem::path& db, QueueItem item) {
  app.runtime.spawn([app, db, item = std::move(item)] { resume_pending_item(app, db, item); });
}

void recover_queue(AppHandle app, const std::filesystem::path& db) {
  (void)recover_stale_settling(db);
  auto pending = list_pending_queue_items(db);
  if (!pending) return;
  for (const QueueItem& item : *pending) resume_pending_item(app, db, item);
}

std::expected<QueueSyncResult, std::string> sync_conversation(AppHandle app, const std::filesystem::path& db) {
  std::lock_guard lock(sync_conversation_lock);
  const std::string oc_id = get_active_oc_id(db);
  // Other OCs' reclaimed batches are answered beside the sync; the active
  // OC's is answered below, before the sync returns.
  if (auto reclaimed = recover_stale_settling(db)) {
    for (QueueItem& item : *reclaimed) {
      if (item.user_id != oc_id) spawn_resume_pending_item(app, db, std::move(item));
    }
  }
  if (auto pending = get_pending_queue_item(db, oc_id); pending && *pending) resume_pending_item(app, db, **pending);

  QueueSyncResult result;
  auto delivered = sync_offline_life(app, db, oc_id);
  if (!delivered) return std::unexpected(delivered.error());
  result.delivered = *delivered;

  auto open = get_open_queue_item(db, oc_id);
  if (!open) return std::unexpected(open.error());
  if (*open) {
    result.queue_pending = true;
    result.scheduled_at = (*open)->scheduled_at;
  }
  if (auto conn = open_db(db)) result.unread = count_unread(*conn, oc_id).value_or(0);
  return result;
}

std::expected<void, std::string> set_reply_delay_tier(AppHandle app, const std::filesystem::path& db,
                                                      std::string_view tier) {
  if (tier != "real" && tier != "relaxed" && tier != "instant") {
    return std::unexpected(fmt::format(fmt::runtime(kUnsupportedTier), tier));
  }
  const std::string oc_id = get_active_oc_id(db);
  if (auto r = set_meta(db, oc_meta_key(oc_id, kReplyDelayTierKey), tier); !r) return r;
  if (tier != "instant") return {};
  // A due batch is answered now; one not yet due is left to its timer (a
  // settlement here would arm it a second one).
  if (auto open = get_open_queue_item(db, oc_id); open && *open && (*open)->status == "pending") {
    const auto due = parse_utc((*open)->scheduled_at, kDateTimeFmt);
    if (!due || *due <= now()) settle_queue(app, db, (*open)->id);
  }
  return {};
}

}  // namespace mirelo
