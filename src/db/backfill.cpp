/*
 * Delivers the events an OC collected while the user was away, as chat messages, delayed events or
 * graph rows. A run opens the database, takes the write lock, expires old batches, loads the open
 * ones and works through them one by one, closing each whether or not it yielded anything. The
 * time of the newest chat message is carried from batch to batch, so later batches are dated after
 * what is already there. Routing and times are computed from the seed and the batch id, and any
 * error abandons the whole run.
 */
#include "db/backfill.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/core.h>

#include "backfill/awake_windows.h"
#include "base/hash.h"
#include "base/json_record.h"
#include "base/log.h"
#include "db/chat.h"
#include "db/connection.h"
#include "db/meta.h"
#include "db/offline.h"
#include "db/query.h"
#include "delay/delayed_events.h"

namespace mirelo {

namespace {

#include "db/backfill_texts.inc"

constexpr std::string_view kLifeFirstBatchDoneKey = "life_first_batch_done";
constexpr std::string_view kTag = "backfill_deliver";

using std::chrono::seconds;

// The inputs of one run. The texts are views into the caller's arguments, so a Run must not
// outlive the call that made it.
struct Run {
  std::string_view oc_id;
  std::string_view schedule;
  TimePoint now_utc;
  uint64_t seed = 0;
  int64_t batch_limit = 0;
};

// Whether the key has a non-NULL value.
std::expected<bool, std::string> has_meta_value(Connection& conn, std::string_view key) {
  auto stmt = prepare_bound(conn, kMetaValueSql, key);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // A row holding NULL counts as no value, the same as a missing row.
  return *row && !stmt->column_is_null(0);
}

std::expected<std::optional<TimePoint>, std::string> newest_chat_time(Connection& conn, std::string_view oc_id) {
  auto stmt = prepare_bound(conn, kNewestTimestampSql, oc_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // No row means that the OC has no chat yet; the caller then sets no lower bound from it.
  if (!*row) return std::optional<TimePoint>();
  return parse_utc(stmt->column_text(0), kDateTimeFmt);
}

std::expected<void, std::string> mark_delivered(Connection& conn, int64_t batch_id) {
  auto r = exec_bound(conn, kMarkDeliveredSql, batch_id);
  if (!r) return std::unexpected(r.error());
  return {};
}

// Everything inside the transaction.
std::expected<BackfillOutcome, std::string> deliver(Connection& conn, const Run& run) {
  // Read before anything is inserted, so the mark stored at the end does not cover this run's own
  // messages.
  auto read_mark = query_int(conn, kReadMarkSql, run.oc_id);
  if (!read_mark) return std::unexpected(read_mark.error());
  auto expired = exec_bound(conn, kExpireInTxSql, run.oc_id);
  if (!expired) return std::unexpected(expired.error());
  // Expired batches open the dropped count; unusable ones are added to it below.
  BackfillOutcome out{0, static_cast<uint64_t>(*expired)};

  std::vector<OfflineBatch> batches;
  {
    auto stmt = prepare_bound(conn, kLoadBatchesSql, run.oc_id, run.batch_limit);
    if (!stmt) return std::unexpected(stmt.error());
    auto rows = collect_rows<OfflineBatch>(*stmt, read_offline_batch);
    if (!rows) return std::unexpected(rows.error());
    batches = std::move(*rows);
  }
  // Nothing to deliver is still a success, and the caller commits the expiry. The first-delivery
  // key and the read mark stay untouched for a later run.
  if (batches.empty()) return out;

  auto newest = newest_chat_time(conn, run.oc_id);
  if (!newest) return std::unexpected(newest.error());
  // Messages are dated at least one second in the past, even when the offline window reaches up to
  // now.
  const TimePoint upper = run.now_utc - seconds(1);
  const std::string first_key = oc_meta_key(run.oc_id, kLifeFirstBatchDoneKey);
  auto done_before = has_meta_value(conn, first_key);
  if (!done_before) return std::unexpected(done_before.error());
  const bool first = !*done_before;

  std::vector<DelayedEvent> delayed;
  for (const OfflineBatch& batch : batches) {
    // Windows are stored in local time. When clocks go back a local time occurs twice, and the
    // earlier instant is taken.
    auto start = parse_local(batch.offline_start, kDateTimeFmt, LocalPick::kEarliest);
    auto end = parse_local(batch.offline_end, kDateTimeFmt, LocalPick::kEarliest);
    if (!start || !end) {
      log_error(kTag, "{}",
                fmt::format(fmt::runtime(kBadWindowLine), batch.id, batch.offline_start, batch.offline_end));
      // A batch with an unreadable window is closed as well; left open, it would be loaded and
      // fail again on each run.
      if (auto r = mark_delivered(conn, batch.id); !r) return std::unexpected(r.error());
      ++out.dropped;
      continue;
    }
    auto events = read_json<std::vector<std::string>>(batch.events);
    if (!events) log_error(kTag, "{}", fmt::format(fmt::runtime(kBadEventsLine), batch.id));
    std::vector<TimePoint> instants;
    if (events && !events->empty()) {
      TimePoint lower = *start;
      // Starts one second after the newest message. With a window from 08:00:00 and a last message
      // at 09:30:00, the events can fall from 09:30:01 on.
      if (*newest) lower = std::max(lower, **newest + seconds(1));
      const auto windows = awake_windows(run.schedule, lower, std::min(*end, upper));
      // Mixing the batch id into the seed gives each batch its own number, and the same seed and
      // id repeat it.
      const uint64_t h = splitmix64_mix(run.seed + static_cast<uint64_t>(batch.id) * kSplitmix64Gamma);
      instants = pick_window_time(windows, events->size(), h);
      // Instant i belongs to event i, so pick_window_time must not return more instants than the
      // events it was asked to place.
      for (size_t i = 0; i < instants.size(); ++i) {
        const std::string& text = (*events)[i];
        // A number from 0 to 99 picks the way: below 50 chat, 50 to 74 delayed, 75 and up graph
        // only. So 62 is told later. The first delivery uses 0, which sends each event to the
        // chat.
        const uint64_t route = first ? 0 : splitmix64_mix(h + i * kSplitmix64Gamma) % 100;
        if (route < 50) {
          auto r = exec_bound(conn, kInsertChatSql, run.oc_id, text, format_utc(instants[i], kDateTimeFmt));
          if (!r) return std::unexpected(r.error());
          *newest = instants[i];
          ++out.delivered;
        } else if (route < 75) {
          // The offset of 10000 draws the delay from another number than the routing: event 0 is
          // routed with step 0 and delayed with step 10000.
          const TimePoint due = backfill_delay_due(run.now_utc, splitmix64_mix(h + (10000 + i) * kSplitmix64Gamma));
          delayed.push_back({text, format_utc(due, kDateTimeFmt)});
        } else {
          auto r = exec_bound(conn, kInsertGraphSql, run.oc_id, text);
          if (!r) return std::unexpected(r.error());
        }
      }
    }
    // Unreadable, empty or without an awake moment: closed all the same.
    if (instants.empty()) ++out.dropped;
    if (auto r = mark_delivered(conn, batch.id); !r) return std::unexpected(r.error());
  }

  if (!delayed.empty()) {
    // Appended in one update on the same connection, so the list belongs to this transaction and
    // entries already waiting are kept.
    auto r = update_delayed_events(conn, run.oc_id, [&](Connection&, std::vector<DelayedEvent>& list) {
      list.insert(list.end(), delayed.begin(), delayed.end());
      return std::expected<void, std::string>();
    });
    if (!r) return std::unexpected(r.error());
  }
  if (first) {
    if (auto r = exec_bound(conn, kPutDoneSql, first_key); !r) return std::unexpected(r.error());
  }
  // Without a read mark nothing would count as unread.
  const std::string read_key = oc_meta_key(run.oc_id, kLastReadMessageIdKey);
  auto has_read_mark = has_meta_value(conn, read_key);
  if (!has_read_mark) return std::unexpected(has_read_mark.error());
  if (!*has_read_mark) {
    if (auto r = exec_bound(conn, kPutMetaSql, read_key, fmt::format("{}", *read_mark)); !r)
      return std::unexpected(r.error());
  }
  return out;
}

BackfillError failure(Connection& conn, std::string message) {
  // SQLite keeps the primary code in the low byte. SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is
  // 5, SQLITE_BUSY, so extended busy codes count as busy too.
  return {std::move(message), (sqlite3_errcode(conn.handle()) & 0xFF) == SQLITE_BUSY};
}

}  // namespace

std::expected<BackfillOutcome, BackfillError> backfill_deliver(const std::filesystem::path& db, std::string_view oc_id,
                                                               std::string_view schedule, TimePoint now_utc,
                                                               uint64_t seed, int64_t batch_limit) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(BackfillError{conn.error()});
  // The busy code is read before the transaction's rollback replaces it.
  auto tx = Transaction::begin(*conn, TxMode::kImmediate);
  if (!tx) return std::unexpected(failure(*conn, tx.error()));
  auto out = deliver(*conn, Run{oc_id, schedule, now_utc, seed, batch_limit});
  if (!out) return std::unexpected(failure(*conn, out.error()));
  if (auto c = tx->commit(); !c) return std::unexpected(failure(*conn, c.error()));
  return *out;
}

std::expected<BackfillOutcome, BackfillError> backfill_deliver_retry(const std::filesystem::path& db,
                                                                     std::string_view oc_id, std::string_view schedule,
                                                                     TimePoint now_utc, uint64_t seed,
                                                                     int64_t batch_limit) {
  auto out = backfill_deliver(db, oc_id, schedule, now_utc, seed, batch_limit);
  // Other errors are returned at once, since repeating would not help. The second run gets the
  // same time and seed, and its result is final even if it is busy again.
  if (out || !out.error().busy) return out;
  log_error(kTag, "{}", fmt::format(fmt::runtime(kBusyRetryLine), out.error().message));
  return backfill_deliver(db, oc_id, schedule, now_utc, seed, batch_limit);
}

}  // namespace mirelo
