/*
 * Checks the queue commands' helpers: the read marker, the JSON of the records, and the delay tier
 * and batch status, which follow the active OC.
 */
#include <gtest/gtest.h>

#include "base/json_write.h"
#include "chat_fixture.h"
#include "commands/queue.h"

namespace mirelo::test {
namespace {

class QueueCommands : public ChatDb {};

// One leading sign is accepted, but spaces, trailing characters and overflow give 0:
// 9223372036854775808, one above the maximum, is not clamped.
TEST_F(QueueCommands, ReadMarkerIsASigned64BitDecimalOrZero) {
  struct Case {
    const char* stored;  // nullptr: unset
    int64_t id;
  } cases[] = {
      {nullptr, 0}, {"", 0}, {"42", 42}, {"+42", 42}, {"-3", -3}, {" 42", 0}, {"42 ", 0}, {"4x", 0},
      {"+-1", 0},   {"9223372036854775807", INT64_MAX}, {"9223372036854775808", 0},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM app_meta WHERE key = 'a:last_read_message_id'");
    if (c.stored) put_meta("a:last_read_message_id", c.stored);
    EXPECT_EQ(read_last_read_id(db(), "a"), c.id) << (c.stored ? c.stored : "<unset>");
  }
  // A database that cannot be opened also reads as 0, just like an unset marker.
  EXPECT_EQ(read_last_read_id(data_dir() / "missing" / "no.db", "a"), 0);
}

TEST(QueueRecords, MembersInTheirOrder) {
  EXPECT_EQ(write_json(to_json(QueueSettledPayload{"default"})), R"({"user_id":"default"})");
  EXPECT_EQ(write_json(to_json(QueueSyncResult{3, true, "2026-01-01 00:00:00", -1})),
            R"({"delivered":3,"queue_pending":true,"scheduled_at":"2026-01-01 00:00:00","unread":-1})");
  // Without a batch, scheduled_at is written as null and not left out.
  EXPECT_EQ(write_json(to_json(QueueStatus{})), R"({"pending":false,"scheduled_at":null})");
}

TEST_F(QueueCommands, TierAndStatusOfTheActiveOc) {
  set_active("a");
  EXPECT_EQ(*get_reply_delay_tier(db()), "real");
  put_meta("b:reply_delay_tier", "instant");
  EXPECT_EQ(*get_reply_delay_tier(db()), "real");
  // Only an unset tier becomes "real"; a stored empty text is returned as it is.
  put_meta("a:reply_delay_tier", "");
  EXPECT_EQ(*get_reply_delay_tier(db()), "");
  add_batch("b", "pending", "'2026-01-01 00:00:00'");
  EXPECT_FALSE(get_queue_status(db())->pending);
  add_batch("a", "settled");
  add_batch("a", "pending", "'2026-02-02 00:00:00'");
  auto s = get_queue_status(db());
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->pending);
  EXPECT_EQ(s->scheduled_at, "2026-02-02 00:00:00");
  // Forces a query error, whose SQLite text must reach the caller unchanged.
  sql("DROP TABLE message_queue");
  EXPECT_EQ(get_queue_status(db()).error(), "no such table: message_queue");
}

}  // namespace
}  // namespace mirelo::test
