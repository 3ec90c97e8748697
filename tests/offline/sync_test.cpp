// The offline steps of sync_conversation through the dispatcher: when batches
// are delivered, with which seed and batch limit, and what the sync answers.
#include <gtest/gtest.h>

#include "db/backfill.h"
#include "offline_life.h"
#include "support/temp_dir.h"

namespace mirelo::test {
namespace {

using namespace std::chrono_literals;

// Drives sync_conversation against batches inserted straight into the database, then judges it by
// its answer, the chat rows and the batches still waiting. The pinned clock fixes both the time
// and the seed derived from it, so the choices a delivery makes can be repeated exactly. Batches
// must be in place, and the clock set, before the sync is called. Window times are written in
// local time while chat timestamps are UTC, so the checks shift by eight hours.
class OfflineSync : public OfflineLife {
 protected:
  // The events text is placed between SQL quotes and must contain no single quote. The generated
  // argument goes in unquoted, as an expression, which lets a test age a batch with datetime().
  int64_t add_batch(std::string_view events, std::string_view generated = "CURRENT_TIMESTAMP") const {
    sql(
        fmt::format("INSERT INTO offline_events (user_id, generated_at, offline_start, offline_end, events) VALUES "
                    "('{}', {}, '2026-12-10 08:00:00', '2026-12-10 11:00:00', '{}')",
                    oc_, generated, events));
    return count("SELECT MAX(id) FROM offline_events");
  }
  // An expired batch is marked delivered as well, so zero here does not prove that everything
  // reached the chat.
  int64_t waiting() const { return count("SELECT COUNT(*) FROM offline_events WHERE delivered = 0"); }
  // Text and time are joined so that one column carries both. Callers split at the first "@", so
  // event texts must not contain one.
  std::vector<std::string> delivered_rows() const {
    return column(fmt::format(
        "SELECT content || '@' || timestamp FROM chat_history WHERE user_id = '{}' AND role = 'assistant' ORDER BY id",
        oc_));
  }
};

TEST_F(OfflineSync, AFirstDeliveryLandsInTheChatAsUnread) {
  add_batch(R"(["早上去跑步了"])");
  EXPECT_EQ(write_json(sync()), R"({"delivered":1,"queue_pending":false,"scheduled_at":null,"unread":1})");
  auto rows = delivered_rows();
  ASSERT_EQ(rows.size(), 1u);
  const TimePoint at = utc(rows[0].substr(rows[0].find('@') + 1).c_str());
  EXPECT_GE(at, utc("2026-12-10 00:00:00")) << rows[0];  // 08:00 local
  EXPECT_LE(at, utc("2026-12-10 03:00:00")) << rows[0];  // 11:00 local
  EXPECT_EQ(oc_meta("life_first_batch_done"), "1");
  // The read marker stays below the new row's id, which is why the answer above counts one unread
  // message.
  EXPECT_EQ(oc_meta("last_read_message_id"), "0");
  EXPECT_EQ(waiting(), 0);
}

TEST_F(OfflineSync, NoDeliveryWhileTheUserIsTalkingOrTheGateIsClosed) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    bool delivers;
  } cases[] = {
      {"the newest row is the user's",
       [this] {
         sql(
             fmt::format("INSERT INTO chat_history (user_id, role, content, timestamp) VALUES ('{}', 'user', '在吗', "
                         "'2026-12-10 03:30:00')",
                         oc_));
       },
       false},
      {"a reply batch is open",
       [this] {
         sql(
             fmt::format("INSERT INTO message_queue (user_id, scheduled_at, status) VALUES ('{}', "
                         "'2026-12-10 05:00:00', 'pending')",
                         oc_));
       },
       false},
      {"ten minutes after the last exchange", [this] { put_oc("last_real_interaction_at", "2026-12-10 03:50:00"); },
       false},
      {"proactive messages switched off", [this] { put_oc("proactive_enabled", "0"); }, false},
      {"six hours after the last exchange", [this] { put_oc("last_real_interaction_at", "2026-12-09 22:00:00"); },
       true},
      {"an unreadable last exchange holds nothing back", [this] { put_oc("last_real_interaction_at", "昨天"); }, true},
      {"the newest row is the OC's",
       [this] {
         sql(
             fmt::format("INSERT INTO chat_history (user_id, role, content, timestamp) VALUES ('{}', 'assistant', "
                         "'嗯', '2026-12-09 20:00:00')",
                         oc_));
       },
       true},
  };
  for (const Case& c : cases) {
    // The cases share one database, so each starts by removing what the previous one left. That
    // includes the first-batch mark, which a delivering case sets.
    sql(
        fmt::format("DELETE FROM offline_events; DELETE FROM chat_history; DELETE FROM message_queue; "
                    "DELETE FROM app_meta WHERE key IN ('{0}:last_real_interaction_at', '{0}:proactive_enabled', "
                    "'{0}:life_first_batch_done')",
                    oc_));
    c.setup();
    add_batch(R"(["早上去跑步了"])");
    // At 49 hours this batch is too old to deliver. It must be closed in every case, yet never
    // counted in the answer's delivered number.
    const int64_t expired = add_batch(R"(["很久以前"])", "datetime('now', '-49 hours')");
    Json r = sync();
    // The sync helper turns a failure into an object with an error key, so a missing "delivered"
    // means the command itself failed.
    ASSERT_TRUE(r.contains("delivered")) << c.name << " " << write_json(r);
    EXPECT_EQ(r["delivered"], c.delivers ? 1 : 0) << c.name;
    // A closed gate leaves the fresh batch waiting for a later sync, so one remains; the expired
    // one is no longer among them.
    EXPECT_EQ(waiting(), c.delivers ? 0 : 1) << c.name;
    EXPECT_EQ(count(fmt::format("SELECT delivered FROM offline_events WHERE id = {}", expired)), 1)
        << c.name << ": expired whatever the gate";
  }
}

TEST_F(OfflineSync, TheSeedOfTheSecondSetsTheBatchLimit) {
  struct Case {
    int64_t plus;  // seconds after 04:00:00; the seed is the Unix seconds × 53
    int64_t batches;
  } cases[] = {{0, 1}, {3, 2}, {6, 2}, {7, 1}};
  // Three batches are always on offer, more than either limit of 1 or 2, so the count delivered
  // shows the limit and not a lack of supply.
  for (const Case& c : cases) {
    // Every time a first delivery, so that every placed event reaches the chat.
    sql(
        fmt::format("DELETE FROM offline_events; DELETE FROM chat_history; DELETE FROM app_meta WHERE key = "
                    "'{}:life_first_batch_done'",
                    oc_));
    clock_.set(utc("2026-12-10 04:00:00") + std::chrono::seconds(c.plus));
    for (int i = 0; i < 3; ++i) add_batch(fmt::format(R"(["第{}件"])", i));
    Json r = sync();
    EXPECT_EQ(r["delivered"], c.batches) << c.plus;
    EXPECT_EQ(waiting(), 3 - c.batches) << c.plus;
  }
}

TEST_F(OfflineSync, LaterDeliveriesFollowTheSeedOfTheCall) {
  // With the first delivery marked as done, events may end up in the chat, in event_graph or in
  // delayed_events, and all three are compared below.
  put_oc("life_first_batch_done", "1");
  // The nap from 09:30 to 10:00 lies inside the batch's window of 08:00 to 11:00, so a message
  // time could fall into it if the schedule were ignored.
  sql(fmt::format("UPDATE oc_personas SET daily_schedule = '{}' WHERE user_id = '{}'",
                  R"({"07:00":{"activity":"上班","location":"公司"},"09:30":{"activity":"午睡","location":"家"},)"
                  R"("10:00":{"activity":"看书","location":"家"}})",
                  oc_));
  std::string events = "[";
  for (int i = 0; i < 10; ++i) events += fmt::format(R"({}"事件{}")", i ? "," : "", i);
  add_batch(events + "]");
  clock_.set(utc("2026-12-10 04:00:07"));
  // What the delivery does with the call's seed, on a copy made before the sync.
  TempDir copy_dir;
  const auto copy = copy_dir.path() / "copy.db";
  // The copy has to be taken after all the setup and before the sync, so that both deliveries
  // start from the same rows. VACUUM INTO needs a target that does not exist yet, hence the fresh
  // directory.
  sql(fmt::format("VACUUM INTO '{}'", copy.string()));
  // Unix seconds of 04:00:07 UTC times 53, which is 95234385971 and needs 64 bits. Second 7 is one
  // that allows a single batch, hence the limit of 1 passed below.
  const uint64_t seed = 1796875207ULL * 53;
  auto expected = backfill_deliver(copy, oc_,
                                   *query_text(copy, fmt::format("SELECT daily_schedule FROM oc_personas "
                                                                 "WHERE user_id = '{}'",
                                                                 oc_)),
                                   now(), seed, 1);
  ASSERT_TRUE(expected) << expected.error().message;

  Json r = sync();
  EXPECT_EQ(r["delivered"], expected->delivered);
  const std::string rows_sql =
      fmt::format("SELECT content || '@' || timestamp FROM chat_history WHERE user_id = '{}' ORDER BY id", oc_);
  EXPECT_EQ(column(rows_sql), query_column(copy, rows_sql));
  const std::string graph_sql = "SELECT event_text FROM event_graph ORDER BY id";
  EXPECT_EQ(column(graph_sql), query_column(copy, graph_sql));
  EXPECT_EQ(oc_meta("delayed_events"), meta(copy, oc_meta_key(oc_, "delayed_events")));
  // No message falls into the nap (09:30 to 10:00 local).
  for (const auto& row : column(rows_sql)) {
    // 09:30 to 10:00 local is 01:30 to 02:00 UTC. The end is exclusive, so a message at exactly
    // 10:00 is allowed.
    const TimePoint at = utc(row.substr(row.find('@') + 1).c_str());
    EXPECT_FALSE(at >= utc("2026-12-10 01:30:00") && at < utc("2026-12-10 02:00:00")) << row;
  }
}

TEST_F(OfflineSync, ALongAbsenceIsGeneratedThenDelivered) {
  put_oc("last_close_time", "2026-12-10 09:00:00");
  // The answer must be queued before the sync, because an empty script replies with status 500.
  life_answers({says(R"({"events":[{"event_text":"在咖啡店看书"},{"event_text":"下午下雨了"}]})")});
  Json r = sync();
  // Counts batches, not events: the two generated events form one batch, and just the first of
  // them becomes a chat row.
  EXPECT_EQ(r["delivered"], 1);
  EXPECT_EQ(column(fmt::format("SELECT content FROM chat_history WHERE user_id = '{}'", oc_)),
            std::vector<std::string>{"在咖啡店看书"});
  // Moved from 09:00 to the pinned present, stored as local text.
  EXPECT_EQ(oc_meta("last_close_time"), "2026-12-10 12:00:00");
}

TEST_F(OfflineSync, AFailedDeliveryIsTheSyncsError) {
  add_batch(R"(["一"])");
  sql("CREATE TRIGGER no_chat BEFORE INSERT ON chat_history BEGIN SELECT RAISE(ABORT, 'chat is closed'); END");
  // The database's own message comes through unchanged as the command's error.
  EXPECT_EQ(error_text("sync_conversation"), "chat is closed");
  // The batch is not marked delivered when its chat row could not be written, so it stays
  // available to a later sync.
  EXPECT_EQ(waiting(), 1);
}

}  // namespace
}  // namespace mirelo::test
