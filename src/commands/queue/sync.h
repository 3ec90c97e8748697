// Keeping the queue moving across restarts and on request: the start-up
// recovery, the conversation sync of the front-end, and the reply-delay tier.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/queue.h"
#include "commands/queue/settle.h"

namespace mirelo {

// Answers a due batch now (waiting for it), gives a later one its timer.
void resume_pending_item(AppHandle app, const std::filesystem::path& db, const QueueItem& item);
// The same in a task of its own, not waited for.
void spawn_resume_pending_item(AppHandle app, const std::filesystem::path& db, QueueItem item);

// At start-up: stale claims back to "pending", then every pending batch of
// every OC answered (one after the other) or given its timer.
void recover_queue(AppHandle app, const std::filesystem::path& db);

// The active OC's conversation brought up to date: stale claims reclaimed (other
// OCs' batches among them resumed in tasks of their own), its due batch
// answered, then where its queue and unread count stand.  One sync at a time in
// the whole process.
std::expected<QueueSyncResult, std::string> sync_conversation(AppHandle app, const std::filesystem::path& db);

// Stores the active OC's tier ("real", "relaxed" or "instant"); switching to
// "instant" answers a pending batch that is already due before returning.
std::expected<void, std::string> set_reply_delay_tier(AppHandle app, const std::filesystem::path& db,
                                                      std::string_view tier);

}  // namespace mirelo
