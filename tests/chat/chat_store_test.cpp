/*
 * Runs the chat history functions against a migrated SQLite database: loading and folding rows,
 * counting unread replies, inserting, deleting, clearing and failing stale pictures. The tests
 * mostly seed rows with the fixture's helpers, call the function under test, and read the tables
 * back with plain SQL. Rows of a second OC often sit beside those of "a", to show whether a call
 * keeps to its own OC. Folding is also checked on rows built in memory, without a database.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat_fixture.h"
#include "db/chat.h"
#include "db/connection.h"
#include "imagegen/status_writers.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

#include "db/chat_texts.inc"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// GoogleTest constructs a new fixture for each test, so every test starts from its own copy of the
// template and may query whole tables without filtering out earlier rows.
class ChatStore : public ChatDb {};

std::vector<int64_t> ids_of(const std::vector<ChatRow>& rows) {
  std::vector<int64_t> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

// The limit picks the newest rows by timestamp, then id, and the result is turned round to run
// oldest first. With 25 rows and a limit of 20, m0 to m4 drop out and m5 leads.
TEST_F(ChatStore, RecentRowsAreTheNewestOldestFirstWithTiesInIdOrder) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 25; ++i) {
    // Rows 10 and 11 share their second; row 24 is written first but dated last.
    int second = i == 11 ? 10 : i;
    ids.push_back(add_row("a", i % 2 ? "assistant" : "user", fmt::format("m{}", i),
                          fmt::format("'2026-01-01 00:00:{:02}'", i == 24 ? 59 : second)));
  }
  // Dated later than all rows of "a", so it would come back as the newest if the OC filter were
  // lost.
  add_row("b", "user", "other OC", "'2026-01-01 00:01:00'");
  auto rows = load_recent_chat(db(), "a", 20);
  ASSERT_TRUE(rows) << rows.error();
  // Skips the 5 rows beyond the limit (25 - 20). Insertion order is also the expected order,
  // because the two rows sharing a second must come back with the lower id first.
  std::vector<int64_t> want(ids.begin() + 5, ids.end());
  EXPECT_EQ(ids_of(*rows), want);
  EXPECT_EQ(rows->front().content, "m5");
  EXPECT_EQ(rows->back().timestamp, "2026-01-01 00:00:59");
  EXPECT_TRUE(load_recent_chat(db(), "nobody", 20)->empty());
}

TEST_F(ChatStore, RowsComeBackWithEveryColumn) {
  // Written as raw SQL because add_row sets neither image_path nor authored_by_user. Both flags
  // are 1, so a reader that left them at false would be noticed.
  sql("INSERT INTO chat_history (user_id, role, content, timestamp, msg_type, image_path, image_status, "
      "used_fallback, authored_by_user) VALUES ('a', 'assistant', '[图片]', '2026-01-01 00:00:00', 'image', "
      "'chat_images/ai-1.png', 'done', 1, 1)");
  auto rows = load_recent_chat(db(), "a", 1);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  const ChatRow& r = rows->front();
  EXPECT_EQ(r.role, "assistant");
  EXPECT_EQ(r.msg_type, "image");
  EXPECT_EQ(r.image_path, "chat_images/ai-1.png");
  EXPECT_EQ(r.image_status, "done");
  EXPECT_TRUE(r.used_fallback);
  EXPECT_TRUE(r.authored_by_user);
  EXPECT_EQ(r.timestamp, "2026-01-01 00:00:00");
}

// The picture status follows the exact type: "image" gives "pending", anything else, "Image"
// included, gives "none". The id is not set, so the folding cases cannot depend on it.
ChatRow row(const char* role, const char* content, const char* ts, const char* type = "text", bool fallback = false) {
  ChatRow r;
  r.role = role;
  r.content = content;
  r.timestamp = ts;
  r.msg_type = type;
  r.image_status = std::string(type) == "image" ? "pending" : "none";
  r.used_fallback = fallback;
  return r;
}

// Neighbouring rows of one role are joined with "|||", and the turn takes the timestamp of the
// last row joined. Fallback rows are dropped first, so the rows on both sides of one meet: a (t2),
// quip (t3, fallback), b (t4) become "a|||b" at t4. A list of nothing but fallback rows gives no
// turns.
TEST(ChatFolding, MergesRolesSkipsLocalRepliesAndNamesPictures) {
  struct Case {
    const char* name;
    std::vector<ChatRow> rows;
    std::vector<TimedChatTurn> turns;
  };
  // Stands in the turn in place of a picture row's own content; only the exact type "image" is
  // replaced, so "Image" keeps its text.
  const std::string photo(kPhotoPlaceholder);
  const Case cases[] = {
      {"local reply between two replies",
       {row("user", "hi", "t1"), row("assistant", "a", "t2"), row("assistant", "quip", "t3", "text", true),
        row("assistant", "b", "t4")},
       {{"user", "hi", "t1"}, {"assistant", "a|||b", "t4"}}},
      {"pending picture",
       {row("assistant", "[图片]", "t1", "image"), row("user", "nice", "t2")},
       {{"assistant", photo, "t1"}, {"user", "nice", "t2"}}},
      {"picture type is exact", {row("assistant", "[图片]", "t1", "Image")}, {{"assistant", "[图片]", "t1"}}},
      {"user rows merge", {row("user", "a", "t1"), row("user", "b", "t2")}, {{"user", "a|||b", "t2"}}},
      {"only local replies", {row("assistant", "q", "t1", "text", true)}, {}},
      {"local reply between two user rows",
       {row("user", "a", "t1"), row("assistant", "q", "t2", "text", true), row("user", "b", "t3")},
       {{"user", "a|||b", "t3"}}},
  };
  for (const auto& c : cases) {
    auto turns = fold_chat_turns(c.rows);
    // Must be an ASSERT: the loop below indexes both lists by the same i.
    ASSERT_EQ(turns.size(), c.turns.size()) << c.name;
    for (size_t i = 0; i < turns.size(); ++i) {
      EXPECT_EQ(turns[i].role, c.turns[i].role) << c.name;
      EXPECT_EQ(turns[i].content, c.turns[i].content) << c.name;
      EXPECT_EQ(turns[i].timestamp, c.turns[i].timestamp) << c.name;
    }
  }
}

// The limit counts stored rows, fallback ones included. With 3, rows 2, 3 and 4 are read, 3 is
// dropped and one turn "2|||4" is left. Were the fallback row skipped before counting, row 1 would
// come in and make a second turn.
TEST_F(ChatStore, TurnReadersCountRowsBeforeFolding) {
  add_row("a", "user", "1", "'2026-01-01 00:00:01'");
  add_row("a", "assistant", "2", "'2026-01-01 00:00:02'");
  add_row("a", "assistant", "3", "'2026-01-01 00:00:03'", "text", "none", 1);
  add_row("a", "assistant", "4", "'2026-01-01 00:00:04'");
  auto turns = load_chat_turns(db(), "a", 3);
  ASSERT_TRUE(turns) << turns.error();
  ASSERT_EQ(turns->size(), 1u);
  EXPECT_EQ(turns->front().content, "2|||4");
  EXPECT_EQ(turns->front().timestamp, "2026-01-01 00:00:04");
  // One row more reaches the user's line, so the context has two turns, oldest first.
  auto context = load_chat_context(db(), "a", 4);
  ASSERT_TRUE(context) << context.error();
  ASSERT_EQ(context->size(), 2u);
  EXPECT_EQ((*context)[0].content, "1");
  EXPECT_EQ((*context)[1].content, "2|||4");
}

TEST_F(ChatStore, CountersAndTheUnreadBadge) {
  EXPECT_EQ(*max_chat_id(db(), "a"), 0);
  add_row("b", "assistant", "other");
  int64_t u = add_row("a", "user", "u");
  int64_t a1 = add_row("a", "assistant", "a1");
  // A line the user wrote for the OC still has the assistant role, so both the counter and the
  // unread badge include it.
  sql("INSERT INTO chat_history (user_id, role, content, authored_by_user) VALUES ('a', 'assistant', 'mine', 1)");
  EXPECT_EQ(*max_chat_id(db(), "a"), a1 + 1);
  EXPECT_EQ(*count_assistant_after(db(), "a", 0), 2);
  // The bound is exclusive: the row a1 itself is not counted, only the one after it.
  EXPECT_EQ(*count_assistant_after(db(), "a", a1), 1);
  // The star opens the result, which has to be a success; the value inside is what must be empty
  // for an OC without replies.
  EXPECT_FALSE(*last_assistant_time(db(), "nobody"));

  auto conn = open_db(db());
  ASSERT_TRUE(conn);
  // A marker that is set but not a signed 64-bit number counts from 0, so both assistant rows are
  // unread. The twenty nines overflow and also give 2; clamping them to the largest id would give
  // 0. Negative markers are valid numbers below every row, with the same count of 2.
  struct Case {
    std::optional<std::string> marker;
    int64_t unread;
  } cases[] = {
      {std::nullopt, 0},  // never marked: no badge, whatever was written
      {"0", 2},           {"abc", 2},
      {std::to_string(a1), 1},
      {"+" + std::to_string(a1), 1},
      {" " + std::to_string(a1), 2},  // not a number: counts from 0
      {std::to_string(u - 100), 2},   {"-5", 2},
      {"99999999999999999999", 2},
  };
  for (const auto& c : cases) {
    // Removes the previous case's marker; without this an unset case would see whatever was stored
    // before it.
    sql("DELETE FROM app_meta WHERE key = 'a:last_read_message_id'");
    if (c.marker) put_meta("a:last_read_message_id", *c.marker);
    auto n = count_unread(*conn, "a");
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, c.unread) << c.marker.value_or("<unset>");
  }
}

// Item i is dated base + i seconds, which keeps the replies in order when they are sorted by
// timestamp. Only the exact type "image" starts as "pending"; "Image" is stored as given with
// status "none".
TEST_F(ChatStore, AssistantRowsAtABaseTimeAreOneSecondApart) {
  auto conn = open_db(db());
  ASSERT_TRUE(conn);
  const std::vector<ReplyItem> items = {{"text", "one", false}, {"image", "[图片]", false}, {"Image", "three", true}};
  auto base = parse_utc("2026-03-01 12:00:00", kDateTimeFmt);
  auto ids = insert_assistant_rows_at(*conn, "a", items, *base);
  ASSERT_TRUE(ids) << ids.error();
  ASSERT_EQ(ids->size(), 3u);
  EXPECT_EQ(query_column(db(), "SELECT timestamp || ' ' || msg_type || ' ' || image_status || ' ' || used_fallback "
                               "FROM chat_history ORDER BY id"),
            (std::vector<std::string>{"2026-03-01 12:00:00 text none 0", "2026-03-01 12:00:01 image pending 0",
                                      "2026-03-01 12:00:02 Image none 1"}));
  // The ids come back in item order, so the last one is the highest in the table.
  EXPECT_EQ((*ids)[2], count("SELECT MAX(id) FROM chat_history"));
  auto none = insert_assistant_rows_at(*conn, "a", {}, *base);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The first message from the user also writes the OC's onboarding stage and meeting time to
// app_meta, beside the chat row.
TEST_F(ChatStore, UserMessageRegistersTheFirstContact) {
  ASSERT_TRUE(insert_user_message(db(), "a", "你好"));
  EXPECT_EQ(meta_of("a:onboarding_stage"), "0");
  // The time comes from the clock, so only its length is checked: "YYYY-MM-DD HH:MM:SS" has 19
  // characters.
  EXPECT_EQ(meta_of("a:first_met_at")->size(), 19u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history WHERE user_id='a' AND role='user' AND msg_type='text' "
                  "AND image_status='none' AND used_fallback=0 AND authored_by_user=0"),
            1);
}

// The read marker moves to the new row's id, so neither this line nor the earlier one counts as
// unread.
TEST_F(ChatStore, OcAuthoredLineIsReadAtOnce) {
  add_row("a", "assistant", "earlier");
  auto id = insert_oc_authored_message(db(), "a", "line");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(meta_of("a:last_read_message_id"), std::to_string(*id));
  EXPECT_EQ(count(fmt::format("SELECT authored_by_user FROM chat_history WHERE id = {}", *id)), 1);
}

// An empty entry ends the settings list: k1 is stored, k3 after the gap is not, and the call still
// succeeds.
TEST_F(ChatStore, MessageWithSettingsLandsTogetherOrNotAtAll) {
  const std::vector<std::optional<MetaPair>> settings = {MetaPair{"k1", "v1"}, std::nullopt, MetaPair{"k3", "v3"}};
  ASSERT_TRUE(insert_assistant_with_meta(db(), "a", "quip", settings));
  EXPECT_EQ(meta_of("k1"), "v1");
  EXPECT_EQ(meta_of("k3"), std::nullopt);

  // Makes one chosen app_meta insert fail inside SQLite; the text given to RAISE is what comes
  // back as the error.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON app_meta WHEN NEW.key = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // k2 goes before the failing key, so its absence afterwards shows a rollback and not merely an
  // early stop.
  const std::vector<std::optional<MetaPair>> failing = {MetaPair{"k2", "v2"}, MetaPair{"bad", "x"}};
  auto r = insert_assistant_with_meta(db(), "a", "lost", failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history WHERE content = 'lost'"), 0);
  EXPECT_EQ(meta_of("k2"), std::nullopt);
}

// A row is changed only when both id and OC match. A call that matches nothing still succeeds, so
// success does not tell the caller that a picture was recorded.
TEST_F(ChatStore, PictureOutcomeTouchesOnlyTheOcsRow) {
  int64_t id = add_row("a", "assistant", "[图片]", "CURRENT_TIMESTAMP", "image", "pending");
  auto conn = open_db(db()).value();
  ASSERT_TRUE(set_chat_image(conn, "b", id, std::string_view("chat_images/x.png"), "done"));
  EXPECT_EQ(text("SELECT image_status FROM chat_history"), "pending");
  ASSERT_TRUE(set_chat_image(conn, "a", id + 1, std::string_view("chat_images/x.png"), "done"));
  ASSERT_TRUE(set_chat_image(conn, "a", id, std::string_view("chat_images/x.png"), "done"));
  EXPECT_EQ(text("SELECT image_path || ' ' || image_status FROM chat_history"), "chat_images/x.png done");
  // No path stores NULL and so clears the one set before. The query below needs COALESCE because
  // joining NULL with || would make the whole text NULL.
  ASSERT_TRUE(set_chat_image(conn, "a", id, std::nullopt, "failed"));
  EXPECT_EQ(text("SELECT COALESCE(image_path, 'NULL') || ' ' || image_status FROM chat_history"), "NULL failed");
}

TEST_F(ChatStore, DeletingRowsById) {
  // An empty list succeeds without opening the database: the directory of this path does not
  // exist.
  EXPECT_TRUE(delete_chat_rows(data_dir() / "missing" / "no.db", {}));
  int64_t a = add_row("a", "user", "1");
  int64_t b = add_row("b", "user", "2");
  int64_t c = add_row("a", "user", "3");
  // The ids belong to two OCs; deletion goes by id alone and takes both.
  const std::vector<int64_t> gone = {a, b};
  ASSERT_TRUE(delete_chat_rows(db(), gone));
  EXPECT_EQ(query_column(db(), "SELECT id FROM chat_history"), (std::vector<std::string>{std::to_string(c)}));
}

// Of the batches of "a" only the one still "settling" goes; both settled kinds stay.
TEST_F(ChatStore, ClearingKeepsSettledBatchesAndOtherOcs) {
  add_row("a", "user", "1");
  add_row("b", "user", "2");
  add_batch("a", "settled");
  add_batch("a", "fallback_settled");
  add_batch("a", "settling");
  add_batch("b", "pending");
  put_meta("a:last_read_message_id", "7");
  ASSERT_TRUE(clear_chat_history(db(), "a"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history WHERE user_id = 'a'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history WHERE user_id = 'b'"), 1);
  EXPECT_EQ(query_column(db(), "SELECT user_id || ' ' || status FROM message_queue ORDER BY id"),
            (std::vector<std::string>{"a settled", "a fallback_settled", "b pending"}));
  // The marker is reset to "0" and not removed. An unset marker means no badge at all, while "0"
  // lets the next reply count as unread.
  EXPECT_EQ(meta_of("a:last_read_message_id"), "0");
  // New rows continue above the old ids.
  EXPECT_GT(add_row("a", "user", "3"), 2);
}

TEST_F(ChatStore, StalePicturesFailAfterFiveMinutesAndTheSweepSaysSo) {
  // datetime('now') is the real clock: the row dated exactly five minutes back
  // is checked only in an attempt within one second; the others hold always.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // Every attempt starts from an empty table, so rows of a discarded attempt cannot be counted
    // again.
    sql("DELETE FROM chat_history");
    auto before = text("SELECT datetime('now')");
    add_row("a", "assistant", "exact", "datetime('now', '-5 minutes')", "image", "pending");
    add_row("a", "assistant", "older", "datetime('now', '-301 seconds')", "image", "pending");
    add_row("a", "assistant", "done", "datetime('now', '-1 hour')", "image", "done");
    add_row("b", "assistant", "other", "datetime('now', '-1 hour')", "image", "pending");
    LogCapture first;
    sweep_stale_chat_images(db(), "a");
    // Copied before the second sweep runs, so it holds the first sweep's lines only.
    const auto first_lines = first.lines();
    LogCapture second;
    sweep_stale_chat_images(db(), "a");
    const auto second_lines = second.lines();
    // Equal readings before the inserts and after both sweeps mean that every datetime('now') in
    // between gave the same second, so the "exact" row was exactly 300 seconds old when it was
    // swept.
    const bool one_second = text("SELECT datetime('now')") == before;
    const bool last = attempt == 9;
    // Nine attempts may be thrown away for crossing a second; the tenth is always checked, with
    // the looser rules below if it crossed one too.
    if (!one_second && !last) continue;

    auto rows = query_column(db(), "SELECT content || ' ' || image_status FROM chat_history ORDER BY id");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1], "older failed");
    EXPECT_EQ(rows[2], "done done");
    EXPECT_EQ(rows[3], "other pending");
    if (!one_second) {
      // The exact row may have gone stale before either sweep; each failed row
      // was counted by exactly one of them.
      auto line = [](int n) { return "[sweep] " + fmt::format(kChatSweepCountLine, n, "a"); };
      std::vector<std::string> said;
      for (const auto& l : first_lines) said.push_back(l.text);
      for (const auto& l : second_lines) said.push_back(l.text);
      if (rows[0] == "exact pending") {
        EXPECT_THAT(said, ElementsAre(line(1)));
      } else {
        EXPECT_EQ(rows[0], "exact failed");
        // Both rows failed: either one sweep took the two together (a count of 2) or each sweep
        // took one (1 and 1).
        EXPECT_THAT(said, ::testing::AnyOf(ElementsAre(line(2)), ElementsAre(line(1), line(1))));
      }
      return;
    }
    // The limit is strict: 300 seconds is still pending, 301 has failed.
    EXPECT_EQ(rows[0], "exact pending");
    EXPECT_THAT(first_lines, ElementsAre(::testing::Field(&LogCapture::Line::text,
                                                          "[sweep] " + fmt::format(kChatSweepCountLine, 1, "a"))));
    EXPECT_TRUE(second_lines.empty());  // nothing left to fail: no line
    return;
  }
}

// The sweep returns nothing, so a single error line in the log is the caller's only sign of
// failure.
TEST_F(ChatStore, SweepFailureIsLoggedAndNotThrown) {
  LogCapture log;
  sweep_stale_chat_images(data_dir() / "missing" / "no.db", "a");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].is_error);
  EXPECT_THAT(log.lines()[0].text, ::testing::StartsWith("[sweep] " + fmt::format(kChatSweepErrorLine, "a", "")));
}

// The hot reads are index range scans: the unread counts, the "user wrote after
// the cutoff" test, the proactive gate and the recent rows.
TEST_F(ChatStore, HotQueriesUseTheIndexes) {
  auto conn = open_db(db());
  ASSERT_TRUE(conn);
  // Joins the steps of SQLite's plan into one text; column 3 of EXPLAIN QUERY PLAN holds the
  // readable detail. The queries are written out here, so one changed in the code under test has
  // to be changed here as well.
  auto plan = [&](const std::string& sql) {
    auto stmt = conn->prepare("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(stmt) << sql;
    std::string out;
    while (stmt && *stmt->step()) out += stmt->column_text(3) + "\n";
    return out;
  };
  const std::string unread =
      plan("SELECT COUNT(*) FROM chat_history WHERE user_id = 'a' AND role = 'assistant' AND id > 5");
  // The "rowid>?" part matters: it shows the id bound narrowing the index range instead of being
  // tested row by row.
  EXPECT_THAT(unread, HasSubstr("idx_chat_uid_role (user_id=? AND role=? AND rowid>?)"));
  const std::string after_cutoff =
      plan("SELECT COUNT(*)>0 FROM chat_history WHERE user_id='a' AND role='user' AND id>5");
  EXPECT_THAT(after_cutoff, HasSubstr("idx_chat_uid_role (user_id=? AND role=? AND rowid>?)"));
  const std::string gate = plan(
      "SELECT timestamp FROM chat_history WHERE user_id = 'a' AND role = 'assistant' AND id > COALESCE((SELECT "
      "MAX(id) FROM chat_history WHERE user_id = 'a' AND role = 'user'), 0) ORDER BY id DESC LIMIT 3");
  EXPECT_THAT(gate, HasSubstr("idx_chat_uid_role (user_id=? AND role=? AND rowid>?)"));
  // This is the inner MAX(id) lookup, which has no id bound; the closing bracket after "role=?"
  // keeps the outer search from matching here.
  EXPECT_THAT(gate, HasSubstr("idx_chat_uid_role (user_id=? AND role=?)"));
  const std::string recent = plan(
      "SELECT id FROM chat_history WHERE user_id = 'a' ORDER BY timestamp DESC, id DESC LIMIT 20");
  EXPECT_THAT(recent, HasSubstr("idx_chat_uid_time (user_id=?)"));
  for (const auto* p : {&unread, &after_cutoff, &gate, &recent})
    EXPECT_THAT(*p, Not(HasSubstr("SCAN chat_history"))) << *p;
}

}  // namespace
}  // namespace mirelo::test
