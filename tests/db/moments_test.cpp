/*
 * Runs the moments and comments queries against a migrated database and checks what they store, in
 * which order they list, and which OC's rows they touch. Rows come from the insert functions when
 * the round trip is the point, and from raw SQL when a test needs a fixed time or a damaged
 * column. Results carry two layers: the outer one says whether the query worked, the inner one
 * whether a row was found.
 */
#include "db/moments.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "base/json_write.h"
#include "support/migrated_db.h"

namespace mirelo {
namespace {

using test::MigratedDb;

class MomentsStore : public MigratedDb {
 protected:
  // A moment posted `minutes_ago` minutes before SQLite's now, by the OC itself.
  int64_t seed(std::string_view oc, int minutes_ago, std::string_view status = "none",
               std::string_view author_type = "oc") const {
    // SQLite computes the time, so the ages are measured on its own UTC clock and in its own text
    // format, not the test's.
    sql(fmt::format("INSERT INTO moments (user_id, author_type, author_name, text_content, image_status, posted_at) "
                    "VALUES ('{}', '{}', 'a', 't', '{}', datetime('now', '-{} minutes'))",
                    oc, author_type, status, minutes_ago));
    // The highest id is the row just inserted, as nothing else writes here.
    return count("SELECT max(id) FROM moments");
  }
};

TEST_F(MomentsStore, InsertReadsBackEveryColumn) {
  auto id = insert_moment(db(), "oc-1", "npc", "npc-7", "小林", "今天下雨", "雨中的街", "pending", R"(["阿明"])");
  ASSERT_TRUE(id) << id.error();
  auto bare = insert_moment(db(), "oc-1", "oc", std::nullopt, "我", "早", std::nullopt, "none", "[]");
  ASSERT_TRUE(bare) << bare.error();

  auto row = get_moment(db(), "oc-1", *id);
  ASSERT_TRUE(row && *row);
  const MomentRow& m = **row;
  EXPECT_EQ(m.id, *id);
  EXPECT_EQ(m.author_type, "npc");
  EXPECT_EQ(m.author_id, "npc-7");
  EXPECT_EQ(m.author_name, "小林");
  EXPECT_EQ(m.text_content, "今天下雨");
  EXPECT_EQ(m.image_prompt, "雨中的街");
  EXPECT_EQ(m.image_path, std::nullopt);
  EXPECT_EQ(m.image_status, "pending");
  EXPECT_EQ(m.likes_json, R"(["阿明"])");
  EXPECT_FALSE(m.user_liked);
  // 19 characters is "YYYY-MM-DD HH:MM:SS": 10 for the date, a space, 8 for the time.
  EXPECT_EQ(m.posted_at.size(), 19u);

  auto b = get_moment(db(), "oc-1", *bare);
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->author_id, std::nullopt);
  EXPECT_EQ((*b)->image_prompt, std::nullopt);
  // quote() turns SQL NULL into the word NULL but an empty string into two quote marks, so this
  // tells a missing value from an empty one.
  EXPECT_EQ(text(fmt::format("SELECT quote(image_prompt) || quote(author_id) FROM moments WHERE id = {}", *bare)),
            "NULLNULL");
}

TEST_F(MomentsStore, ListsNewestFirstWithTiesByHigherIdAndOnlyTheOcsOwn) {
  sql("INSERT INTO moments (user_id, author_type, author_name, text_content, posted_at) VALUES "
      "('oc-1', 'oc', 'a', 'old', '2026-01-01 10:00:00'),"
      "('oc-1', 'oc', 'a', 'tie-low', '2026-01-02 10:00:00'),"
      "('oc-1', 'oc', 'a', 'tie-high', '2026-01-02 10:00:00'),"
      "('oc-2', 'oc', 'a', 'other', '2026-01-03 10:00:00'),"
      "('oc-1', 'oc', 'a', 'newest', '2026-01-02 11:00:00')");
  // The limit of 3 cuts off "old". The oc-2 row is the newest in the table, so it would come first
  // if the OC were not filtered.
  auto rows = list_moments(db(), "oc-1", 3);
  ASSERT_TRUE(rows) << rows.error();
  std::vector<std::string> texts;
  for (const auto& r : *rows) texts.push_back(r.text_content);
  EXPECT_EQ(texts, (std::vector<std::string>{"newest", "tie-high", "tie-low"}));

  auto none = get_moment(db(), "oc-2", (*rows)[0].id);  // another OC's id
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(MomentsStore, ABadRowFailsTheWholeRead) {
  struct Case {
    std::string_view name;
    std::string_view update;
    std::string_view error;
  };
  // The index in each error is the zero-based column of the query. E4 B8 is a three-byte UTF-8
  // character cut short, and FF never occurs in UTF-8.
  for (const Case& c : {
           Case{"null time", "posted_at = NULL", "Invalid column type Null at index: 8, name: posted_at"},
           Case{"bad utf-8", "text_content = CAST(x'E4B8' AS TEXT)", "Invalid UTF-8 text at index: 4, name: text_content"},
           Case{"bad optional", "image_path = CAST(x'FF' AS TEXT)", "Invalid UTF-8 text at index: 6, name: image_path"},
       }) {
    sql("DELETE FROM moments");
    seed("oc-1", 1);
    seed("oc-1", 2);
    // Only one of the two rows is spoiled; the good one must not come back as a partial list.
    sql(fmt::format("UPDATE moments SET {} WHERE id = (SELECT min(id) FROM moments)", c.update));
    auto rows = list_moments(db(), "oc-1", 50);
    ASSERT_FALSE(rows) << c.name;
    EXPECT_EQ(rows.error(), c.error) << c.name;
  }
}

TEST_F(MomentsStore, LikesAreStoredAsGivenAndAMissingMomentIsFalse) {
  int64_t id = seed("oc-1", 1);
  for (bool liked : {true, true, false}) {
    auto r = set_moment_liked(db(), "oc-1", id, liked);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);  // a like that changes nothing still counts its row
    EXPECT_EQ(count(fmt::format("SELECT user_liked FROM moments WHERE id = {}", id)), liked ? 1 : 0);
  }
  // The moment exists but belongs to oc-1, so for oc-2 it counts as missing and its like stays 0.
  auto missing = set_moment_liked(db(), "oc-2", id, true);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_EQ(count(fmt::format("SELECT user_liked FROM moments WHERE id = {}", id)), 0);
}

TEST_F(MomentsStore, CommentsReadBackAndListOldestFirstAcrossMoments) {
  int64_t a = seed("oc-1", 1);
  int64_t b = seed("oc-1", 2);
  auto first = insert_moment_comment(db(), "oc-1", b, "user", "你", "好看");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->moment_id, b);
  EXPECT_EQ(first->author_type, "user");
  EXPECT_EQ(first->author_name, "你");
  EXPECT_EQ(first->text, "好看");
  EXPECT_EQ(first->created_at.size(), 19u);
  // The fixed dates in 2000 sort before the comment inserted just now. The two rows sharing a
  // second belong to different moments, so their order must come from the comment id.
  sql(fmt::format("INSERT INTO moment_comments (user_id, moment_id, author_type, author_name, text, created_at) VALUES "
                  "('oc-1', {0}, 'oc', 'o', 'earlier', '2000-01-01 00:00:00'),"
                  "('oc-1', {1}, 'npc', 'n', 'same-second-low', '2000-01-02 00:00:00'),"
                  "('oc-1', {0}, 'npc', 'n', 'same-second-high', '2000-01-02 00:00:00'),"
                  "('oc-1', 999, 'npc', 'n', 'not asked', '2000-01-01 00:00:00')",
                  a, b));

  // The ids are passed as b, then a, to show that the result follows time and not the order asked
  // for.
  const int64_t ids[] = {b, a};
  auto list = list_comments_for_moments(db(), ids);
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> texts;
  for (const auto& c : *list) texts.push_back(c.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"earlier", "same-second-low", "same-second-high", "好看"}));
  const MomentCommentView& c = list->back();
  // Compared as text, so the order of the JSON fields is checked as well as their values.
  EXPECT_EQ(write_json(to_json(c)),
            fmt::format(R"({{"id":{},"moment_id":{},"author_type":"user","author_name":"你","text":"好看","created_at":"{}"}})",
                        c.id, b, c.created_at));
}

TEST_F(MomentsStore, NoIdsListsNothingWithoutOpeningTheDatabase) {
  auto list = list_comments_for_moments(data_dir() / "missing" / "mirelo.db", {});
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  // The same path with one id fails, which proves that the empty list above returned before the
  // open.
  EXPECT_FALSE(list_comments_for_moments(data_dir() / "missing" / "mirelo.db", std::vector<int64_t>{1}));
}

TEST_F(MomentsStore, LastOwnPostIgnoresNpcPosts) {
  auto none = last_oc_moment_at(db(), "oc-1");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Both decoys are later than the expected row: the NPC post in February and the other OC's in
  // March. Missing either filter would return the wrong date.
  sql("INSERT INTO moments (user_id, author_type, author_name, text_content, posted_at) VALUES "
      "('oc-1', 'oc', 'a', 't', '2026-01-01 10:00:00'), ('oc-1', 'npc', 'n', 't', '2026-02-01 10:00:00'),"
      "('oc-2', 'oc', 'a', 't', '2026-03-01 10:00:00')");
  auto last = last_oc_moment_at(db(), "oc-1");
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(*last, "2026-01-01 10:00:00");
}

TEST_F(MomentsStore, StalePendingPicturesFailAfterFiveMinutes) {
  int64_t stale = seed("oc-1", 6, "pending");
  int64_t fresh = seed("oc-1", 4, "pending");
  int64_t done = seed("oc-1", 60, "done");
  int64_t none = seed("oc-1", 60, "none");
  int64_t other = seed("oc-2", 60, "pending");
  // Only the first row is pending, older than five minutes and owned by oc-1, hence a count of 1.
  // Ages of 6 and 4 minutes leave a minute's margin on each side, so a slow run does not change
  // the outcome.
  auto n = fail_stale_moment_images(db(), "oc-1");
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 1);
  auto status = [&](int64_t id) { return text(fmt::format("SELECT image_status FROM moments WHERE id = {}", id)); };
  EXPECT_EQ(status(stale), "failed");
  EXPECT_EQ(status(fresh), "pending");
  EXPECT_EQ(status(done), "done");
  EXPECT_EQ(status(none), "none");
  EXPECT_EQ(status(other), "pending");
}

}  // namespace
}  // namespace mirelo
