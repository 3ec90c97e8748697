/*
 * Keeps each batch of user messages as a row of message_queue and moves it between states with
 * UPDATEs whose WHERE clause names the state they expect. A caller learns from the number of
 * changed rows whether it won the transition. The usual order is enqueue_user_message, perhaps
 * reschedule_queue_item, a claim, then finalize_queue_item or requeue_after_failure; the two
 * recover functions take back claims left open. The cutoff id stored by a claim links the steps,
 * since finalize_queue_item uses it to see whether later messages need another batch. Reads of
 * whole rows share one column list and one row reader.
 */
#include "db/queue.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>

#include "db/meta.h"
#include "db/oc_registry.h"
#include "db/onboarding.h"
#include "db/query.h"

namespace mirelo {

namespace {

// A macro, so that the list can be joined to string literals both in the SELECT and in a RETURNING
// clause. read_queue_item reads by position, id at 0 up to settling_at at 7, so the order here and
// the indices there must change together.
#define QUEUE_ITEM_COLUMNS "id, user_id, scheduled_at, status, attempts, scene_tag, cutoff_message_id, settling_at"
constexpr std::string_view kItemColumns = "SELECT " QUEUE_ITEM_COLUMNS "\n         FROM message_queue ";

constexpr std::string_view kOpenBatchWhere = "WHERE user_id=?1 AND status IN ('pending','settling') LIMIT 1";

// Works for a row of any statement that yields QUEUE_ITEM_COLUMNS. A NULL in one of the four
// required text columns fails the read, while a NULL settling_at just means that the field stays
// empty.
std::expected<QueueItem, std::string> read_queue_item(const Statement& stmt) {
  QueueItem q;
  q.id = stmt.column_int64(0);
  auto user = read_text(stmt, 1, "user_id");
  if (!user) return std::unexpected(user.error());
  auto due = read_text(stmt, 2, "scheduled_at");
  if (!due) return std::unexpected(due.error());
  auto status = read_text(stmt, 3, "status");
  if (!status) return std::unexpected(status.error());
  auto scene = read_text(stmt, 5, "scene_tag");
  if (!scene) return std::unexpected(scene.error());
  q.user_id = std::move(*user);
  q.scheduled_at = std::move(*due);
  q.status = std::move(*status);
  q.attempts = stmt.column_int64(4);
  q.scene_tag = std::move(*scene);
  q.cutoff_message_id = stmt.column_int64(6);
  q.settling_at = read_optional_text(stmt, 7);
  return q;
}

// Appends `where` to the shared SELECT and binds `args` to its placeholders. The result has three
// forms: an error, an empty optional when no row matches, or the item. Just the first row is read,
// so the condition should match one batch at most.
template <typename... Args>
std::expected<std::optional<QueueItem>, std::string> query_item(Connection& conn, std::string_view where,
                                                                const Args&... args) {
  auto stmt = prepare_bound(conn, std::string(kItemColumns) + std::string(where), args...);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<QueueItem>();
  auto item = read_queue_item(*stmt);
  if (!item) return std::unexpected(item.error());
  return std::optional<QueueItem>(std::move(*item));
}

// The cutoff starts at 0 and is filled in by a claim. Columns not listed here, such as attempts
// and created_at, take the table's defaults.
constexpr std::string_view kInsertQueueBatchSql =
    "INSERT INTO message_queue (user_id, scheduled_at, status, scene_tag, cutoff_message_id)\n"
    "         VALUES (?1, ?2, 'pending', ?3, 0)";

// The claim statements: the condition on the status in the same statement that
// sets "settling" makes every concurrent second claim change no row.  The due
// time is compared with the program's clock (?2), the one the batch timers
// wait by, so that a timer that finds its batch due is not refused its claim.
constexpr std::string_view kClaimSql =
    "UPDATE message_queue\n"
    "         SET status='settling',\n"
    "             settling_at=CURRENT_TIMESTAMP,\n"
    "             attempts=attempts+1,\n"
    "             cutoff_message_id=(SELECT COALESCE(MAX(id),0) FROM chat_history WHERE user_id=message_queue.user_id)\n"
    "         WHERE id=?1 AND status='pending' AND scheduled_at<=?2 AND attempts<3";
// The complement of kClaimSql on attempts: a due row with attempts 2 matches that one and becomes
// 3, and after a requeue it matches only this one. The limit is written into both texts and does
// not follow kQueueMaxAttempts by itself.
constexpr std::string_view kFallbackClaimSql =
    "UPDATE message_queue\n"
    "         SET status='settling', settling_at=CURRENT_TIMESTAMP,\n"
    "             cutoff_message_id=(SELECT COALESCE(MAX(id),0) FROM chat_history WHERE user_id=message_queue.user_id)\n"
    "         WHERE id=?1 AND status='pending' AND scheduled_at<=?2 AND attempts>=3";

// False covers several cases without telling them apart: no such batch, not pending, not yet due,
// or an attempts count that belongs to the other claim statement. Both statements take the batch
// id as ?1 and the current time as ?2.
std::expected<bool, std::string> claim_with(const std::filesystem::path& db, std::string_view sql, int64_t batch_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // The due check is a text comparison, which orders times correctly because the fields have fixed
  // widths and run from largest to smallest: '09:59:59' sorts before '10:00:00'.
  auto changed = exec_bound(*conn, sql, batch_id, format_utc(now(), kDateTimeFmt));
  if (!changed) return std::unexpected(changed.error());
  return *changed == 1;
}

// A missing row and a NULL column both come back as an empty optional, so callers cannot tell them
// apart.
std::expected<std::optional<std::string>, std::string> query_optional_text(Connection& conn, std::string_view sql,
                                                                           int64_t id) {
  auto stmt = prepare_bound(conn, sql, id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return read_optional_text(*stmt, 0);
}

}  // namespace

// The message row, the first-contact records and the batch are written on one connection inside
// one transaction, so a message is not kept without a batch to answer it.
std::expected<EnqueueOutcome, std::string> enqueue_user_message(const std::filesystem::path& db,
                                                                std::string_view oc_id, std::string_view content,
                                                                std::string_view due_utc, std::string_view scene_tag) {
  return write_transaction(db, [&](Connection& c) -> std::expected<EnqueueOutcome, std::string> {
    auto ins = exec_bound(c, "INSERT INTO chat_history (user_id, role, content) VALUES (?1, 'user', ?2)", oc_id,
                          content);
    if (!ins) return std::unexpected(ins.error());
    if (auto r = register_first_contact(c, oc_id); !r) return std::unexpected(r.error());
    auto open = query_item(c, kOpenBatchWhere, oc_id);
    if (!open) return std::unexpected(open.error());
    // On a join the batch keeps its own due time and scene tag; `due_utc` and `scene_tag` are used
    // only for a new batch.
    if (*open) return EnqueueJoined{std::move(**open)};
    auto batch = exec_bound(c, kInsertQueueBatchSql, oc_id, due_utc, scene_tag);
    // The rowid is the connection's latest insert, so it has to be read before anything else is
    // inserted on `c`.
    if (batch) return EnqueueCreated{c.last_insert_rowid()};
    // Another connection opened the OC's batch meanwhile: join it.
    if (batch.error().find("UNIQUE constraint failed") == std::string::npos) return std::unexpected(batch.error());
    auto again = query_item(c, kOpenBatchWhere, oc_id);
    if (!again) return std::unexpected(again.error());
    // With no open batch to join, the UNIQUE failure had another cause, so the insert's own error
    // is reported.
    if (!*again) return std::unexpected(batch.error());
    return EnqueueJoined{std::move(**again)};
  });
}

std::expected<std::optional<std::string>, std::string> reschedule_queue_item(const std::filesystem::path& db,
                                                                             int64_t batch_id, std::string_view due_utc,
                                                                             int64_t cap_seconds) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // MIN with two arguments picks the earlier text. For a batch created at 10:00:00 with a cap of
  // 300 seconds, a due time of 10:07:00 becomes 10:05:00, while 10:03:00 is kept. The cap counts
  // from created_at, so repeated calls cannot push the batch past it.
  auto moved = exec_bound(*conn,
                          "UPDATE message_queue\n"
                          "         SET scheduled_at = MIN(?1, datetime(created_at, '+' || ?2 || ' seconds'))\n"
                          "         WHERE id = ?3 AND status = 'pending'",
                          due_utc, cap_seconds, batch_id);
  if (!moved) return std::unexpected(moved.error());
  // SQL computed the final time, so it is read back. The status is tested again here, so a batch
  // claimed since the update gives none.
  return query_optional_text(*conn, "SELECT scheduled_at FROM message_queue WHERE id = ?1 AND status = 'pending'",
                             batch_id);
}

// The statement tests the due time itself, so a call made too early returns false and uses up no
// attempt.
std::expected<bool, std::string> claim_queue_item(const std::filesystem::path& db, int64_t batch_id) {
  return claim_with(db, kClaimSql, batch_id);
}

std::expected<bool, std::string> claim_queue_item_for_fallback(const std::filesystem::path& db, int64_t batch_id) {
  return claim_with(db, kFallbackClaimSql, batch_id);
}

// The attempts count stays, so repeated failures lead to the fallback claim. The old settling_at
// stays too, but recover_stale_settling looks only at settling rows and the next claim overwrites
// it. False means that the batch was no longer settling.
std::expected<bool, std::string> requeue_after_failure(const std::filesystem::path& db, int64_t batch_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto changed = exec_bound(*conn,
                            "UPDATE message_queue SET status='pending', scheduled_at=datetime('now','+10 minutes')\n"
                            "         WHERE id=?1 AND status='settling'",
                            batch_id);
  if (!changed) return std::unexpected(changed.error());
  return *changed == 1;
}

// With the ten-minute lease and a clock at 12:30:00, lease_start is 12:20:00: a claim from
// 12:19:59 is taken back, one from exactly 12:20:00 is not.
std::expected<std::vector<QueueItem>, std::string> recover_stale_settling(const std::filesystem::path& db) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // The lease is measured on the program's clock, the one the lease timers use.
  const std::string lease_start = format_utc(now() - kQueueLease, kDateTimeFmt);
  // RETURNING gives the rows after the update, so the items already read "pending" with no
  // settling_at. Their due time is unchanged and had passed when they were claimed, so they can be
  // claimed again at once.
  auto stmt = prepare_bound(*conn,
                            "UPDATE message_queue SET status='pending', settling_at=NULL\n"
                            "         WHERE status='settling' AND settling_at < ?1\n"
                            "         RETURNING " QUEUE_ITEM_COLUMNS,
                            lease_start);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<QueueItem>(*stmt, read_queue_item);
}

// There is no age test, so calling this during a live settlement would take its claim away, and
// finalize_queue_item would then find the batch pending and write nothing.
std::expected<int64_t, std::string> recover_all_settling(const std::filesystem::path& db) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return exec_bound(*conn, "UPDATE message_queue SET status='pending', settling_at=NULL WHERE status='settling'");
}

// Inside one transaction it checks that the batch is still settling, dates and inserts the
// replies, closes the batch, and only then looks for later messages. An error from any step leaves
// the lambda as an error, so the earlier writes are not kept.
std::expected<std::optional<FinalizeOutcome>, std::string> finalize_queue_item(const std::filesystem::path& db,
                                                                               int64_t batch_id, std::string_view oc_id,
                                                                               std::string_view scene_tag,
                                                                               std::span<const ReplyItem> replies,
                                                                               SettleStatus status) {
  using Result = std::expected<std::optional<FinalizeOutcome>, std::string>;
  // The OC may have been deleted while the model answered.
  return write_while_oc_exists(db, oc_id, [&](Connection& c) -> Result {
    auto settling = query_int(c, "SELECT COUNT(*) FROM message_queue WHERE id=?1 AND status='settling'", batch_id);
    if (!settling) return std::unexpected(settling.error());
    // Reclaimed, put back or deleted meanwhile: the reply is not ours to write.
    if (*settling == 0) return std::optional<FinalizeOutcome>();

    // One clock reading serves the fallback base time, the follow-up's due time and the
    // interaction stamp, so they agree with each other.
    const TimePoint now_utc = now();
    auto due = query_optional_text(c, "SELECT scheduled_at FROM message_queue WHERE id=?1", batch_id);
    if (!due) return std::unexpected(due.error());
    // Rows of the same second are ordered by id, so the latest written one counts as newest.
    auto newest = prepare_bound(
        c, "SELECT timestamp FROM chat_history WHERE user_id=?1 ORDER BY timestamp DESC, id DESC LIMIT 1", oc_id);
    if (!newest) return std::unexpected(newest.error());
    auto has_newest = newest->step();
    if (!has_newest) return std::unexpected(has_newest.error());

    // The replies sort after every row already in the chat and never carry a
    // time before their batch's due time.
    std::optional<TimePoint> due_time = *due ? parse_utc(**due, kDateTimeFmt) : std::nullopt;
    // A due time that is missing or does not parse gives way to the current time.
    TimePoint base = due_time.value_or(now_utc);
    if (*has_newest) {
      if (auto last = read_optional_text(*newest, 0)) {
        // With a due time of 10:00:00, a newest row at 10:00:05 moves the base to 10:00:06, while
        // one at 09:59:50 leaves it at 10:00:00. A timestamp that does not parse leaves the base
        // as it is.
        if (auto t = parse_utc(*last, kDateTimeFmt)) base = std::max(base, *t + std::chrono::seconds(1));
      }
    }
    auto ids = insert_assistant_rows_at(c, oc_id, replies, base);
    if (!ids) return std::unexpected(ids.error());

    const char* status_text = status == SettleStatus::kSettled ? "settled" : "fallback_settled";
    if (auto r = exec_bound(c, "UPDATE message_queue SET status=?1 WHERE id=?2", status_text, batch_id); !r)
      return std::unexpected(r.error());

    FinalizeOutcome out;
    out.inserted_ids = std::move(*ids);
    auto cutoff = query_int(c, "SELECT cutoff_message_id FROM message_queue WHERE id=?1", batch_id);
    if (!cutoff) return std::unexpected(cutoff.error());
    // The claim stored the newest chat id as the cutoff, so a higher id arrived after it. With a
    // cutoff of 40, a user message with id 42 makes this 1 and opens a follow-up batch.
    auto wrote_after = query_int(
        c, "SELECT COUNT(*)>0 FROM chat_history WHERE user_id=?1 AND role='user' AND id>?2", oc_id, *cutoff);
    if (!wrote_after) return std::unexpected(wrote_after.error());
    if (*wrote_after != 0) {
      // The settled batch has just left "settling", so the index admits a new open one.
      const TimePoint follow_due = now_utc + std::chrono::seconds(60);
      auto ins = exec_bound(c, kInsertQueueBatchSql, oc_id, format_utc(follow_due, kDateTimeFmt), scene_tag);
      if (!ins) return std::unexpected(ins.error());
      out.follow_up = FollowUpBatch{c.last_insert_rowid(), follow_due};
    }
    if (auto r = set_meta_on_conn(c, oc_meta_key(oc_id, kLastRealInteractionAtKey), format_utc(now_utc, kDateTimeFmt));
        !r)
      return std::unexpected(r.error());
    return std::optional<FinalizeOutcome>(std::move(out));
  });
}

std::expected<std::optional<QueueItem>, std::string> get_queue_item(const std::filesystem::path& db, int64_t batch_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return query_item(*conn, "WHERE id=?1", batch_id);
}

// Reads through the caller's connection, so within a transaction it also sees that transaction's
// own uncommitted changes.
std::expected<std::optional<QueueItem>, std::string> get_open_queue_item(Connection& conn, std::string_view oc_id) {
  return query_item(conn, kOpenBatchWhere, oc_id);
}

std::expected<std::optional<QueueItem>, std::string> get_open_queue_item(const std::filesystem::path& db,
                                                                         std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return get_open_queue_item(*conn, oc_id);
}

// A settling batch gives none here, unlike in get_open_queue_item.
std::expected<std::optional<QueueItem>, std::string> get_pending_queue_item(const std::filesystem::path& db,
                                                                            std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return query_item(*conn, "WHERE user_id=?1 AND status='pending' LIMIT 1", oc_id);
}

std::expected<std::vector<QueueItem>, std::string> list_pending_queue_items(const std::filesystem::path& db) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = conn->prepare(std::string(kItemColumns) + "WHERE status='pending'");
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<QueueItem>(*stmt, read_queue_item);
}

// An unclaimed batch still has cutoff 0 and so counts no messages. An unknown id makes the
// subqueries NULL, no comparison holds, and the result is 0 rather than an error.
std::expected<int64_t, std::string> count_batch_user_messages(const std::filesystem::path& db, int64_t batch_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return query_int(*conn,
                   "SELECT COUNT(*) FROM chat_history\n"
                   "         WHERE user_id = (SELECT user_id FROM message_queue WHERE id = ?1)\n"
                   "           AND role = 'user'\n"
                   "           AND timestamp >= (SELECT created_at FROM message_queue WHERE id = ?1)\n"
                   "           AND id <= (SELECT cutoff_message_id FROM message_queue WHERE id = ?1)",
                   batch_id);
}

}  // namespace mirelo
