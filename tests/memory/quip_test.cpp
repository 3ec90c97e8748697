/*
 * Checks how quips are picked for display, picked at random and replaced as a group, directly on
 * the quip_pool and quip_history tables. A pick reads the history to limit itself and then adds
 * its own row, so the order of picks inside a test matters. The fixture empties both tables and
 * makes OC "a" active, and each test inserts just the quips and the backdated history rows it
 * needs.
 */
#include <gtest/gtest.h>

#include <set>

#include "commands/memory.h"
#include "db/quip.h"
#include "memory/fixture.h"

namespace mirelo::test {
namespace {

struct QuipTest : ::testing::Test {
  MemoryEnv env;

  QuipTest() {
    env.sql("DELETE FROM quip_pool; DELETE FROM quip_history;");
    env.sql("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', 'a')");
  }
  // The highest id belongs to the row just inserted, and tests use it to write history for that
  // quip.
  std::int64_t quip(std::string_view oc, std::string_view scene, std::string_view mood, std::string_view text) {
    env.sql(fmt::format("INSERT INTO quip_pool (user_id, scene_tag, mood, content) VALUES ('{}', '{}', '{}', '{}')", oc,
                        scene, mood, text));
    return env.count("SELECT MAX(id) FROM quip_pool");
  }
  // A history row `minutes` ago.
  void shown(std::string_view oc, std::int64_t quip_id, std::string_view scene, int minutes) {
    env.sql(fmt::format("INSERT INTO quip_history (user_id, quip_id, scene_tag, shown_at) VALUES ('{}', {}, '{}', "
                        "datetime('now', '-{} minutes'))",
                        oc, quip_id, scene, minutes));
  }
  // A database error is reported as a test failure and then returned as no quip. A successful pick
  // leaves a history row that counts against the picks after it.
  std::optional<std::string> pick(std::string_view scene, std::string_view mood, std::string_view oc = "a") {
    auto r = pick_quip(env.db(), oc, scene, mood);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(std::nullopt);
  }
};

TEST_F(QuipTest, TwoQuipsOfASceneWithinTenMinutesStopFurtherPicks) {
  const auto q = quip("a", "coding", "happy", "h");
  quip("a", "coding", "sad", "s");
  quip("a", "gaming", "happy", "g");
  shown("a", q, "coding", 70);  // out of the window, and out of the hour
  // No quip has id 999: the limit counts history rows of the scene, whether or not their quip
  // exists.
  shown("a", 999, "coding", 9);
  EXPECT_EQ(pick("coding", "sad"), "s") << "one recent quip still allows another";
  // The pick of "s" was the second within ten minutes, so the scene is closed for all three moods.
  // "h" was last shown 70 minutes ago, so the hour rule is not what holds it back.
  for (const char* mood : {"happy", "sad", "neutral"}) EXPECT_EQ(pick("coding", mood), std::nullopt) << mood;
  EXPECT_EQ(pick("gaming", "happy"), "g") << "other scenes are counted apart";
  EXPECT_EQ(pick("coding", "happy", "b"), std::nullopt) << "other OCs have their own pool";
}

TEST_F(QuipTest, QuipsShownWithinTheHourAreLeftOutAndTheLeastShownWins) {
  std::vector<std::int64_t> group;
  for (int i = 0; i < 8; ++i) group.push_back(quip("a", "art", "clingy", fmt::format("q{}", i)));
  // Shown in another scene: the hour rule does not look at the scene.
  for (int i = 0; i < 7; ++i) shown("a", group[i], "other", 30);
  shown("a", group[7], "art", 61);
  EXPECT_EQ(pick("art", "clingy"), "q7");
  // The scene has one recent row, below the limit of two, so the empty result comes from the hour
  // rule: q7 has just been shown.
  EXPECT_EQ(pick("art", "clingy"), std::nullopt);

  const auto often = quip("a", "music", "happy", "often");
  const auto never = quip("a", "music", "happy", "never");
  shown("a", often, "x", 120);
  shown("a", often, "x", 180);
  // Both quips are outside the hour, with two showings against none. A blind random choice would
  // pass all five rounds once in 32 times.
  for (int i = 0; i < 5; ++i) {
    env.sql("DELETE FROM quip_history WHERE scene_tag = 'music'");
    // Without removing the pick's own row, "never" would be left out by the hour rule in the next
    // round.
    env.sql(fmt::format("DELETE FROM quip_history WHERE quip_id = {}", never));
    EXPECT_EQ(pick("music", "happy"), "never");
  }
}

// History older than a day goes, but only for the OC that picks: its 25-hour row disappears, while
// its 23-hour row and the other OC's 25-hour row stay.
TEST_F(QuipTest, APickRecordsItselfAndPurgesOnlyThisOcsOldHistory) {
  const auto q = quip("a", "coding", "happy", "h");
  shown("a", q, "coding", 25 * 60);
  shown("b", q, "coding", 25 * 60);
  shown("a", q, "old", 23 * 60);
  EXPECT_EQ(pick("coding", "happy"), "h");
  EXPECT_EQ(query_column(env.db(), "SELECT user_id || ':' || scene_tag FROM quip_history ORDER BY id"),
            (std::vector<std::string>{"b:coding", "a:old", "a:coding"}));
  EXPECT_EQ(env.count(fmt::format("SELECT quip_id FROM quip_history WHERE user_id = 'a' AND scene_tag = 'coding'")), q);
}

// "spoiled" is looked up as "clingy" and an unknown mood as "neutral". Finding no quip is a
// success that carries a JSON null.
TEST_F(QuipTest, TheCommandFoldsTheMoodForTheActiveOc) {
  quip("a", "coding", "clingy", "c");
  quip("a", "coding", "neutral", "n");
  quip("b", "coding", "happy", "other oc");
  EXPECT_EQ(get_random_quip(env.db(), "coding", "spoiled").value(), Json("c"));
  EXPECT_EQ(get_random_quip(env.db(), "coding", "no such mood").value(), Json("n"));
  EXPECT_EQ(get_random_quip(env.db(), "coding", "happy").value(), Json(nullptr));
}

// One scene holds a "sad" quip, so the random scene has a single possible answer. A mood without
// quips gives nullopt, not an error.
TEST_F(QuipTest, RandomPicksWriteNoHistory) {
  EXPECT_EQ(random_quip(env.db(), "a", "coding", "happy").value(), std::nullopt);
  quip("a", "coding", "happy", "h");
  quip("a", "gaming", "sad", "s");
  EXPECT_EQ(random_quip(env.db(), "a", "coding", "happy").value(), "h");
  EXPECT_EQ(random_scene_for_mood(env.db(), "a", "sad").value(), "gaming");
  EXPECT_EQ(random_scene_for_mood(env.db(), "a", "grumpy").value(), std::nullopt);
  EXPECT_EQ(env.count("SELECT COUNT(*) FROM quip_history"), 0);
}

TEST_F(QuipTest, ReplacingAGroupIsAllOrNothing) {
  quip("a", "coding", "happy", "old 1");
  quip("a", "coding", "happy", "old 2");
  quip("a", "coding", "sad", "other group");
  // Duplicates and order are kept as given, and the same scene's other mood is not touched.
  ASSERT_TRUE(replace_quip_group(env.db(), "a", "coding", "happy", {"new", "new", "third"}));
  auto texts = [&](std::string_view mood) {
    return query_column(env.db(), fmt::format("SELECT content FROM quip_pool WHERE user_id = 'a' AND mood = '{}' "
                                              "ORDER BY id",
                                              mood));
  };
  EXPECT_EQ(texts("happy"), (std::vector<std::string>{"new", "new", "third"}));
  EXPECT_EQ(texts("sad"), (std::vector<std::string>{"other group"}));

  env.sql("CREATE TRIGGER refuse_boom BEFORE INSERT ON quip_pool WHEN NEW.content = 'boom' BEGIN SELECT "
          "RAISE(ABORT, 'refused'); END");
  // The third insert is refused after the old rows were replaced by "x" and "y", so the old group
  // can only be intact if the whole change was rolled back.
  auto failed = replace_quip_group(env.db(), "a", "coding", "happy", {"x", "y", "boom", "z"});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("refused"), std::string::npos) << failed.error();
  EXPECT_EQ(texts("happy"), (std::vector<std::string>{"new", "new", "third"}));
}

}  // namespace
}  // namespace mirelo::test
