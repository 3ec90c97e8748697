// The group store and the group commands' bodies: creation checks, names,
// member order, the message window, read marks, the cascade, seen marks, the
// guarded back-filled insert and the daily count.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "base/time.h"
#include "db/group_relations.h"
#include "db/oc_registry.h"
#include "fixture.h"
#include "groups/turn.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

using ::testing::ElementsAre;

// The third OC lives in a world of its own, so that groups across worlds can be made; the first
// two share one.
class GroupStore : public ::testing::Test, public GroupEnv {
 protected:
  void SetUp() override {
    a1 = make_oc("阿一");
    a2 = make_oc("阿二", world_of(a1));
    a3 = make_oc("阿三");
  }
  // `n` messages in the group, alternating user and OC authors.
  void add_messages(const std::string& g, int n, const std::string& oc) const {
    // Counts i from 1 to n; odd rows come from the OC and even ones from the user. Three messages
    // therefore hold two by the OC, which the unread test relies on.
    sql(fmt::format("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {1}) "
                    "INSERT INTO group_messages (group_id, author_type, author_id, content) "
                    "SELECT '{0}', CASE i % 2 WHEN 0 THEN 'user' ELSE 'oc' END, "
                    "CASE i % 2 WHEN 0 THEN 'user' ELSE '{2}' END, 'm' || i FROM k",
                    g, n, oc));
  }
  std::vector<int64_t> ids(const std::vector<GroupMessage>& messages) const {
    std::vector<int64_t> out;
    for (const GroupMessage& m : messages) out.push_back(m.id);
    return out;
  }
  // Both ends are included: range(61, 100) holds 40 ids.
  static std::vector<int64_t> range(int64_t from, int64_t to) {
    std::vector<int64_t> out;
    for (int64_t i = from; i <= to; ++i) out.push_back(i);
    return out;
  }

  std::string a1, a2, a3;
};

// Runs the refused inputs one after the other on the same database and counts rows at the end, so
// a group left behind without its members would show too.
TEST_F(GroupStore, CreationRefusalsWriteNothing) {
  struct Case {
    std::vector<std::string> ocs;
    bool canon;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, false, "群至少要有 1 个 OC"},
      {{a1, a2, a3, a1}, false, "群最多 3 个 OC（含 user 上限 4 人）"},  // the count comes first
      {{a1, a2, a1}, false, "OC 重复: " + a1},
      {{a1, "gone"}, false, "OC 不存在或已删除: gone"},
      {{a1, a3}, true, "跨界群不能进正史"},
  };
  for (const Case& c : cases) {
    auto r = create_group(db(), "群", c.ocs, c.canon);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups") + count("SELECT COUNT(*) FROM group_members"), 0);
}

TEST_F(GroupStore, WorldCanonNameAndMemberOrder) {
  const std::string same = make_group({a2, a1}, true, "  茶话会  ");
  // The name is made of blanks alone, among them the wide space U+3000, so trimming has to know
  // that character for the default name to appear.
  const std::string cross = make_group({a1, a3}, false, " \u3000 ");
  auto groups = list_groups(db()).value();
  ASSERT_EQ(groups.size(), 2u);
  // Two groups made within the same second have no order to rely on, so they are told apart by id.
  const Group& s = groups[0].group_id == same ? groups[0] : groups[1];
  const Group& c = groups[0].group_id == same ? groups[1] : groups[0];
  EXPECT_EQ(s.name, "茶话会");
  EXPECT_EQ(s.world_id, world_of(a1));
  EXPECT_TRUE(s.canon);
  // The user is counted as a member: two OCs and the user make 3.
  EXPECT_EQ(s.member_count, 3);
  EXPECT_EQ(c.name, "未命名群");
  // A group across worlds belongs to none, so its world is empty and not that of the first member.
  EXPECT_EQ(c.world_id, std::nullopt);
  EXPECT_FALSE(c.canon);
  // The length of a UUID in its usual text form, 32 digits and 4 hyphens.
  EXPECT_EQ(s.group_id.size(), 36u);
  // Members in the order given, though they joined in the same second.
  EXPECT_THAT(list_group_members(db(), same).value(), ElementsAre(a2, a1));
  // Checks that group_id is written as the first key; the prefix compared is exactly 12 characters
  // long.
  EXPECT_EQ(write_json(to_json(s)).substr(0, 12), R"({"group_id":)");
}

TEST_F(GroupStore, NamesAreTrimmedAndCutAndRenamesChecked) {
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "名";
  const std::string g = make_group({a1}, false, sixty);
  // The cut at 50 counts characters, not bytes. Each of these takes three bytes in UTF-8, so 150
  // bytes remain and no character is split.
  EXPECT_EQ(group(g).name.size(), 50u * 3);

  EXPECT_TRUE(rename_group(db(), g, "  新名字\u3000"));
  EXPECT_EQ(group(g).name, "新名字");
  // A blank name is refused here, whereas creation replaces it with the default.
  EXPECT_EQ(rename_group(db(), g, " \u3000\t").error(), "群名不能为空");
  EXPECT_EQ(rename_group(db(), "nope", "x").error(), "Query returned no rows");
}

// Starts on an empty group, where the highest id is 0, the last time is empty and a page is empty,
// none of them an error.
TEST_F(GroupStore, MessageWindowPagesAndLimits) {
  const std::string g = make_group({a1}, false);
  EXPECT_EQ(max_group_message_id(db(), g).value(), 0);
  EXPECT_EQ(last_group_message_time(db(), g).value(), std::nullopt);
  EXPECT_TRUE(list_group_messages_window(db(), g, std::nullopt, 40).value().empty());

  add_messages(g, 100, a1);
  // Without a starting id the page holds the newest 40 messages, but in rising order.
  EXPECT_EQ(ids(list_group_messages_window(db(), g, std::nullopt, 40).value()), range(61, 100));
  // The given id is not part of the page. Passing the first id of the page just shown, 61,
  // continues with 21 to 60, with no gap and no repeat.
  EXPECT_EQ(ids(list_group_messages_window(db(), g, 61, 40).value()), range(21, 60));
  EXPECT_EQ(max_group_message_id(db(), g).value(), 100);
  EXPECT_TRUE(last_group_message_time(db(), g).value().has_value());

  add_messages(g, 150, a1);
  struct Case {
    int64_t limit;
    size_t rows;
  };
  // The limit is held between 1 and 200, so zero and negative values still give one row and 1000
  // gives 200.
  for (Case c : {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{2, 2}, Case{1000, 200}}) {
    auto page = get_group_messages(db(), g, std::nullopt, c.limit).value();
    EXPECT_EQ(page.size(), c.rows) << c.limit;
    // Whatever the limit, the page ends with the newest message: 100 plus 150 rows make id 250.
    EXPECT_EQ(page.back().id, 250) << c.limit;
  }
}

TEST_F(GroupStore, UnreadCountsOcMessagesAboveTheMark) {
  const std::string g = make_group({a1}, false);
  const std::string other = make_group({a2}, false);
  add_messages(g, 3, a1);
  // Never marked: 0 whatever the OCs wrote.
  EXPECT_EQ(write_json(to_json(list_group_unread(db()).value())),
            fmt::format(R"([{{"group_id":"{}","unread":0}},{{"group_id":"{}","unread":0}}])",
                        list_groups(db()).value()[0].group_id, list_groups(db()).value()[1].group_id));

  ASSERT_TRUE(mark_group_read(db(), g));
  // The mark is the id of the newest message, so what counts as unread is what lies above it.
  EXPECT_EQ(meta(group_read_key(g)), "3");
  ASSERT_TRUE(insert_group_message(db(), g, "oc", a1, "x", "text"));
  ASSERT_TRUE(insert_group_message(db(), g, "oc", a1, "y", "text"));
  ASSERT_TRUE(insert_user_group_message(db(), g, "z"));
  auto unread = list_group_unread(db()).value();
  // Three messages were added after the mark, but the user's own does not count, which leaves 2.
  for (const GroupUnread& u : unread) EXPECT_EQ(u.unread, u.group_id == g ? 2 : 0) << u.group_id;

  // An empty group's mark is "0"; a mark that is no number counts everything.
  ASSERT_TRUE(mark_group_read(db(), other));
  EXPECT_EQ(meta(group_read_key(other)), "0");
  // The command does not check that the group exists: an unknown id gets a mark of 0, like an
  // empty group.
  ASSERT_TRUE(mark_group_read(db(), "no-such-group"));
  EXPECT_EQ(meta(group_read_key("no-such-group")), "0");
  set(group_read_key(g), "many");
  // From mark 0 all four OC messages count: two of the first three rows, then x and y. The
  // unreadable mark below must lead to the same 4.
  EXPECT_EQ(count_unread_oc_messages(db(), g, 0).value(), 4);
  const auto marked = list_group_unread(db()).value();
  for (const GroupUnread& u : marked) {
    if (u.group_id == g) {
      EXPECT_EQ(u.unread, 4);
    }
  }
}

// The limit counts characters: the longest accepted text takes 9000 bytes in UTF-8, and one more
// letter is refused without storing a row.
TEST_F(GroupStore, UserMessagesHoldAtMost3000Characters) {
  const std::string g = make_group({a1}, false);
  std::string full;
  for (int i = 0; i < 3000; ++i) full += "字";
  EXPECT_TRUE(insert_user_group_message(db(), g, full));
  EXPECT_EQ(insert_user_group_message(db(), g, full + "a").error(), "一条消息最多 3000 字，请分开发送");
  EXPECT_EQ(count("SELECT COUNT(*) FROM group_messages"), 1);
  EXPECT_EQ(text("SELECT author_type || '/' || author_id || '/' || msg_type FROM group_messages").value_or(""), "user/user/text");
}

TEST_F(GroupStore, DeletingAGroupTakesItsRowsAndKeysOnly) {
  const std::string g = make_group({a1, a2}, false);
  const std::string keep = make_group({a1, a2}, false);
  for (const std::string& id : {g, keep}) {
    add_messages(id, 2, a1);
    sql(fmt::format("INSERT INTO group_relations (group_id, oc_a, oc_b) VALUES ('{}', 'a', 'b')", id));
    sql(fmt::format("INSERT INTO group_memories (group_id, oc_id, memory_content) VALUES ('{}', 'a', 'm')", id));
    // These are the seven kinds of key that carry a group id, and the number taken off further
    // down depends on this list. The daily spoken count carries no group id and must outlive the
    // delete.
    for (std::string key : {group_read_key(id), group_oc_seen_key(id, a1), group_oc_awake_key(id, a1),
                            group_catchup_key(id, a1, "2026-01-01"), group_extract_key(id, a1, "2026-01-01"),
                            "group_backfill:" + id + ":2026-01-01", "group_suggest:" + id + ":a:b:2026-01-01"})
      set(key, "1");
  }
  set(group_spoken_key("2026-01-01"), "7");
  auto snapshot = [&] { return count("SELECT COUNT(*) FROM app_meta WHERE key LIKE 'group%'"); };
  const int64_t keys_before = snapshot();

  // An id made of LIKE wildcards matches nothing but itself.
  ASSERT_TRUE(delete_group(db(), "%"));
  ASSERT_TRUE(delete_group(db(), "_"));
  EXPECT_EQ(snapshot(), keys_before);
  // Nor does a group whose id begins another's, or the empty id.
  const std::string prefix = keep.substr(0, 8);
  // This group is real and its id is the first eight characters of the kept one, so a key match by
  // bare prefix would take the other group's keys along.
  sql(fmt::format("INSERT INTO groups (group_id, name) VALUES ('{}', 'p')", prefix));
  ASSERT_TRUE(delete_group(db(), prefix));
  ASSERT_TRUE(delete_group(db(), ""));
  EXPECT_EQ(snapshot(), keys_before);
  // The short-lived prefix group is gone again, and the two real ones are untouched.
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups"), 2);

  ASSERT_TRUE(delete_group(db(), g));
  EXPECT_EQ(snapshot(), keys_before - 7);
  // Looks for the id anywhere in a key, so a leftover of some other kind would be found as well.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM app_meta WHERE key LIKE '%{}%'", g)), 0);
  EXPECT_EQ(meta(group_spoken_key("2026-01-01")), "7");
  for (std::string_view table : {"groups", "group_members", "group_messages", "group_relations", "group_memories"}) {
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {} WHERE group_id = '{}'", table, g)), 0) << table;
    // The second group has rows in the same five tables, so a delete that forgot its condition
    // would show here.
    EXPECT_GT(count(fmt::format("SELECT COUNT(*) FROM {} WHERE group_id = '{}'", table, keep)), 0) << table;
  }
  // A missing group is a successful load with an empty value, not an error.
  EXPECT_EQ(load_group(db(), g).value(), std::nullopt);
}

TEST_F(GroupStore, SeenMarksOnlyRise) {
  const std::string g = make_group({a1}, false);
  const std::string key = group_oc_seen_key(g, a1);
  struct Step {
    int64_t bump;
    const char* stored;
  };
  ASSERT_TRUE(bump_group_oc_seen(db(), g, a1, 80));
  // A lower mark is ignored and an equal one changes nothing. So a slow turn that finishes late
  // cannot make messages unseen again: after 80, a bump to 50 still reads 80.
  for (Step s : {Step{50, "80"}, Step{90, "90"}, Step{90, "90"}}) {
    ASSERT_TRUE(bump_group_oc_seen(db(), g, a1, s.bump));
    EXPECT_EQ(meta(key), s.stored) << s.bump;
  }
  set(key, "not a number");
  // A stored value that is not a number does not block the mark; the new value simply replaces it,
  // even one as low as 5.
  ASSERT_TRUE(bump_group_oc_seen(db(), g, a1, 5));
  EXPECT_EQ(meta(key), "5");
}

// A model call may outlive the user's delete of its OC: once the registry lacks
// her, no writer stores a line, mark, count, memory or suggestion of hers, and
// the user's and the other member's writes go on.
TEST_F(GroupStore, NothingIsWrittenForAnOcNoLongerRegistered) {
  const std::string g = make_group({a1, a2}, false);
  ASSERT_TRUE(purge_oc(db(), a1));
  const PartStore how{nullptr, true, true, "group_orchestrator", "{}"};
  // Results of different types are reduced to one string, so that writes with different return
  // types fit into one table.
  auto outcome = [](const auto& r) { return r ? std::string("ok") : r.error(); };
  auto parts = [](const StoredParts& s) {
    return fmt::format("{} stored{}", s.ids.size(), s.oc_gone ? ", she is gone" : "");
  };
  const std::string gone(kOcGoneError);
  struct Case {
    const char* what;
    // The writes are stored as functions and run in the loop below, after the purge and in table
    // order. The final row check relies on that order: the user's line first, then the reply of
    // the other member.
    std::function<std::string()> write;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"her line", [&] { return outcome(insert_group_message(db(), g, "oc", a1, "x", "text")); }, gone},
      {"her seen mark", [&] { return outcome(bump_group_oc_seen(db(), g, a1, 5)); }, gone},
      {"her group memory", [&] { return outcome(insert_group_memory(db(), g, a1, "m", "t", 5, "阿二")); }, gone},
      {"a suggestion naming her", [&] { return outcome(store_relation_suggestion(db(), g, a2, a1, "closer", "r")); },
       "ok"},
      {"her reply", [&] { return parts(store_reply_parts(db(), g, a1, {"x", "y"}, how)); }, "0 stored, she is gone"},
      {"the user's line", [&] { return outcome(insert_group_message(db(), g, "user", "user", "hi", "text")); }, "ok"},
      {"the other's reply", [&] { return parts(store_reply_parts(db(), g, a2, {"z"}, how)); }, "1 stored"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.write(), c.outcome) << c.what;

  // The suggestion reports success, so these counts are what shows that it stored nothing. The
  // last query searches the keys themselves, which covers seen marks as well as any other key with
  // her id in it.
  for (std::string_view q : {"SELECT COUNT(*) FROM group_messages WHERE author_id = '{}'",
                             "SELECT COUNT(*) FROM group_memories WHERE oc_id = '{}'",
                             "SELECT COUNT(*) FROM group_relations WHERE oc_a = '{0}' OR oc_b = '{0}'",
                             "SELECT COUNT(*) FROM app_meta WHERE instr(key, '{}') > 0"})
    EXPECT_EQ(count(fmt::format(fmt::runtime(q), a1)), 0) << q;
  EXPECT_THAT(column(fmt::format("SELECT author_id || ' ' || content FROM group_messages WHERE group_id = '{}'", g)),
              ElementsAre("user hi", a2 + " z"));
  // Her two refused parts add nothing to the day's count; the 1 is the other member's single line.
  EXPECT_EQ(get_group_spoken_today(db()), 1);
  // Storing a reply also moves the speaker's own seen mark to her last line, so she is not taken
  // to have missed it.
  EXPECT_EQ(meta(group_oc_seen_key(g, a2)), text("SELECT MAX(id) FROM group_messages"));
}

TEST_F(GroupStore, BackfilledMessagesGoInTimeOrderUnlessALiveOneArrived) {
  const std::string g = make_group({a1, a2}, false);
  add_messages(g, 2, a1);
  // Listed out of time order on purpose. Ids are given on insert and the history is read by id, so
  // the rows must be sorted by time before they are written.
  const std::vector<BackfillGroupMessage> generated = {
      {"2026-01-01 10:05:00", a1, "c"}, {"2026-01-01 10:01:00", a2, "a"}, {"2026-01-01 10:03:00", a1, "b"}};
  {
    auto conn = open_db(db()).value();
    // The insert runs inside a transaction held by the caller, so the check of the highest id and
    // the writes belong together, and the caller decides on commit or rollback.
    ASSERT_TRUE(conn.exec("BEGIN DEFERRED"));
    // The last argument is the highest id the caller knew of. It is still 2, so no live message
    // came in between and all three rows go in as ids 3 to 5.
    EXPECT_EQ(insert_backfill_messages_guarded(conn, g, generated, 2).value(), 3);
    ASSERT_TRUE(conn.exec("COMMIT"));
  }
  EXPECT_THAT(column(fmt::format("SELECT id || ' ' || timestamp || ' ' || content || ' ' || is_backfill || "
                                 "author_type FROM group_messages WHERE group_id = '{}' AND id > 2 ORDER BY id",
                                 g)),
              ElementsAre("3 2026-01-01 10:01:00 a 1oc", "4 2026-01-01 10:03:00 b 1oc", "5 2026-01-01 10:05:00 c 1oc"));

  LogCapture logs;
  auto conn = open_db(db()).value();
  ASSERT_TRUE(conn.exec("BEGIN DEFERRED"));
  // The caller still believes in id 4 while the newest is 5. Older lines would then land after a
  // newer one, so the whole batch is dropped: 0 is returned as a normal result, with a log line.
  EXPECT_EQ(insert_backfill_messages_guarded(conn, g, generated, 4).value(), 0);
  ASSERT_TRUE(conn.exec("ROLLBACK"));
  EXPECT_TRUE(logs.contains(fmt::format("[group] 补算期间群 {} 有实时消息插入（max id 4→5），放弃本段防时间线倒序", g)));
  // Two live messages and the three from the first batch; the refused one added nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM group_messages"), 5);
}

TEST_F(GroupStore, TodaysCountReadsZeroForAnythingButANumber) {
  // The key holds the local date, so the count starts again from zero on a new day without a
  // reset.
  const std::string key = group_spoken_key(local_date_string());
  EXPECT_EQ(get_group_spoken_today(db()), 0);
  incr_group_spoken_today(db());
  incr_group_spoken_today(db());
  EXPECT_EQ(meta(key), "2");
  EXPECT_EQ(get_group_spoken_today(db()), 2);
  // The whole text must be a number: a leading space, a fraction or an empty value reads as 0,
  // while the plus sign tested below is accepted.
  for (const char* v : {"abc", " 3", "1.5", ""}) {
    set(key, v);
    EXPECT_EQ(get_group_spoken_today(db()), 0) << v;
  }
  set(key, "+7");
  EXPECT_EQ(get_group_spoken_today(db()), 7);
  EXPECT_EQ(local_date_string(), format_local(now(), kDateFmt));
}

}  // namespace
}  // namespace mirelo::test
