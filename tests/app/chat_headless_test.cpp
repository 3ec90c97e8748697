// The chat, queue, conversation and history-document commands through the
// headless program, eight hours east of UTC: answers, member order, refusals
// and what they leave in the database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "backup/export_dir.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/time.h"
#include "base/zip.h"
#include "headless_host.h"
#include "support/files.h"
#include "support/migration_db.h"
#include "support/time_env.h"
#include "support/zip_fixtures.h"

namespace mirelo::test {
namespace {

#include "commands/chat/texts.inc"
#include "commands/history/texts.inc"

namespace fs = std::filesystem;

// Drives the chat, queue, conversation and history commands of a running headless program over
// ipc, and compares their answers with rows the tests write straight into its SQLite database.
// SetUp starts a program for the test and TearDown ends it, so the seeding happens while the
// program is running and a command has to see rows it did not write. Expected values come from the
// seeded ids and timestamps, and exact JSON text is compared where member order matters. The
// export tests go on to the data folder beside the database, opening the archive and checking what
// refused or failed exports leave there.
class ChatHost : public HeadlessHostTest {
 protected:
  void SetUp() override {
    // A POSIX zone gives what must be added to local time to reach UTC, so "CST-8" lies east:
    // 12:00 UTC is 20:00 local. It is set before start().
    env_ = {"TZ=CST-8"};
    ASSERT_NO_FATAL_FAILURE(start());
  }
  void TearDown() override { quit_and_expect_exit_zero(); }

  // The database's own folder; the tests expect chat_images and exports directly under it.
  fs::path data_dir() const { return db().parent_path(); }
  void sql(const std::string& text) const { exec(db(), text); }
  int64_t count(const std::string& q) const { return query_int(db(), q); }

  // The "ok" value of a command that must succeed.
  Json ok(const std::string& command, const std::string& args = "{}", const std::string& label = "main") {
    // The label defaults to "main", so a test names one just when the caller matters to it.
    Reply r = ipc(command, args, label);
    auto body = parse_json(r.body);
    // EXPECT, because gtest's ASSERT macros need a function returning void; the failure is
    // recorded and the test goes on.
    EXPECT_TRUE(body && body->contains("ok")) << command << " " << args << ": " << r.body;
    // A failed command yields null, which equals the nullptr some callers expect; the EXPECT above
    // has already failed the test by then.
    return body && body->contains("ok") ? (*body)["ok"] : Json();
  }
  // The error text of a command that must fail.
  std::string err(const std::string& command, const std::string& args = "{}") {
    Reply r = ipc(command, args);
    auto body = parse_json(r.body);
    EXPECT_TRUE(body && body->contains("err")) << command << " " << args << ": " << r.body;
    return body && body->contains("err") ? (*body)["err"].get<std::string>() : "";
  }

  // Values are pasted into the SQL text, so a single quote in them would break the statement. Both
  // extra strings must begin with a comma and list columns and values in the same order.
  int64_t add_row(const std::string& oc, const std::string& role, const std::string& content, const std::string& ts,
                  const std::string& extra_columns = "", const std::string& extra_values = "") const {
    sql(fmt::format("INSERT INTO chat_history (user_id, role, content, timestamp{}) VALUES ('{}', '{}', '{}', '{}'{})",
                    extra_columns, oc, role, content, ts, extra_values));
    // Takes the highest id over all OCs as the new row's, which holds because the rows are added
    // one at a time with growing ids.
    return count("SELECT MAX(id) FROM chat_history");
  }
  // Stores the path exactly as given and creates no file, so a test can pair any path with any
  // state on disk.
  int64_t add_picture(const std::string& path, const std::string& status, const std::string& ts) const {
    return add_row("default", "assistant", "[图片]", ts, ", msg_type, image_path, image_status",
                   fmt::format(", 'image', '{}', '{}'", path, status));
  }
};

TEST_F(ChatHost, ChatHistoryIsTheNewestTwentyWithUsablePicturePaths) {
  EXPECT_EQ(ok("get_chat_history_cmd"), Json::array());
  std::vector<int64_t> ids;
  // Even numbers are the user's and odd ones the assistant's, and the second in the timestamp
  // equals the number, so m10 is a user line at 00:00:10.
  for (int i = 0; i < 23; ++i)
    ids.push_back(add_row("default", i % 2 ? "assistant" : "user", fmt::format("m{}", i),
                          fmt::format("2026-01-01 00:00:{:02}", i)));
  // Newer than everything else here, so it would come last in the history if the OC were not
  // filtered.
  add_row("other", "assistant", "not this OC", "2026-01-02 00:00:00");
  fs::create_directories(data_dir() / "chat_images");
  write_file(data_dir() / "chat_images" / "ai-ok.png", "png");
  // The link sits in the right folder and leads to a good picture, so being a link is the one
  // thing that can rule it out.
  fs::create_symlink(data_dir() / "chat_images" / "ai-ok.png", data_dir() / "chat_images" / "ai-link.png");
  fs::create_directories(data_dir() / "elsewhere");
  // A real file, so the two paths leading here cannot be turned down for being missing.
  write_file(data_dir() / "elsewhere" / "x.png", "png");
  // Keeps the first picture's id; the six that follow take the next ids, which the expected list
  // below relies on.
  const int64_t shown = add_picture("chat_images/ai-ok.png", "done", "2026-01-01 00:01:00");
  add_picture("chat_images/ai-gone.png", "done", "2026-01-01 00:01:01");
  add_picture("chat_images/../elsewhere/x.png", "done", "2026-01-01 00:01:02");
  add_picture("elsewhere/x.png", "done", "2026-01-01 00:01:03");
  add_picture("chat_images/ai-link.png", "done", "2026-01-01 00:01:04");
  add_picture("chat_images/ai-ok.png", "pending", "2026-01-01 00:01:05");
  add_picture("chat_images/ai-ok.png", "failed", "2026-01-01 00:01:06");

  Json history = ok("get_chat_history_cmd");
  ASSERT_EQ(history.size(), 20u);
  std::vector<int64_t> got;
  for (const auto& m : history) got.push_back(m["id"].get<int64_t>());
  // 23 texts and 7 pictures make 30 rows. The newest twenty are the 7 pictures and 13 texts, so
  // the first ten texts fall out and the list starts at m10, oldest first.
  std::vector<int64_t> want(ids.begin() + 10, ids.end());
  for (int64_t id = shown; id < shown + 7; ++id) want.push_back(id);
  EXPECT_EQ(got, want);
  // Comparing the written text rather than the values also fixes the member order. The doubled
  // braces are fmt's escape for single ones.
  EXPECT_EQ(write_json(history[0]),
            fmt::format(R"({{"id":{},"role":"user","content":"m10","msg_type":"text","image_abs_path":null,)"
                        R"("image_status":"none","timestamp":"2026-01-01 00:00:10","used_fallback":false,)"
                        R"("authored_by_user":false}})",
                        ids[10]));
  // Indexes 0 to 12 hold the texts m10 to m22, so 13 is the first picture. The expected path
  // starts from the canonical data folder, with links in it resolved.
  EXPECT_EQ(write_json(history[13]),
            write_json(Json{{"id", shown},
                            {"role", "assistant"},
                            {"content", "[图片]"},
                            {"msg_type", "image"},
                            {"image_abs_path", (fs::canonical(data_dir()) / "chat_images" / "ai-ok.png").string()},
                            {"image_status", "done"},
                            {"timestamp", "2026-01-01 00:01:00"},
                            {"used_fallback", false},
                            {"authored_by_user", false}}));
  // Missing, outside its folder, another folder, a link, not finished: no path.
  for (size_t i = 14; i < 20; ++i) EXPECT_TRUE(history[i]["image_abs_path"].is_null()) << i;
}

TEST_F(ChatHost, UnreadBadgeFollowsTheReadMarker) {
  EXPECT_EQ(ok("get_unread_count"), 0);
  EXPECT_EQ(ok("mark_chat_read"), nullptr);
  // Marking an empty chat as read still writes a marker, with "0" for no message.
  EXPECT_EQ(meta(db(), "default:last_read_message_id"), "0");
  add_row("default", "user", "u", "2026-01-01 00:00:00");
  add_row("default", "assistant", "a1", "2026-01-01 00:00:01");
  add_row("default", "assistant", "a2", "2026-01-01 00:00:02");
  // Removing the marker brings back the state of a chat that was never marked, now with two
  // replies in it.
  sql("DELETE FROM app_meta WHERE key = 'default:last_read_message_id'");
  EXPECT_EQ(ok("get_unread_count"), 0);  // never marked: no badge
  sql("INSERT INTO app_meta (key, value) VALUES ('default:last_read_message_id', 'abc')");
  // A marker that is not a number acts like 0: a1 and a2 count, the user's own line does not.
  EXPECT_EQ(ok("get_unread_count"), 2);
  EXPECT_EQ(ok("mark_chat_read"), nullptr);
  EXPECT_EQ(meta(db(), "default:last_read_message_id"), std::to_string(count("SELECT MAX(id) FROM chat_history")));
  EXPECT_EQ(ok("get_unread_count"), 0);
  add_row("default", "assistant", "a3", "2026-01-01 00:00:03");
  add_row("default", "user", "u2", "2026-01-01 00:00:04");
  // Both new rows lie past the marker, but u2 is the user's, which leaves a3.
  EXPECT_EQ(ok("get_unread_count"), 1);
}

TEST_F(ChatHost, LineInTheOcsVoiceIsStoredTrimmedAndNeverUnread) {
  EXPECT_EQ(err("send_chat_as_oc", R"({"message":" \u3000\n"})"), kEmptyMessageError);
  // One character over the limit once the outer spaces are gone; the 2000 characters accepted
  // further down show the exact edge.
  EXPECT_EQ(err("send_chat_as_oc", write_json(Json{{"message", " " + std::string(2001, 'x') + " "}})),
            kMessageTooLongError);
  EXPECT_EQ(err("send_chat_as_oc", "{}"),
            "invalid args `message` for command `send_chat_as_oc`: command send_chat_as_oc missing required key "
            "message");
  // None of the three refusals may leave a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history"), 0);

  // A reply dated ahead (as settled replies are) does not hide the new line.
  add_row("default", "assistant", "settled reply", "2099-01-01 00:00:00");
  // 2003 characters as sent and 2000 after trimming, so the length is measured on the trimmed
  // text.
  Json line = ok("send_chat_as_oc", write_json(Json{{"message", "  " + std::string(2000, 'y') + "\t"}}));
  const int64_t id = count("SELECT MAX(id) FROM chat_history");
  // The answer must describe the row with the highest id, although the 2099 row has the later
  // timestamp.
  EXPECT_EQ(write_json(line),
            write_json(Json{{"id", id},
                            {"role", "assistant"},
                            {"content", std::string(2000, 'y')},
                            {"msg_type", "text"},
                            {"image_abs_path", nullptr},
                            {"image_status", "none"},
                            {"timestamp", line["timestamp"]},
                            {"used_fallback", false},
                            {"authored_by_user", true}}));
  // The clock's value is unknown here, so just its length is checked: "2026-01-01 00:00:00" has 19
  // characters.
  EXPECT_EQ(line["timestamp"].get<std::string>().size(), 19u);
  // Sending moves the read marker to the new line, which also covers the settled reply before it.
  EXPECT_EQ(meta(db(), "default:last_read_message_id"), std::to_string(id));
  EXPECT_EQ(ok("get_unread_count"), 0);
}

TEST_F(ChatHost, QueueCommandsAndClearingTheChat) {
  // No tier has been stored yet, so this is the default.
  EXPECT_EQ(ok("get_reply_delay_tier"), "real");
  sql("INSERT INTO app_meta (key, value) VALUES ('default:reply_delay_tier', 'sometimes')");
  // The stored text comes back unchanged.
  EXPECT_EQ(ok("get_reply_delay_tier"), "sometimes");
  EXPECT_EQ(write_json(ok("get_queue_status")), R"({"pending":false,"scheduled_at":null})");

  add_row("default", "user", "u", "2026-01-01 00:00:00");
  add_row("default", "assistant", "a", "2026-01-01 00:00:01");
  add_row("other", "user", "keep", "2026-01-01 00:00:02");
  // The settled batch is over and the third belongs to another OC, so the settling one alone
  // decides the status below.
  sql("INSERT INTO message_queue (user_id, scheduled_at, status) VALUES "
      "('default', '2026-01-01 00:00:00', 'settled'), ('default', '2026-01-01 00:05:00', 'settling'), "
      "('other', '2026-01-01 00:06:00', 'pending')");
  // A batch being settled still counts as pending and reports its own due time, 00:05, not the
  // earlier 00:00 of the settled one.
  EXPECT_EQ(write_json(ok("get_queue_status")), R"({"pending":true,"scheduled_at":"2026-01-01 00:05:00"})");

  EXPECT_EQ(ok("clear_chat_history_cmd"), nullptr);
  EXPECT_EQ(ok("get_chat_history_cmd"), Json::array());
  EXPECT_EQ(write_json(ok("get_queue_status")), R"({"pending":false,"scheduled_at":null})");
  // Clearing drops the open batch of this OC; its settled batch and the other OC's open one stay.
  EXPECT_EQ(query_column(db(), "SELECT user_id || ' ' || status FROM message_queue ORDER BY id"),
            (std::vector<std::string>{"default settled", "other pending"}));
  EXPECT_EQ(query_column(db(), "SELECT content FROM chat_history"), (std::vector<std::string>{"keep"}));
  // Nothing marked the chat as read in this test, so it is the clearing that wrote "0".
  EXPECT_EQ(meta(db(), "default:last_read_message_id"), "0");
  add_row("default", "assistant", "new", "2026-01-01 00:00:03");
  EXPECT_EQ(ok("get_unread_count"), 1);  // marker "0": every new reply counts
}

TEST_F(ChatHost, ConversationsNewestFirstThenTheQuietOnes) {
  EXPECT_EQ(ok("list_conversations"), Json::array());
  // The creation dates do not follow the expected order: "new" was created after "old" yet must
  // come first, so the last message has to decide. The two silent ones have no message and end the
  // list, the earlier created first.
  sql("INSERT INTO oc_registry (oc_id, display_name, created_at) VALUES "
      "('silent', '无言', '2026-01-01 00:00:00'), ('old', '旧', '2026-01-02 00:00:00'), "
      "('tie1', '甲', '2026-01-03 00:00:00'), ('tie2', '乙', '2026-01-04 00:00:00'), "
      "('new', '新', '2026-01-05 00:00:00'), ('silent2', '无言二', '2026-01-06 00:00:00')");
  add_row("old", "assistant", "old reply", "2026-02-01 00:00:00");
  // tie2's row goes in before tie1's with the same timestamp, yet tie1 is expected first; tie1 has
  // the higher message id and the earlier creation date.
  add_row("tie2", "assistant", "t2", "2026-03-01 00:00:00");
  add_row("tie1", "assistant", "t1", "2026-03-01 00:00:00");
  add_row("new", "assistant", "r1", "2026-04-01 00:00:00");
  add_row("new", "assistant", "r2", "2026-04-01 00:00:01");
  // The user's line becomes the preview and its time the sort key, but it does not raise the
  // unread number, which stays at 2.
  add_row("new", "user", "my own last word", "2026-04-01 00:00:02");
  // "+0" and "abc" both act as 0, so the replies of "new" and "tie1" are unread. "old" and "tie2"
  // have no marker at all and show 0 despite their replies.
  sql("INSERT INTO app_meta (key, value) VALUES ('new:last_read_message_id', '+0'), "
      "('tie1:last_read_message_id', 'abc'), ('silent:last_read_message_id', '0')");
  // Pending and settling both show as queue_pending, settled does not; "silent2" shows that an OC
  // without messages can still have an open batch.
  sql("INSERT INTO message_queue (user_id, scheduled_at, status) VALUES ('new', '2026-04-01 00:01:00', 'pending'), "
      "('old', '2026-02-01 00:00:00', 'settled'), ('silent2', '2026-02-01 00:00:00', 'settling')");

  // Compared as one text, so the order of the OCs and of the members, and null rather than "" for
  // a missing last message, are all part of the check.
  EXPECT_EQ(
      write_json(ok("list_conversations")),
      R"([{"oc_id":"new","display_name":"新","last_message":"my own last word","last_ts":"2026-04-01 00:00:02","unread":2,"queue_pending":true},)"
      R"({"oc_id":"tie1","display_name":"甲","last_message":"t1","last_ts":"2026-03-01 00:00:00","unread":1,"queue_pending":false},)"
      R"({"oc_id":"tie2","display_name":"乙","last_message":"t2","last_ts":"2026-03-01 00:00:00","unread":0,"queue_pending":false},)"
      R"({"oc_id":"old","display_name":"旧","last_message":"old reply","last_ts":"2026-02-01 00:00:00","unread":0,"queue_pending":false},)"
      R"({"oc_id":"silent","display_name":"无言","last_message":null,"last_ts":null,"unread":0,"queue_pending":false},)"
      R"({"oc_id":"silent2","display_name":"无言二","last_message":null,"last_ts":null,"unread":0,"queue_pending":true}])");
}

TEST_F(ChatHost, HistoryDocumentsBelongToTheActiveOc) {
  // 77 characters: five spaces, seventy letters, two spaces. Creating trims first and then cuts to
  // 60, which leaves sixty letters; the update below treats the same title differently.
  const std::string long_title = std::string(5, ' ') + std::string(70, 't') + "  ";
  EXPECT_EQ(ok("create_history", write_json(Json{{"title", long_title}})), 1);
  EXPECT_EQ(ok("create_history", R"({"title":"二"})"), 2);
  EXPECT_EQ(query_column(db(), "SELECT title || '|' || sort_order FROM oc_histories ORDER BY id"),
            (std::vector<std::string>{std::string(60, 't') + "|0", "二|1"}));
  EXPECT_EQ(ok("delete_history", R"({"id":2})"), nullptr);
  // The id is 3 although row 2 is gone: ids are not used again, while the sort position is. A
  // title of blanks is accepted and stored empty.
  EXPECT_EQ(ok("create_history", R"({"title":"   "})"), 3);
  EXPECT_EQ(query_column(db(), "SELECT title || '|' || sort_order FROM oc_histories WHERE id = 3"),
            (std::vector<std::string>{"|1"}));  // the freed position, an empty title

  // Over-long input is shortened without an error: 60000 characters of body become 50000, and the
  // summary below goes from 301 to 300.
  EXPECT_EQ(ok("update_history_text", write_json(Json{{"id", 1}, {"title", long_title}, {"body", std::string(60000, 'b')}})),
            nullptr);
  EXPECT_EQ(ok("update_history_summary", write_json(Json{{"id", 1}, {"summary", std::string(301, 's')}})), nullptr);
  Json doc = ok("get_history", R"({"id":1})");
  EXPECT_EQ(doc["title"], std::string(5, ' ') + std::string(55, 't'));  // cut, not trimmed
  // The text is plain ASCII, so the byte count of size() equals the number of characters.
  EXPECT_EQ(doc["body"].get<std::string>().size(), 50000u);
  EXPECT_EQ(doc["summary"].get<std::string>().size(), 300u);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  // Iteration follows the order in which the answer lists its members, so this checks the order as
  // well as the names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "body", "summary", "summary_source", "updated_at"}));
  EXPECT_EQ(doc["summary_source"], "manual");

  Json list = ok("list_histories");
  ASSERT_EQ(list.size(), 2u);
  // The list gives body_len in place of the body. The update time depends on the clock and is
  // taken from the answer itself.
  EXPECT_EQ(write_json(list[1]),
            fmt::format(R"({{"id":3,"title":"","summary":"","summary_source":"manual","body_len":0,"updated_at":"{}"}})",
                        list[1]["updated_at"].get<std::string>()));
  EXPECT_EQ(list[0]["body_len"], 50000);

  // Another OC's document does not exist for these commands.
  sql("INSERT INTO oc_histories (id, user_id, title) VALUES (9, 'other', 'theirs')");
  // Reading a foreign document answers null without an error, whereas the changing commands below
  // fail on it.
  EXPECT_EQ(ok("get_history", R"({"id":9})"), nullptr);
  // The last pair uses an id that exists nowhere; it must give the same text as a foreign
  // document, so the answer does not tell the two apart.
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"delete_history", R"({"id":9})"},
           {"update_history_text", R"({"id":9,"title":"x","body":"y"})"},
           {"update_history_summary", R"({"id":9,"summary":"z"})"},
           {"delete_history", R"({"id":404})"}})
    EXPECT_EQ(err(command, args), "Query returned no rows") << command;
  // Title and summary are joined, so a change to either by the refused commands would show here.
  EXPECT_EQ(query_column(db(), "SELECT title || summary FROM oc_histories WHERE id = 9"),
            (std::vector<std::string>{"theirs"}));
  // A number sent as a string is refused, not converted.
  EXPECT_EQ(err("get_history", R"({"id":"9"})"),
            "invalid args `id` for command `get_history`: invalid type: string \"9\", expected i64");

  // The active OC is changed behind the running program's back, and the next command has to follow
  // it.
  sql("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', 'other')");
  Json theirs = ok("list_histories");
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0]["title"], "theirs");
}

// With an error_code a missing folder gives an empty list instead of an exception, so an empty
// result does not prove that the folder exists. Sorting is needed because directory iteration has
// no fixed order.
std::vector<std::string> folder_listing(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The DOS date and time a ZIP entry records for `t`'s UTC calendar fields.
std::pair<uint32_t, uint32_t> dos_stamp(TimePoint t) {
  // Formats one calendar field as text and reads it back in base ten, so "08" becomes 8.
  auto f = [&](const char* fmt) { return static_cast<uint32_t>(std::stoi(format_utc(t, fmt))); };
  // Years count from 1980 and seconds in steps of two. 2026-01-02 gives 46<<9 | 1<<5 | 2 = 23586,
  // and 13:05:09 gives 13<<11 | 5<<5 | 4 = 26788.
  return {((f("%Y") - 1980) << 9) | (f("%m") << 5) | f("%d"), (f("%H") << 11) | (f("%M") << 5) | (f("%S") / 2)};
}

TEST_F(ChatHost, HistoryExportWritesTheArchiveByteForByte) {
  sql("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', 'x')");
  // The active id is set but has no registry row yet, which counts as having no current OC.
  EXPECT_EQ(err("export_histories_markdown"), kNoCurrentOcError);
  // The outer spaces, the slash and the question mark must vanish from the archive's name, while
  // the index heading keeps the name as stored.
  sql("INSERT INTO oc_registry (oc_id, display_name, created_at) VALUES ('x', ' 小雨/测试? ', '2026-01-01 00:00:00')");
  EXPECT_EQ(err("export_histories_markdown"), kNothingToExportError);
  EXPECT_FALSE(fs::exists(data_dir() / "exports"));  // nothing made before the checks pass

  // Chosen for the edges: a blank summary, a title with a quote and a newline, a title with
  // nothing usable for a file name, a title used twice, and another OC's document. The \? escapes
  // keep the compiler from reading a trigraph.
  sql("INSERT INTO oc_histories (user_id, title, body, summary, sort_order, updated_at) VALUES "
      "('x', 'A', 'body1', '  ', 0, '2026-01-01 00:00:00'), "
      "('x', 'B\"q' || char(10) || 'line', 'l1' || char(10) || 'l2', 's \\ back' || char(9), 1, '2026-01-02 00:00:00'), "
      "('x', '?\?\?', '', '', 2, '2026-01-03 00:00:00'), "
      "('x', 'A', 'again', ' sum ', 3, '2026-01-04 00:00:00'), "
      "('y', 'not this OC', '', '', 0, '2026-01-05 00:00:00')");

  // Puts the test process into the program's zone, so format_local below yields the same local
  // time.
  ScopedTimeZone tz("CST-8");
  // Whole seconds, so stepping by a second from `before` reaches `after`'s second.
  const TimePoint before = std::chrono::floor<std::chrono::seconds>(now());
  Json path = ok("export_histories_markdown");
  const TimePoint after = now();
  const fs::path exports = fs::canonical(data_dir()) / "exports";
  const std::string stem = "小雨测试";
  std::vector<std::string> allowed;
  // The export takes its time somewhere between the two readings, so the name for each second in
  // that span is accepted, with one second to spare before it.
  for (TimePoint t = before - std::chrono::seconds(1); t <= after; t += std::chrono::seconds(1))
    allowed.push_back((exports / fmt::format(kHistoryArchiveName, stem, format_local(t, kStampFmt))).string());
  EXPECT_THAT(allowed, ::testing::Contains(path.get<std::string>()));
  const fs::path archive = path.get<std::string>();
  // The archive is alone in the folder, so no temporary file remains beside it.
  EXPECT_EQ(folder_listing(exports), (std::vector<std::string>{archive.filename().string()}));

  // The title of question marks leaves nothing for a name, so a fixed stem takes its place behind
  // the number.
  const std::string unnamed = fmt::format("03-{}.md", kUnnamedStem);
  // The header keeps title and summary untrimmed and escapes quote, backslash and newline, but
  // leaves the tab as it is. The index trims the summary and drops a blank one, so the first
  // document has none there. The number in front keeps the two documents titled A apart.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"01-A.md", "---\ntitle: \"A\"\nsummary: \"  \"\nupdated_at: \"2026-01-01 00:00:00\"\n---\n\nbody1\n"},
      {"02-B\"qline.md",
       "---\ntitle: \"B\\\"q\\nline\"\nsummary: \"s \\\\ back\t\"\nupdated_at: \"2026-01-02 00:00:00\"\n---\n\n"
       "l1\nl2\n"},
      {unnamed, "---\ntitle: \"?\?\?\"\nsummary: \"\"\nupdated_at: \"2026-01-03 00:00:00\"\n---\n\n\n"},
      {"04-A.md", "---\ntitle: \"A\"\nsummary: \" sum \"\nupdated_at: \"2026-01-04 00:00:00\"\n---\n\nagain\n"},
      {"index.md", fmt::format(kHistoryIndexHeading, " 小雨/测试? ") + "- [A](01-A.md)\n" +
                       "- [B\"q\nline](02-B\"qline.md)" + fmt::format(kHistoryIndexSummary, "s \\ back") + "\n" +
                       "- [?\?\?](" + unnamed + ")\n" + "- [A](04-A.md)" +
                       fmt::format(kHistoryIndexSummary, "sum") + "\n"},
  };
  auto reader = zip_reader_open(archive);
  ASSERT_TRUE(reader) << reader.error();
  // Fatal on purpose, since the loop below indexes the entries by the expected count.
  ASSERT_EQ(reader->entries.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // Compared position by position: documents in sort order, the index last.
    EXPECT_EQ(reader->entries[i].name, want[i].first);
    auto content = zip_reader_read(*reader, want[i].first, 1 << 20);
    ASSERT_TRUE(content) << content.error();
    EXPECT_EQ(*content, want[i].second) << want[i].first;
  }

  // Deflate, a plain file of mode 0644, UTF-8 flagged names, the UTC time; no
  // folder entry and no comment (the parser refuses a comment).
  const CentralDirectory cd = parse_archive(read_file(archive));
  for (const auto& e : cd.entries) {
    EXPECT_EQ(e.method, 8u) << e.name;
    // The Unix mode sits in the upper 16 bits; octal 0100000 marks a regular file and 0644 its
    // permissions. The lower half must be zero.
    EXPECT_EQ(e.external_attrs, 0100644u << 16) << e.name;
    bool ascii = std::all_of(e.name.begin(), e.name.end(), [](char c) { return (c & 0x80) == 0; });
    // Bit 11 announces a UTF-8 name, and it must be clear when the name is pure ASCII.
    EXPECT_EQ((e.flags & 0x800) != 0, !ascii) << e.name;
    EXPECT_NE(e.name.back(), '/');
    std::vector<std::pair<uint32_t, uint32_t>> stamps;
    // Stamps hold even seconds, so the window is widened by two seconds at both ends.
    for (TimePoint t = before - std::chrono::seconds(2); t <= after + std::chrono::seconds(2);
         t += std::chrono::seconds(1))
      stamps.push_back(dos_stamp(t));
    // The entries carry UTC, while the archive's own name carries local time, eight hours ahead.
    EXPECT_THAT(stamps, ::testing::Contains(std::make_pair(e.dos_date, e.dos_time))) << e.name;
  }

  // A blank folder is the default one; a chosen folder inside the data folder works.
  EXPECT_EQ(fs::path(ok("export_histories_markdown", R"({"targetDir":" \t"})").get<std::string>()).parent_path(),
            exports);
  // An explicit null means the default folder too; rfind from position 0 returns 0 just when the
  // path starts with that folder.
  EXPECT_EQ(ok("export_histories_markdown", R"({"targetDir":null})").get<std::string>().rfind(exports.string(), 0), 0u);
  fs::create_directories(data_dir() / "mine");
  EXPECT_EQ(fs::path(ok("export_histories_markdown",
                        write_json(Json{{"targetDir", (data_dir() / "mine").string()}}))
                         .get<std::string>())
                .parent_path(),
            fs::canonical(data_dir() / "mine"));

  // A folder outside the allowed ones is refused and nothing is written.
  const fs::path outside = root_ / "outside";
  // The folder has to exist, so that its location is the reason for the refusal; the missing one
  // is tried separately below.
  fs::create_directories(outside);
  // Runs the same check inside the test to get the expected text. If the test's root lay in an
  // allowed place, the case would prove nothing, so the test stops here.
  auto refused = validate_export_dir(outside.string(), data_dir());
  ASSERT_FALSE(refused) << "the test folder lies inside an allowed root";
  // Earlier exports already left archives here, so the folder is compared with this listing rather
  // than with an empty one.
  const auto exports_before = folder_listing(exports);
  EXPECT_EQ(err("export_histories_markdown", write_json(Json{{"targetDir", outside.string()}})), refused.error());
  EXPECT_EQ(err("export_histories_markdown", write_json(Json{{"targetDir", (root_ / "missing").string()}})),
            validate_export_dir((root_ / "missing").string(), data_dir()).error());
  EXPECT_TRUE(folder_listing(outside).empty());
  EXPECT_EQ(folder_listing(exports), exports_before);
}

TEST_F(ChatHost, FailedExportLeavesNoFile) {
  sql("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', 'x')");
  sql("INSERT INTO oc_registry (oc_id, display_name, created_at) VALUES ('x', 'X', '2026-01-01 00:00:00')");
  // The list reads the second document, its full read does not (a body that is
  // not text): the export fails after it wrote the first entry.
  sql("INSERT INTO oc_histories (user_id, title, body, updated_at) VALUES ('x', 'a', 'ok', '2026-01-01 00:00:00'), "
      "('x', 'b', X'00', '2026-01-01 00:00:00')");
  // The first document is good and the second holds a blob where text is expected; the database
  // error reaches the caller unchanged.
  EXPECT_EQ(err("export_histories_markdown"), "Invalid column type Blob at index: 2, name: body");
  // The folder made for the export stays and just the unfinished archive goes. This is checked
  // separately because the listing is empty for a missing folder as well.
  EXPECT_TRUE(fs::is_directory(data_dir() / "exports"));
  EXPECT_TRUE(folder_listing(data_dir() / "exports").empty());
}

}  // namespace
}  // namespace mirelo::test
