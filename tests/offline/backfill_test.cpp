// Offline batches and their delivery into the chat: the three batch operations,
// then the delivery's routing, placement, expiry, bookkeeping and its retry on a
// busy database.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "backfill/awake_windows.h"
#include "db/backfill.h"
#include "db/connection.h"
#include "db/offline.h"
#include "delay/delayed_events.h"
#include "offline_db.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

namespace text {
#include "db/backfill_texts.inc"
}  // namespace text

using std::chrono::seconds;

// The sleep entry runs past midnight, from 23:00 to 07:00, so a window from kStart to kEnd has
// waking time on both sides of it.
constexpr const char* kNight = R"({"07:00":{"activity":"上班","location":"公司"},)"
                               R"("23:00":{"activity":"睡觉","end_time":"07:00"}})";
// Batch windows are written in local time, while chat timestamps are UTC and eight hours behind:
// 13:30 in chat_history is 21:30 here. Mixing the two would shift every comparison below.
constexpr const char* kStart = "2026-03-01 20:00:00";
constexpr const char* kEnd = "2026-03-02 10:00:00";

class Batches : public OfflineDb {};

TEST_F(Batches, StoredListedAndExpired) {
  EXPECT_EQ(list_undelivered_offline_events(db(), "a").value(), std::vector<OfflineBatch>{});
  EXPECT_EQ(expire_offline_events(db(), "a").value(), 0);

  // Inserting checks nothing: the unpadded date and the blanks around "end" have to come back
  // exactly as given. Bad windows are dealt with only at delivery.
  ASSERT_EQ(insert_offline_event(db(), "a", "2026-3-1 9:00", " end ", R"(["甲"])").value(), 1);
  EXPECT_EQ(column("SELECT offline_start || '|' || offline_end || '|' || events || '|' || delivered || '|' || "
                   "(generated_at IS NOT NULL) FROM offline_events"),
            std::vector<std::string>{R"(2026-3-1 9:00| end |["甲"]|0|1)"});
  // The two ages lie on either side of the expiry limit, so only the 49-hour batch may be closed.
  // The last argument is an SQL expression, which lets SQLite compute the age from its own clock.
  const int64_t old = add_batch("a", kStart, kEnd, R"(["乙"])", "datetime('now', '-49 hours')");
  const int64_t recent = add_batch("a", kStart, kEnd, R"(["丙"])", "datetime('now', '-47 hours')");
  // As old as the expired batch but owned by another OC: it must stay undelivered when "a" is
  // expired.
  add_batch("b", kStart, kEnd, R"(["丁"])", "datetime('now', '-49 hours')");

  auto listed = list_undelivered_offline_events(db(), "a").value();
  ASSERT_EQ(listed.size(), 3u);
  // Order follows generated_at, oldest first, and not the id: the batch inserted first has id 1
  // and comes last. The 49-hour batch is still listed because listing does not expire anything.
  EXPECT_EQ(listed[0], (OfflineBatch{old, R"(["乙"])", kStart, kEnd}));
  EXPECT_EQ(listed[1].id, recent);
  EXPECT_EQ(listed[2].id, 1);

  EXPECT_EQ(expire_offline_events(db(), "a").value(), 1);
  // Expiry sets delivered to 1 and keeps the row. The id recent + 1 is the batch of "b", still at
  // 0.
  EXPECT_EQ(column("SELECT id || ':' || delivered FROM offline_events ORDER BY id"),
            (std::vector<std::string>{"1:0", fmt::format("{}:1", old), fmt::format("{}:0", recent),
                                      fmt::format("{}:0", recent + 1)}));
  EXPECT_EQ(list_undelivered_offline_events(db(), "a").value().size(), 2u);

  // With the table gone both calls must hand back SQLite's own message as their error.
  sql("DROP TABLE offline_events");
  EXPECT_EQ(insert_offline_event(db(), "a", "", "", "[]").error(), "no such table: offline_events");
  EXPECT_EQ(expire_offline_events(db(), "a").error(), "no such table: offline_events");
}

class Backfill : public OfflineDb {
 protected:
  // Runs one delivery for OC "a", taking at most limit batches. An error fails the test here and
  // then reads as an empty outcome, so tests that expect an error call backfill_deliver
  // themselves.
  BackfillOutcome deliver(std::string_view schedule, TimePoint now, uint64_t seed, int64_t limit = 2) const {
    auto r = backfill_deliver(db(), "a", schedule, now, seed, limit);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r.value_or(BackfillOutcome{});
  }
  // q is pasted in as the select expression, so a caller can join several columns into one string.
  // Rows come in id order, which is the order of insertion and not of timestamp; the tests on
  // timestamps rely on that difference.
  std::vector<std::string> chat(std::string_view q = "content") const {
    return column(fmt::format("SELECT {} FROM chat_history WHERE user_id = 'a' AND role = 'assistant' ORDER BY id", q));
  }
  // Needs each assistant timestamp to be in kDateTimeFmt, since the parsed value is dereferenced
  // directly.
  std::vector<TimePoint> chat_times() const {
    std::vector<TimePoint> out;
    for (const auto& t : chat("timestamp")) out.push_back(*parse_utc(t, kDateTimeFmt));
    return out;
  }

  // One hour after kEnd, so the usual window is already over when the delivery runs.
  const TimePoint now_ = local("2026-03-02 11:00:00");
};

TEST_F(Backfill, NothingWaitingOnlyExpires) {
  add_batch("a", kStart, kEnd, R"(["旧事"])", "datetime('now', '-49 hours')");
  // The outcome holds the delivered count, then the dropped count; an expired batch counts as
  // dropped.
  EXPECT_EQ(deliver("{}", now_, 1), (BackfillOutcome{0, 1}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM offline_events WHERE delivered = 0"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history"), 0);
  // Expiring alone must not set these marks, or the first real delivery would no longer be treated
  // as the first.
  EXPECT_FALSE(meta_of("a:life_first_batch_done"));
  EXPECT_FALSE(meta_of("a:last_read_message_id"));
}

TEST_F(Backfill, FirstDeliveryPutsEveryEventIntoTheChat) {
  // This row does two jobs: it is the lower bound for placement, as it lies inside the window, and
  // its id becomes the read mark.
  const int64_t before = add_row("a", "user", "晚安", "2026-03-01 13:30:00");  // 21:30 local
  // Newer than the row of "a" and at the very end of the window, 10:00 local. If rows of other OCs
  // counted as newest, no room would be left for the four events.
  add_row("b", "assistant", "别的 OC", "2026-03-02 02:00:00");
  add_batch("a", kStart, kEnd, R"(["早上迟到了","午饭吃了面","和同事聊天","下雨了"])", "datetime('now', '-47 hours')");

  EXPECT_EQ(deliver(kNight, now_, 1234), (BackfillOutcome{4, 0}));
  EXPECT_EQ(chat(), (std::vector<std::string>{"早上迟到了", "午饭吃了面", "和同事聊天", "下雨了"}));
  EXPECT_EQ(chat("msg_type || used_fallback"), std::vector<std::string>(4, "text0"));
  const auto times = chat_times();
  const TimePoint newest = *parse_utc("2026-03-01 13:30:00", kDateTimeFmt);
  // Rebuilds the permitted stretches from the same schedule: from one second after the newest row
  // up to the end of the batch, less the sleeping hours.
  const auto awake = awake_windows(kNight, newest + seconds(1), local(kEnd));
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_TRUE(std::any_of(awake.begin(), awake.end(), [&](const TimeWindow& w) {
      return w.start <= times[i] && times[i] <= w.end;
    })) << format_local(times[i], kDateTimeFmt);
    EXPECT_GT(times[i], newest);
    if (i > 0) {
      EXPECT_GE(times[i] - times[i - 1], seconds(60));
    }
  }
  EXPECT_EQ(meta_of("a:life_first_batch_done"), "1");
  // The mark names the user's message and not a delivered row, so all four new rows have ids
  // beyond it.
  EXPECT_EQ(meta_of("a:last_read_message_id"), std::to_string(before)) << "the OC's newest id before the run";
  EXPECT_EQ(count("SELECT COUNT(*) FROM offline_events WHERE delivered = 0"), 0);
  // A stored read mark stays.
  put_meta("a:last_read_message_id", "7");
  add_batch("a", kStart, kEnd, R"(["再一件"])");
  // The outcome is ignored: after the first delivery this event may be routed away from the chat,
  // and only the read mark matters here.
  deliver("{}", now_ + std::chrono::hours(1), 5);
  EXPECT_EQ(meta_of("a:last_read_message_id"), "7");
}

// Once the first-batch mark exists, each event goes to the chat, the event graph or the delayed
// list. Twelve events are enough for seed 99 to use all three.
TEST_F(Backfill, LaterDeliveriesSplitTheSameWayForOneSeed) {
  std::string events = "[";
  for (int i = 0; i < 12; ++i) events += fmt::format(R"({}"事件{}")", i ? "," : "", i);
  events += "]";
  auto run_once = [&](uint64_t seed) {
    // Clearing sqlite_sequence restarts the AUTOINCREMENT ids, so each run begins from the same
    // database and only the seed can make a difference.
    sql("DELETE FROM offline_events; DELETE FROM chat_history; DELETE FROM event_graph; DELETE FROM app_meta;"
        "DELETE FROM sqlite_sequence");
    put_meta("a:life_first_batch_done", "");  // any stored value counts as done
    // Due at 08:00 local, three hours before now_, yet a delivery must neither fire nor remove it;
    // it only appends behind it.
    put_meta("a:delayed_events", R"([{"text":"早先的","due_utc":"2026-03-02 00:00:00"}])");
    add_batch("a", "2026-03-01 08:00:00", "2026-03-02 08:00:00", events);
    const BackfillOutcome out = deliver("{}", now_, seed);
    // Gathers all three destinations into one list, so a single comparison covers the routing, the
    // chat instants and the due times.
    std::vector<std::string> state = chat("content || '@' || timestamp");
    for (auto& row : column("SELECT event_text || '|' || status || '|' || visibility || '|' || "
                            "COALESCE(parent_event_id, npc_involved, event_type, 'null') FROM event_graph ORDER BY id"))
      state.push_back("graph " + row);
    state.push_back(meta_of("a:delayed_events").value_or("<none>"));
    // Only events placed in the chat count as delivered. Those routed to the graph or the delayed
    // list appear in neither number.
    EXPECT_EQ(out.delivered, chat().size());
    EXPECT_EQ(out.dropped, 0u);
    return state;
  };
  const auto first = run_once(99);
  EXPECT_EQ(run_once(99), first) << "routing, instants and due times repeat for one seed";
  EXPECT_NE(run_once(100), first);

  // Runs seed 99 again because the run with seed 100 has replaced its rows.
  run_once(99);
  const auto delayed = parse_delayed_events(meta_of("a:delayed_events").value());
  const size_t in_chat = chat().size();
  const size_t in_graph = static_cast<size_t>(count("SELECT COUNT(*) FROM event_graph"));
  ASSERT_GE(delayed.size(), 2u);
  EXPECT_EQ(delayed[0].text, "早先的") << "appended after what was stored";
  EXPECT_GT(in_chat, 0u);
  EXPECT_GT(in_graph, 0u);
  // The entry stored beforehand is taken off, so the three destinations together must account for
  // all twelve events, with none lost or doubled.
  EXPECT_EQ(in_chat + in_graph + delayed.size() - 1, 12u);
  for (size_t i = 1; i < delayed.size(); ++i) {
    const TimePoint due = *parse_utc(delayed[i].due_utc, kDateTimeFmt);
    // Due times count from the moment of delivery and not from the batch window: 30 minutes to two
    // and a half hours later, here 11:30 to 13:30 local.
    EXPECT_GE(due, now_ + seconds(1800));
    EXPECT_LE(due, now_ + seconds(9000));
  }
  // DISTINCT folds the rows into one only if all agree: open, visible, and with no parent, NPC or
  // type, which COALESCE shows as "-".
  EXPECT_EQ(column("SELECT DISTINCT status || visibility || COALESCE(parent_event_id, npc_involved, event_type, '-') "
                   "FROM event_graph"),
            std::vector<std::string>{"openvisible-"});
  EXPECT_EQ(meta_of("a:life_first_batch_done"), "") << "left as it was";
}

TEST_F(Backfill, TwoBatchesInOrderAfterTheNewestRow) {
  // Ten minutes into the first batch's window, so that batch can only start after it. The row is
  // the OC's own and therefore shows up in chat() as well.
  add_row("a", "assistant", "早", "2026-03-01 12:10:00");  // 20:10 local
  const int64_t b1 = add_batch("a", kStart, kEnd, R"(["一","二"])");
  // Its window opens two hours before the first batch's, yet its events must follow those of the
  // first batch: rows just delivered raise the lower bound for the next batch.
  const int64_t b2 = add_batch("a", "2026-03-01 18:00:00", "2026-03-02 10:30:00", R"(["三","四"])");
  // Third in line with a limit of two, so it has to stay undelivered.
  add_batch("a", kStart, kEnd, R"(["五"])");
  EXPECT_EQ(deliver("{}", now_, 7, 2), (BackfillOutcome{4, 0}));
  EXPECT_EQ(chat(), (std::vector<std::string>{"早", "一", "二", "三", "四"}));
  const auto times = chat_times();
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << i;
  EXPECT_EQ(column("SELECT id FROM offline_events WHERE delivered = 1 ORDER BY id"),
            (std::vector<std::string>{std::to_string(b1), std::to_string(b2)}));
}

TEST_F(Backfill, UnusableBatchesAreClosedAndCounted) {
  LogCapture log;
  const int64_t bad_window = add_batch("a", "2026-03-01 25:00:00", kEnd, R"(["x"])");
  // One element that is not a string makes the whole list unreadable; the valid "x" is not
  // rescued.
  const int64_t bad_events = add_batch("a", kStart, kEnd, R"(["x", 1])");
  add_batch("a", kStart, kEnd, "[]");
  add_batch("a", kStart, kEnd, R"(["睡着时发生的"])");
  add_batch("a", kStart, kEnd, R"(["窗口在最新消息之前"])");
  add_row("a", "user", "在吗", "2026-03-02 02:30:00");  // 10:30 local: after every window
  // The limit takes the first four batches, under a schedule that is all sleep. The fifth is left
  // for the next call, whose empty schedule leaves the newer chat row as the reason to drop it.
  EXPECT_EQ(deliver(R"({"00:00":{"activity":"睡觉"}})", now_, 3, 4), (BackfillOutcome{0, 4}));
  EXPECT_EQ(deliver("{}", now_, 3, 4), (BackfillOutcome{0, 1}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM offline_events WHERE delivered = 0"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history WHERE role = 'assistant'"), 0);
  EXPECT_EQ(meta_of("a:life_first_batch_done"), "1") << "the first run that read a batch";
  const auto lines = log.lines();
  // Only the bad window and the bad list are logged. An empty list or a window without room is
  // closed and counted silently.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].is_error);
  EXPECT_EQ(lines[0].text, "[backfill_deliver] " + fmt::format(fmt::runtime(text::kBadWindowLine), bad_window,
                                                               "2026-03-01 25:00:00", kEnd));
  EXPECT_EQ(lines[1].text, "[backfill_deliver] " + fmt::format(fmt::runtime(text::kBadEventsLine), bad_events));
}

TEST_F(Backfill, UnreadableDelayedListReadsAsEmpty) {
  // Without this mark everything would go to the chat and the delayed list would not be touched.
  put_meta("a:life_first_batch_done", "1");
  put_meta("a:delayed_events", "not a list");
  std::string events = "[";
  for (int i = 0; i < 12; ++i) events += fmt::format(R"({}"事件{}")", i ? "," : "", i);
  add_batch("a", "2026-03-01 08:00:00", "2026-03-02 08:00:00", events + "]");
  // Same seed, window and events as in the splitting test, where some events are delayed. The
  // unreadable list is replaced by the new entries instead of failing the delivery.
  deliver("{}", now_, 99);
  const auto delayed = parse_delayed_events(meta_of("a:delayed_events").value());
  EXPECT_FALSE(delayed.empty());
  for (const auto& e : delayed) EXPECT_TRUE(e.text.starts_with("事件")) << e.text;
}

TEST_F(Backfill, AFailureChangesNothing) {
  add_batch("a", kStart, kEnd, R"(["一"])");
  add_batch("a", kStart, kEnd, R"(["二"])", "datetime('now', '-49 hours')");
  // Makes each chat insert fail in the middle of the run, after there has been a chance to expire
  // the second batch.
  sql("CREATE TRIGGER no_chat BEFORE INSERT ON chat_history BEGIN SELECT RAISE(ABORT, 'chat is closed'); END");
  auto r = backfill_deliver(db(), "a", "{}", now_, 1, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "chat is closed");
  // A busy flag would mark the error as worth another attempt; an abort from a trigger is not such
  // a case.
  EXPECT_FALSE(r.error().busy);
  // Both are open again, the 49-hour batch included: expiry belongs to the same unit of work as
  // the delivery and is undone with it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM offline_events WHERE delivered = 0"), 2);
  EXPECT_FALSE(meta_of("a:life_first_batch_done"));
  EXPECT_FALSE(meta_of("a:last_read_message_id"));
}

TEST_F(Backfill, ABusyDatabaseIsTriedOnceMore) {
  add_batch("a", kStart, kEnd, R"(["一"])");
  auto holder = open_db(db());
  ASSERT_TRUE(holder);
  // BEGIN IMMEDIATE takes the write lock at once, without writing anything, and keeps it until the
  // COMMIT below.
  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));

  LogCapture log;
  // Needs its own thread, as the call blocks on the lock that this thread has yet to release.
  auto run = std::async(std::launch::async, [&] { return backfill_deliver_retry(db(), "a", "{}", now_, 1, 1); });
  // Let the other writer go once the first attempt has given up.
  const std::string busy_line =
      "[backfill_deliver] " + fmt::format(fmt::runtime(text::kBusyRetryLine), "database is locked");
  // Waits up to 20 seconds for the log line instead of sleeping a fixed time, so the lock is known
  // to have defeated the first attempt before it is freed.
  for (int i = 0; i < 1000 && !log.contains(busy_line); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // An EXPECT, so that the commit still runs and frees the lock if the line never came.
  EXPECT_TRUE(log.contains(busy_line));
  ASSERT_TRUE(holder->exec("COMMIT"));
  auto r = run.get();
  ASSERT_TRUE(r) << r.error().message;
  // One event delivered, not two: the failed attempt left nothing behind for the second to repeat.
  EXPECT_EQ(*r, (BackfillOutcome{1, 0}));
  EXPECT_EQ(chat(), std::vector<std::string>{"一"});
}

}  // namespace
}  // namespace mirelo::test
