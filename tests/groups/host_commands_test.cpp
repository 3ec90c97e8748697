// The group commands through mirelo-headless: refusals that write nothing,
// what a new group holds, the message pages, unread counts and the deletion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "host_fixture.h"

namespace mirelo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// The exact error text is checked first and the tables are counted after, since an error alone
// would not show a row left behind. The canon case fails because a1 and a3 live in different
// worlds.
TEST_F(GroupHost, RefusalsWriteNothing) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // {a1, a2, a3, a1} is both too long and a duplicate, and the text on size is expected, so the
  // size has to be checked first. An unknown group gives the query's error in two commands but a
  // text of its own in resolve_suggestion.
  const std::vector<Case> cases = {
      {"create_group", {{"name", "g"}, {"ocIds", Json::array()}, {"canon", false}}, "群至少要有 1 个 OC"},
      {"create_group", {{"name", "g"}, {"ocIds", {a1, a2, a3, a1}}, {"canon", false}}, "群最多 3 个 OC（含 user 上限 4 人）"},
      {"create_group", {{"name", "g"}, {"ocIds", {a1, a2, a1}}, {"canon", false}}, "OC 重复: " + a1},
      {"create_group", {{"name", "g"}, {"ocIds", {a1, "nobody"}}, {"canon", false}}, "OC 不存在或已删除: nobody"},
      {"create_group", {{"name", "g"}, {"ocIds", {a1, a3}}, {"canon", true}}, "跨界群不能进正史"},
      {"rename_group", {{"groupId", "nope"}, {"name", "x"}}, "Query returned no rows"},
      {"send_group_message", {{"groupId", "nope"}, {"content", "在吗"}}, "Query returned no rows"},
      {"resolve_suggestion", {{"groupId", "nope"}, {"ocA", a1}, {"ocB", a2}, {"accept", true}}, "群不存在"},
  };
  for (const Case& c : cases) EXPECT_EQ(err(c.command, write_json(c.args)), c.error) << c.command;
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups"), 0);

  const std::string g = make_group({a1, a2}, false);
  std::string long_text;
  for (int i = 0; i < 3001; ++i) long_text += "字";
  EXPECT_EQ(err("send_group_message", write_json(Json{{"groupId", g}, {"content", long_text}})),
            "一条消息最多 3000 字，请分开发送");
  // U+3000 is the ideographic space, so trimming must know more than ASCII blanks. Renaming
  // refuses a blank name, whereas create_group accepts one and stores a default, as the test of
  // new groups shows.
  EXPECT_EQ(err("rename_group", write_json(Json{{"groupId", g}, {"name", " \u3000 "}})), "群名不能为空");
  EXPECT_EQ(err("resolve_suggestion", write_json(Json{{"groupId", g}, {"ocA", a1}, {"ocB", a2}, {"accept", false}})),
            "该对 OC 没有待裁决的演变建议");
  // The dispatcher's refusals: a missing argument, a float where an integer goes.
  const std::string limit_error = "invalid args `limit` for command `get_group_messages`: ";
  EXPECT_THAT(err("get_group_messages", write_json(Json{{"groupId", g}, {"limit", 3.0}})), StartsWith(limit_error));
  EXPECT_THAT(err("get_group_messages", write_json(Json{{"groupId", g}})), StartsWith(limit_error));
  EXPECT_THAT(err("create_group", write_json(Json{{"name", "x"}, {"ocIds", {a1}}})),
              StartsWith("invalid args `canon` for command `create_group`: "));
  EXPECT_EQ(count("SELECT COUNT(*) FROM group_messages"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups"), 1);
  // Deleting an unknown group or marking it read succeeds with null, unlike renaming it, so
  // repeating a deletion is no error.
  EXPECT_EQ(ok("delete_group", R"({"groupId":"no-such"})"), Json(nullptr));
  EXPECT_EQ(ok("mark_group_read", R"({"groupId":"no-such"})"), Json(nullptr));
}

TEST_F(GroupHost, AFailedClearUndoesTheDecisionInACanonGroup) {
  // In a canon group an accepted suggestion is written to rel_edges, while the suggestion itself
  // is cleared in group_relations. The two tables must change together, which is what the failing
  // clear tests.
  const std::string canon = make_group({a1, a2}, true);
  // Rows keep the pair with the smaller id first, whatever order the command or the suggestion
  // names it in.
  const auto [lo, hi] = std::minmax(a1, a2);
  const std::string pending =
      write_json(Json{{"oc_a", a1}, {"oc_b", a2}, {"direction", "closer"}, {"reason", "r"}});
  struct Case {
    bool accept;
    std::string what;  // read after the second decision
    std::string after;
  };
  // The expected values tell one decision from two. An affinity step kept from the failed try
  // would be added to by the second, so the result would not be 60.0, and a kept rejection would
  // make the log two entries long.
  const std::vector<Case> cases = {
      {true, "SELECT group_concat(affinity || ' ' || summary) FROM rel_edges", "60.0 x"},
      {false, "SELECT json_array_length(rejected_log) FROM group_relations WHERE group_id = '" + canon + "'", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept ? "accept" : "reject");
    // REPLACE drops the row the previous case left, so the reject case starts with a fresh log and
    // a pending suggestion.
    sql(fmt::format("INSERT OR REPLACE INTO group_relations (group_id, oc_a, oc_b, pending_suggestion) VALUES "
                    "('{}', '{}', '{}', '{}')",
                    canon, lo, hi, pending));
    const std::string decision =
        write_json(Json{{"groupId", canon}, {"ocA", a1}, {"ocB", a2}, {"accept", c.accept}, {"editedSummary", "x"}});
    // The clear fails once; the user decides again.
    sql("CREATE TRIGGER no_clear BEFORE UPDATE OF pending_suggestion ON group_relations "
        "WHEN NEW.pending_suggestion IS NULL BEGIN SELECT RAISE(ABORT, 'clear refused'); END");
    EXPECT_EQ(err("resolve_suggestion", decision), "clear refused");
    sql("DROP TRIGGER no_clear");
    // The same decision can succeed only if the failed try left the suggestion pending; otherwise
    // it would be refused as having none.
    EXPECT_EQ(ok("resolve_suggestion", decision), Json(nullptr));
    EXPECT_EQ(text(c.what), c.after);
    EXPECT_TRUE(ok("list_pending_suggestions").empty());
  }
}

TEST_F(GroupHost, NewGroupsPagesAndUnreadCounts) {
  const std::string canon = make_group({a2, a1}, true, "  ");
  const std::string cross = make_group({a1, a3}, false, "跨界");
  Json groups = ok("list_groups");
  ASSERT_EQ(groups.size(), 2u);
  for (const Json& g : groups) {
    if (g["group_id"] == canon) {
      EXPECT_EQ(g["name"], "未命名群");
      EXPECT_EQ(g["world_id"], world);
      EXPECT_EQ(g["canon"], true);
      EXPECT_EQ(g["member_count"], 3);
    } else {
      EXPECT_EQ(g["world_id"], Json(nullptr));
      EXPECT_EQ(g["canon"], false);
    }
  }
  EXPECT_EQ(ok("list_group_members", write_json(Json{{"groupId", canon}})), Json::array({a2, a1}));

  // These are the first messages in the new database, so their ids run from 1 to 100 and the pages
  // below can be written as id ranges.
  sql(fmt::format("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 100) "
                  "INSERT INTO group_messages (group_id, author_type, author_id, content) "
                  "SELECT '{}', 'oc', '{}', 'm' || i FROM k",
                  cross, a1));
  auto ids = [&](Json args) {
    std::vector<int64_t> out;
    for (const Json& m : ok("get_group_messages", write_json(args))) out.push_back(m["id"].get<int64_t>());
    return out;
  };
  auto span = [](int64_t from, int64_t to) {
    std::vector<int64_t> v;
    for (int64_t i = from; i <= to; ++i) v.push_back(i);
    return v;
  };
  EXPECT_EQ(ids({{"groupId", cross}, {"beforeId", nullptr}, {"limit", 40}}), span(61, 100));
  // beforeId is exclusive and a page holds the newest rows before it, oldest first: before 61 with
  // 40 rows gives 21 to 60, which joins the first page without gap or overlap.
  EXPECT_EQ(ids({{"groupId", cross}, {"beforeId", 61}, {"limit", 40}}), span(21, 60));
  // A limit of 0 is raised to 1, giving the newest message; 1000 below is cut to 200 of the 250
  // rows.
  EXPECT_EQ(ids({{"groupId", cross}, {"limit", 0}}), span(100, 100));
  sql(fmt::format("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 150) "
                  "INSERT INTO group_messages (group_id, author_type, author_id, content) "
                  "SELECT '{}', 'oc', '{}', 'n' || i FROM k",
                  cross, a1));
  EXPECT_EQ(ids({{"groupId", cross}, {"limit", 1000}}).size(), 200u);
  Json first = ok("get_group_messages", write_json(Json{{"groupId", cross}, {"limit", 1}}))[0];
  EXPECT_EQ(first.size(), 9u);
  EXPECT_EQ(first["is_backfill"], false);

  auto unread = [&](const std::string& g) {
    for (const Json& u : ok("list_group_unread"))
      if (u["group_id"] == g) return u["unread"].get<int64_t>();
    return int64_t{-1};
  };
  EXPECT_EQ(unread(canon), 0);
  ok("mark_group_read", write_json(Json{{"groupId", canon}}));
  sql(fmt::format("INSERT INTO group_messages (group_id, author_type, author_id, content) VALUES "
                  "('{0}', 'oc', '{1}', 'a'), ('{0}', 'oc', '{2}', 'b')",
                  canon, a1, a2));
  // Only the two inserted OC rows may count, and the user's own "hi" does not. The model therefore
  // answers with an empty text, as a stored reply would raise the number.
  model_replies([](const Json&) { return ""; });
  send(canon, "hi");
  EXPECT_EQ(unread(canon), 2);
  EXPECT_EQ(unread(cross), 0);
}

TEST_F(GroupHost, DeletingAGroupTakesItsRowsAndKeysOnly) {
  const std::string g = make_group({a1, a2}, false);
  const std::string keep = make_group({a1, a2}, false);
  for (const std::string& id : {g, keep}) {
    sql(fmt::format("INSERT INTO group_messages (group_id, author_type, author_id, content) VALUES ('{}', 'oc', '{}', 'x')",
                    id, a1));
    sql(fmt::format("INSERT INTO group_relations (group_id, oc_a, oc_b) VALUES ('{}', 'a', 'b')", id));
    sql(fmt::format("INSERT INTO group_memories (group_id, oc_id, memory_content) VALUES ('{}', 'a', 'm')", id));
    // Seven keys for each group, with the id in the middle or at the end and made-up letters where
    // an OC or a day would stand. The deletion has to find them all by the id.
    for (std::string k : {"group_read:" + id, "group_oc_seen:" + id + ":a", "group_oc_awake:" + id + ":a",
                          "group_catchup:" + id + ":a:d", "group_backfill:" + id + ":d", "group_extract:" + id + ":a:d",
                          "group_suggest:" + id + ":a:b:d"})
      sql("INSERT INTO app_meta (key, value) VALUES ('" + k + "', '1')");
  }
  sql("INSERT INTO app_meta (key, value) VALUES ('group_spoken:2026-01-01', '5')");
  const int64_t keys = count("SELECT COUNT(*) FROM app_meta WHERE key LIKE 'group%'");
  // % is a wildcard in LIKE. An id pasted unescaped into such a pattern would match the keys of
  // other groups, so the count must stay as it was.
  EXPECT_EQ(ok("delete_group", R"({"groupId":"%"})"), Json(nullptr));
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_meta WHERE key LIKE 'group%'"), keys);

  ok("delete_group", write_json(Json{{"groupId", g}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_meta WHERE key LIKE 'group%'"), keys - 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_meta WHERE instr(key, '" + g + "') > 0"), 0);
  for (std::string table : {"groups", "group_members", "group_messages", "group_relations", "group_memories"}) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + table + " WHERE group_id = '" + g + "'"), 0) << table;
    EXPECT_GT(count("SELECT COUNT(*) FROM " + table + " WHERE group_id = '" + keep + "'"), 0) << table;
  }
  EXPECT_EQ(key("group_spoken:2026-01-01"), "5");
}

}  // namespace
}  // namespace mirelo::test
