/*
 * Checks how long-term memories are saved, searched, recalled and deleted, with a new fixture
 * object, and so a new MemoryEnv, for each test. A save looks for an exact copy and then for
 * containment, and inserts a row when neither matches; a match gives an empty optional instead of
 * an id. The tests therefore read three things together: the returned optional, the rows in the
 * table, and the captured log lines. A save also needs its owner in oc_registry, and a group save
 * needs its group row, so setup has to register these first.
 */
#include <gtest/gtest.h>

#include <string>

#include "db/memory.h"
#include "db/oc_registry.h"
#include "memory/fixture.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

#include "db/memory_texts.inc"
#include "memory/example_texts.inc"

// Captured lines carry the "[memory] " tag in front of the message, and lines() below compares
// whole texts, so the tag has to be part of the constant.
const std::string kExactLine = std::string("[memory] ") + kExactDuplicateLine;
const std::string kFuzzyLine = std::string("[memory] ") + kFuzzyDuplicateLine;

struct StoreTest : ::testing::Test {
  MemoryEnv env;

  // Saving for an owner without a registry row ends in kOcGoneError, so the owners used below are
  // registered before a test body runs.
  StoreTest() {
    for (const char* oc : {"a", "b", "c", "d"}) env.register_oc(oc);
  }

  // An empty result stands for both "merged into an existing row" and "failed". The EXPECT_TRUE
  // keeps them apart: a failure marks the test as failed even where the caller expects nullopt.
  // The error text is streamed only on failure, which matters because error() may not be read
  // while r holds a value.
  std::optional<std::int64_t> save(std::string_view content, std::int32_t importance = 5, std::string_view oc = "a",
                                   std::string_view tags = "t") {
    auto r = save_memory(env.db(), oc, content, tags, importance);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(std::nullopt);
  }
  std::int64_t rows(std::string_view oc = "a") {
    return env.count(fmt::format("SELECT COUNT(*) FROM long_term_memory WHERE user_id = '{}'", oc));
  }
  // Counts whole-line matches, so a line with extra text around the message does not count.
  std::int64_t lines(const LogCapture& log, const std::string& text) {
    std::int64_t n = 0;
    for (const auto& l : log.lines()) n += l.text == text;
    return n;
  }
};

// Importance is limited to 1..10: 15 becomes 10, and 0, -3 and the smallest int32 become 1. The
// content must differ between cases without one containing another: adding a case 1 after 15 would
// fail, because "memory with importance 1" lies inside "memory with importance 15" and would be
// merged.
TEST_F(StoreTest, ImportanceIsClampedAndTheRowCarriesWhatWasGiven) {
  struct Case {
    std::int32_t given, stored;
  } cases[] = {{0, 1}, {15, 10}, {-3, 1}, {7, 7}, {std::numeric_limits<std::int32_t>::min(), 1}};
  for (const auto& c : cases) {
    const std::string content = fmt::format("memory with importance {}", c.given);
    auto id = save(content, c.given, "a", "k1,k2");
    ASSERT_TRUE(id);
    auto items = list_memories(env.db(), "a").value();
    auto it = std::find_if(items.begin(), items.end(), [&](const MemoryItem& m) { return m.id == *id; });
    ASSERT_NE(it, items.end());
    EXPECT_EQ(it->importance_score, c.stored) << c.given;
    EXPECT_EQ(it->memory_content, content);
    EXPECT_EQ(it->tags, "k1,k2");
    EXPECT_EQ(it->source_group_id, std::nullopt);
    // A timestamp such as "2025-01-01 00:00:01" has 10 + 1 + 8 = 19 characters.
    EXPECT_EQ(it->created_at.size(), 19u);
  }
}

// The stored importance is the larger of old and new: 6 then 8 gives 8, and a later 3 leaves it at
// 8. The tags of the copies are dropped, so "rain" stays.
TEST_F(StoreTest, AnExactCopyOnlyRaisesTheImportanceAndKeepsTheTags) {
  auto first = save("likes rainy days", 6, "a", "rain");
  ASSERT_TRUE(first);
  LogCapture log;
  EXPECT_EQ(save("likes rainy days", 8, "a", "other"), std::nullopt);
  EXPECT_EQ(env.count("SELECT importance_score FROM long_term_memory"), 8);
  EXPECT_EQ(save("likes rainy days", 3), std::nullopt);
  EXPECT_EQ(env.count("SELECT importance_score FROM long_term_memory"), 8);
  EXPECT_EQ(query_text(env.db(), "SELECT tags FROM long_term_memory"), "rain");
  // Both copies are logged, including the one with importance 3 that changed nothing.
  EXPECT_EQ(lines(log, kExactLine), 2);
  EXPECT_EQ(rows(), 1);
  // Another OC has its own memories.
  EXPECT_TRUE(save("likes rainy days", 5, "b"));
  // The exact test is case-sensitive and untrimmed.
  EXPECT_TRUE(save(" Likes rainy days", 5, "c"));
  EXPECT_TRUE(save("Likes rainy days", 5, "d"));
}

// A new text is dropped when it lies inside a stored one or a stored one lies inside it. Below
// four characters the check is skipped, which is why the short text gets a row of its own and the
// count ends at 2.
TEST_F(StoreTest, ContainmentBothWaysFromFourCharacters) {
  ASSERT_TRUE(save(kStoredCatsAndDogs));
  LogCapture log;
  EXPECT_TRUE(save(kShortLikesCats)) << "three characters are not tested for containment";
  EXPECT_EQ(save(kUserLikesCats), std::nullopt);
  EXPECT_EQ(save(kCatsDogsAndBirds), std::nullopt);
  EXPECT_EQ(lines(log, kFuzzyLine), 2);
  EXPECT_EQ(rows(), 2);

  // LIKE folds ASCII letters only.
  ASSERT_TRUE(save("Prefers GREEN tea"));
  // Differs from the stored text in ASCII case alone, so it counts as contained.
  EXPECT_EQ(save("prefers green TEA"), std::nullopt);
  ASSERT_TRUE(save("Ärger mit dem Chef"));
  // The ASCII letters would fold, but "ä" and "Ä" stay different, so the longer text does not
  // contain the stored one and gets its own row.
  EXPECT_TRUE(save("ärger mit dem chef, oft"));
}

TEST_F(StoreTest, PercentUnderscoreAndBackslashMatchOnlyThemselves) {
  ASSERT_TRUE(save(kPercentUnderscore));
  ASSERT_TRUE(save("ab\\cd"));
  // As patterns "%" and "_" would match these.
  EXPECT_TRUE(save("100 and X true 100ab真的"));
  // The parentheses make this pointer arithmetic: the first five bytes of the constant are skipped
  // and "100xy" takes their place. Wildcards left unescaped could accept such a text.
  EXPECT_TRUE(save(std::string("100") + "xy" + (kPercentUnderscore + 5)));
  // Four backslashes in the source are two in the text. The stored memory has one, so it is not
  // literally contained here.
  EXPECT_TRUE(save("ab\\\\cd and more"));
  // Literally contained, either way.
  EXPECT_EQ(save(std::string("so: ") + kPercentUnderscore + " really"), std::nullopt);
  // Exactly four characters, the shortest text that is still tested for containment.
  EXPECT_EQ(save("00%_"), std::nullopt);
  EXPECT_EQ(save("x ab\\cd y"), std::nullopt);
}

// The second empty save is caught by the exact comparison, which has no minimum length, so the
// table ends with one empty row and one real one.
TEST_F(StoreTest, AnEmptyMemoryIsKeptButDoesNotSwallowLaterOnes) {
  EXPECT_TRUE(save(""));
  EXPECT_EQ(save(""), std::nullopt);
  // The empty text is inside every text; it must not make this a copy.
  EXPECT_TRUE(save("enjoys long walks"));
  EXPECT_EQ(rows(), 2);
}

TEST_F(StoreTest, AFailingContainmentCheckStillInserts) {
  ASSERT_TRUE(save("aaaa"));
  // A LIKE pattern this long is refused by SQLite: the check fails, and the
  // memory (which contains "aaaa") is stored all the same.
  EXPECT_TRUE(save(std::string(60000, 'a')));
  EXPECT_EQ(rows(), 2);
}

TEST_F(StoreTest, GroupMemoriesAreSilentAndKeepTheirSource) {
  env.sql("INSERT INTO groups (group_id, name) VALUES ('g1', 'band')");
  ASSERT_TRUE(save("plays the violin"));
  LogCapture log;
  // An exact copy coming from a group still raises the plain memory, here from the default 5 to 9,
  // and writes no log line, unlike save_memory.
  EXPECT_EQ(save_group_memory(env.db(), "a", "plays the violin", "", 9, "g1", "Mia").value(), std::nullopt);
  EXPECT_EQ(save_group_memory(env.db(), "a", "plays the violin well", "", 9, "g1", "Mia").value(), std::nullopt);
  // The importance limit applies to group saves too: 99 is stored as 10.
  auto id = save_group_memory(env.db(), "a", "has a cat named Tofu", "cat", 99, "g1", "Mia").value();
  ASSERT_TRUE(id);
  EXPECT_TRUE(log.lines().empty());
  auto items = list_memories(env.db(), "a").value();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].importance_score, 10);
  EXPECT_EQ(items[0].source_group_id, "g1");
  EXPECT_EQ(items[0].source_speaker, "Mia");
  EXPECT_EQ(items[1].importance_score, 9) << "the exact copy raised the plain memory";

  // Once the group is gone (dissolved while its extraction ran), nothing is written.
  env.sql("DELETE FROM groups");
  auto outcome = [&](std::string_view content, std::int32_t importance) {
    auto r = save_group_memory(env.db(), "a", content, "", importance, "g1", "Mia");
    return r ? std::string("written") : r.error();
  };
  EXPECT_EQ(outcome("has a dog named Mochi", 5), "Query returned no rows");
  // Importance 10 is above the stored 9, so a raise that slipped through would show in the last
  // check. The missing group blocks updates as well as inserts.
  EXPECT_EQ(outcome("plays the violin", 10), "Query returned no rows");
  items = list_memories(env.db(), "a").value();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].importance_score, 9);
}

// An extraction may end after the user deleted its OC: no save writes for her.
TEST_F(StoreTest, OnceTheOcIsGoneNothingIsWritten) {
  env.sql("INSERT INTO groups (group_id, name) VALUES ('g1', 'band')");
  ASSERT_TRUE(save("plays the violin", 3));
  env.sql("DELETE FROM oc_registry WHERE oc_id = 'a'");
  // Takes the result by value, so the calls of save_memory and save_group_memory can share it;
  // both return the same expected type.
  auto outcome = [&](std::expected<std::optional<std::int64_t>, std::string> r) {
    return r ? std::string("written") : r.error();
  };
  EXPECT_EQ(outcome(save_memory(env.db(), "a", "has a cat named Tofu", "cat", 5)), kOcGoneError);
  // The stored importance is 3, so a raise to 9 would be visible in the final query.
  EXPECT_EQ(outcome(save_memory(env.db(), "a", "plays the violin", "", 9)), kOcGoneError) << "the exact copy";
  // Group g1 still exists here, so the error can come only from the missing OC.
  EXPECT_EQ(outcome(save_group_memory(env.db(), "a", "has a dog", "", 5, "g1", "Mia")), kOcGoneError);
  EXPECT_EQ(query_column(env.db(), "SELECT memory_content || '|' || importance_score FROM long_term_memory"),
            (std::vector<std::string>{"plays the violin|3"}));
}

// Matches are ordered by importance, highest first, and cut at the limit. Row m5 has NULL tags and
// must not match or cause an error; m6 belongs to another OC and, with importance 10, would lead
// the cat results if the owner filter were lost.
TEST_F(StoreTest, TagQueryMatchesKeywordsAsPlainText) {
  const auto cat_pet = env.put("a", "m1", kCatPetTags, 5, std::nullopt, "2025-01-01 00:00:01");
  const auto kitten = env.put("a", "m2", kKittenTags, 7);
  const auto underscored = env.put("a", "m3", "snake_case", 5, std::nullopt, "2025-01-01 00:00:02");
  const auto upper = env.put("a", "m4", "BIG Dog", 1);
  env.sql("INSERT INTO long_term_memory (user_id, memory_content, tags) VALUES ('a', 'm5', NULL)");
  env.put("b", "m6", kCatPetTags, 10);

  // Several keywords are joined by OR: "nothing" matches no tag, yet "case" still finds
  // snake_case. With kCat and "dog" three rows match (importance 7, 5 and 1), and limit 2 drops
  // the last. "_" and "%" are ordinary characters, and an empty keyword list gives no rows.
  struct Case {
    std::vector<std::string> keywords;
    std::int64_t limit;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {{kCat}, 8, {kitten, cat_pet}},
      {{"_"}, 8, {underscored}},
      {{"%"}, 8, {}},
      {{"dog"}, 8, {upper}},
      {{"nothing", "case"}, 8, {underscored}},
      {{kCat, "dog"}, 2, {kitten, cat_pet}},
      {{}, 8, {}},
  };
  for (const auto& c : cases) {
    auto got = query_memories_by_tags(env.db(), "a", c.keywords, c.limit);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(ids_of(*got), c.ids) << (c.keywords.empty() ? "" : c.keywords[0]);
  }
}

TEST_F(StoreTest, TwoRoundRecallTopsUpWithTheMostImportant) {
  std::vector<std::int64_t> others;
  // Importance runs from 1 to 7, so others[6] is the strongest filler and others[0] the weakest.
  for (int i = 0; i < 7; ++i)
    others.push_back(env.put("a", fmt::format("other {}", i), "x", i + 1, std::nullopt,
                             fmt::format("2025-01-0{} 00:00:00", i + 1)));
  const auto h1 = env.put("a", "hit 1", "music", 2);
  const auto h2 = env.put("a", "hit 2", "jazz music", 9);
  const auto h3 = env.put("a", "hit 3", "music", 2, std::nullopt, "2025-02-01 00:00:00");

  LogCapture log;
  auto got = recall_memories_two_round(env.db(), "a", {"music"}, 8).value();
  // Round one finds the three music rows, h2 first with importance 9. Five places remain of 8, and
  // round two fills them with the strongest rows not yet taken: importance 7, 6, 5, 4 and 3, which
  // are others[6] down to others[2].
  EXPECT_EQ(ids_of(got), (std::vector<std::int64_t>{h2, h3, h1, others[6], others[5], others[4], others[3], others[2]}));
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(log.contains("[memory] " + fmt::format(kRound1Line, 3, 8)));
  EXPECT_TRUE(log.contains("[memory] " + fmt::format(kRound2Line, 8)));

  LogCapture only_first;
  // Three rows match but the limit is 2, so round one fills it and the second round, with its log
  // line, does not happen.
  EXPECT_EQ(recall_memories_two_round(env.db(), "a", {"music"}, 2).value().size(), 2u);
  EXPECT_EQ(only_first.lines().size(), 1u);

  // No keywords: simply the most important.
  EXPECT_EQ(ids_of(recall_memories_two_round(env.db(), "a", {}, 2).value()), (std::vector<std::int64_t>{h2, others[6]}));
}

TEST_F(StoreTest, DeletingAMemoryCleansTheOcsScenesInOneGo) {
  const auto m5 = env.put("a", "five");
  const auto keep = env.put("b", "other oc's memory");
  // Inserts a scene with an old updated_at, so that a rewrite can be noticed, and returns the
  // highest id, which is the row just added because no scene has been deleted yet.
  auto scene = [&](std::string_view oc, std::string_view members) {
    env.sql(fmt::format("INSERT INTO memory_scenes (user_id, title, summary, member_ids, updated_at) VALUES ('{}', "
                        "'t', 's', '{}', '2000-01-01 00:00:00')",
                        oc, members));
    return env.count("SELECT MAX(id) FROM memory_scenes");
  };
  const std::string id = std::to_string(m5);
  // Removing the memory leaves one member, [9], and a scene that small is deleted.
  const auto pair = scene("a", "[" + id + ",9]");
  // The id appears twice and both places must go; [9,12] still has two members, so the scene stays
  // with a new updated_at.
  const auto triple = scene("a", "[" + id + ",9," + id + ",12]");
  // The missing bracket makes this invalid JSON. Such a scene is left as it is and does not stop
  // the deletion.
  const auto broken = scene("a", "[" + id + ",9");
  const auto other_oc = scene("b", "[" + id + ",9]");

  ASSERT_TRUE(delete_memory_with_scenes(env.db(), "a", m5));
  EXPECT_EQ(env.count(fmt::format("SELECT COUNT(*) FROM memory_scenes WHERE id = {}", pair)), 0);
  EXPECT_EQ(query_text(env.db(), fmt::format("SELECT member_ids FROM memory_scenes WHERE id = {}", triple)), "[9,12]");
  EXPECT_NE(query_text(env.db(), fmt::format("SELECT updated_at FROM memory_scenes WHERE id = {}", triple)),
            "2000-01-01 00:00:00");
  EXPECT_EQ(query_text(env.db(), fmt::format("SELECT member_ids FROM memory_scenes WHERE id = {}", broken)),
            "[" + id + ",9");
  EXPECT_EQ(query_text(env.db(), fmt::format("SELECT member_ids FROM memory_scenes WHERE id = {}", other_oc)),
            "[" + id + ",9]");
  EXPECT_EQ(env.count("SELECT COUNT(*) FROM long_term_memory"), 1);

  // Another OC's memory is not the active OC's to delete; an unknown id is no error.
  EXPECT_TRUE(delete_memory_with_scenes(env.db(), "a", keep));
  EXPECT_TRUE(delete_memory_with_scenes(env.db(), "a", 987654));
  EXPECT_EQ(env.count("SELECT COUNT(*) FROM long_term_memory"), 1);
}

TEST_F(StoreTest, ListingAndCountingReadRowsStrictly) {
  EXPECT_EQ(count_memory_embeddings(env.db(), "a").value().total, 0);
  env.put("a", "with vector", "", 5, std::string(kEmbeddingBlobBytes, '\0'));
  env.sql("INSERT INTO long_term_memory (user_id, memory_content, tags, created_at) VALUES ('a', 'no tags', NULL, "
          "'2024-01-01 00:00:00')");
  auto coverage = count_memory_embeddings(env.db(), "a").value();
  EXPECT_EQ(coverage.embedded, 1);
  EXPECT_EQ(coverage.total, 2);
  auto items = list_memories(env.db(), "a").value();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].tags, "");
  // Compares the exact JSON text, so key order matters too, and absent sources must appear as
  // null. Doubled braces are how fmt writes a single one.
  EXPECT_EQ(to_json(items[1]).dump(),
            fmt::format(R"({{"id":{},"memory_content":"no tags","tags":"","importance_score":5,)"
                        R"("created_at":"2024-01-01 00:00:00","source_group_id":null,"source_speaker":null}})",
                        items[1].id));

  struct Bad {
    const char* sql;
  } bad[] = {
      {"INSERT INTO long_term_memory (user_id, memory_content, created_at) VALUES ('a', 'c', NULL)"},
      {"INSERT INTO long_term_memory (user_id, memory_content, importance_score) VALUES ('a', 'c', NULL)"},
      {"INSERT INTO long_term_memory (user_id, memory_content, importance_score) VALUES ('a', 'c', 5000000000)"},
  };
  for (const auto& b : bad) {
    // Removes the previous bad row, so that each statement has to make the listing fail by itself.
    env.sql("DELETE FROM long_term_memory WHERE user_id = 'x'");
    // Redirects the row to owner 'x' by replacing the first quoted 'a', so the valid rows of "a"
    // play no part. One unreadable row fails the whole listing instead of being skipped.
    env.sql(std::string(b.sql).replace(std::string(b.sql).find("'a'"), 3, "'x'"));
    EXPECT_FALSE(list_memories(env.db(), "x")) << b.sql;
  }
}

}  // namespace
}  // namespace mirelo::test
