// The message queue: batches of the user's messages that an OC answers later,
// in one reply, at the batch's due time (message_queue, one row per batch).
//
// A batch is "pending", then "settling" while it is being answered, then
// "settled" or "fallback_settled".  What the store guarantees its drivers (the
// send path, the batch timers, the start-up recovery, the conversation sync):
//  - at most one open ("pending" or "settling") batch per OC (a unique partial
//    index; the loser of two racing enqueues joins the winner's batch);
//  - a claim that one caller wins (a conditional UPDATE), at most three
//    model-backed attempts, then only the fallback claim;
//  - a finalisation that writes the reply rows and closes the batch in one
//    IMMEDIATE transaction, or writes nothing.
// A re-claim deletes no chat row: a failed attempt left none (the finalisation
// is atomic), and any row above the old cutoff is another writer's.
//
// Times are UTC text "%Y-%m-%d %H:%M:%S" and are compared as text in SQL.
// Every function opens its own connection; errors are the database's text.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time.h"
#include "db/chat.h"

namespace mirelo {

inline constexpr int64_t kQueueMaxAttempts = 3;
// A claim older than this counts as abandoned: its settlement ended without
// closing the batch.  A live one may still be waiting on a slow model call.
inline constexpr std::chrono::minutes kQueueLease{10};

struct QueueItem {
  int64_t id = 0;
  std::string user_id;
  std::string scheduled_at;
  std::string status;
  int64_t attempts = 0;
  std::string scene_tag;
  int64_t cutoff_message_id = 0;  // the OC's newest chat id at the latest claim; 0 before
  std::optional<std::string> settling_at;
};

// The message joined the OC's open batch (it may be "settling": the
// finalisation then opens a follow-up batch for it).
struct EnqueueJoined {
  QueueItem batch;
};
// The message opened a new batch.
struct EnqueueCreated {
  int64_t id = 0;
};
using EnqueueOutcome = std::variant<EnqueueJoined, EnqueueCreated>;

enum class SettleStatus { kSettled, kFallbackSettled };

struct FollowUpBatch {
  int64_t id = 0;
  TimePoint due_utc;
};

struct FinalizeOutcome {
  std::vector<int64_t> inserted_ids;  // the reply rows, in order
  std::optional<FollowUpBatch> follow_up;
};

// Stores the user's message (with the OC's first-contact bookkeeping) and puts
// it into the OC's open batch, or opens one due at `due_utc` with `scene_tag`.
// A failure stores nothing.
std::expected<EnqueueOutcome, std::string> enqueue_user_message(const std::filesystem::path& db,
                                                                std::string_view oc_id, std::string_view content,
                                                                std::string_view due_utc, std::string_view scene_tag);

// Moves a pending batch's due time to the earlier of `due_utc` and its opening
// time plus `cap_seconds`; returns the resulting due time, or none when the
// batch is not (or no longer) pending.
std::expected<std::optional<std::string>, std::string> reschedule_queue_item(const std::filesystem::path& db,
                                                                             int64_t batch_id, std::string_view due_utc,
                                                                             int64_t cap_seconds);

// True when this call moved the due batch (due by now()) to "settling" for a
// model-backed attempt (attempts below 3; attempts + 1; cutoff = the OC's
// newest chat id).
std::expected<bool, std::string> claim_queue_item(const std::filesystem::path& db, int64_t batch_id);

// The same for a due batch whose three attempts are used up; attempts stay.
std::expected<bool, std::string> claim_queue_item_for_fallback(const std::filesystem::path& db, int64_t batch_id);

// A settling batch back to "pending", due ten minutes from now.
std::expected<bool, std::string> requeue_after_failure(const std::filesystem::path& db, int64_t batch_id);

// The lease recovery: batches left "settling" for more than kQueueLease (by
// now()) go back to "pending".  Returns them, as they are now.
std::expected<std::vector<QueueItem>, std::string> recover_stale_settling(const std::filesystem::path& db);

// Every "settling" batch back to "pending", whatever its age, attempts kept: for
// the start, when no settlement of this process can be running yet.  Returns how
// many.
std::expected<int64_t, std::string> recover_all_settling(const std::filesystem::path& db);

// Writes the reply rows of a settling batch (dated from the later of its due
// time and the OC's newest row + 1 s), closes the batch with `status`, opens a
// follow-up batch (due in 60 s, with `scene_tag`) when the user wrote after the
// cutoff, and stamps last_real_interaction_at: all or nothing.  None when the
// batch is no longer settling, kOcGoneError when the OC is no longer registered
// (nothing is written either way).
std::expected<std::optional<FinalizeOutcome>, std::string> finalize_queue_item(const std::filesystem::path& db,
                                                                               int64_t batch_id, std::string_view oc_id,
                                                                               std::string_view scene_tag,
                                                                               std::span<const ReplyItem> replies,
                                                                               SettleStatus status);

std::expected<std::optional<QueueItem>, std::string> get_queue_item(const std::filesystem::path& db, int64_t batch_id);
// The OC's "pending" or "settling" batch.
std::expected<std::optional<QueueItem>, std::string> get_open_queue_item(Connection& conn, std::string_view oc_id);
std::expected<std::optional<QueueItem>, std::string> get_open_queue_item(const std::filesystem::path& db,
                                                                         std::string_view oc_id);
// The OC's "pending" batch.
std::expected<std::optional<QueueItem>, std::string> get_pending_queue_item(const std::filesystem::path& db,
                                                                            std::string_view oc_id);
// Every pending batch of every OC, in table order.
std::expected<std::vector<QueueItem>, std::string> list_pending_queue_items(const std::filesystem::path& db);

// The batch's user messages: written no earlier than its opening second and
// not above its cutoff.
std::expected<int64_t, std::string> count_batch_user_messages(const std::filesystem::path& db, int64_t batch_id);

}  // namespace mirelo
