#include "commands/queue/sync.h"

#include <fmt/core.h>

#include <mutex>

#include "db/chat.h"
#include "db/connection.h"
#include "db/meta.h"
#include "db/queue.h"
#include "delay/reply_delay.h"

namespace mirelo {

namespace {

#include "commands/chat/reply_texts.inc"

// Whole syncs, including the settlement they wait for, run one at a time.
std::mutex sync_conversation_lock;

// What the OC lived through while the program was closed, generated and
// delivered into the chat: the offline-life steps of a sync.  Not built yet:
// nothing is generated and nothing delivered.
std::expected<uint64_t, std::string> sync_offline_life(AppHandle, const std::filesystem::path&, std::string_view) {
  return 0;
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
  // A due batch is answered now; one not yet due is left to its timer.
  if (auto open = get_open_queue_item(db, oc_id); open && *open && (*open)->status == "pending") {
    settle_queue(app, db, (*open)->id);
  }
  return {};
}

}  // namespace mirelo
