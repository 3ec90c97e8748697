/*
 * Covers memory recall from the score arithmetic up to the full three-route query. The vector,
 * full-text and tag routes each return a ranked list, the lists are fused by reciprocal rank with
 * an importance bonus, and the most important memories stand in when nothing is found. Memories
 * are served from a cache, so many tests run a cached route next to its uncached counterpart and
 * demand equal results. Writes through the store's functions must show in the next recall, whereas
 * rows changed by raw SQL have to be in place before the cache is filled or be followed by
 * forget_cached_memories.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "app/orphan_sweep.h"
#include "db/memory_cache.h"
#include "db/retrieval.h"
#include "embedding/memory_rows.h"
#include "embedding/embed_test_util.h"
#include "memory/fixture.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

#include "db/retrieval_texts.inc"

using namespace std::chrono_literals;
using Ids = std::vector<std::int64_t>;

// Plain text bypasses fmt here; the template overload below fills in placeholders. Both add the
// prefix that the log lines carry.
std::string line(const char* text) { return std::string("[memory] ") + text; }

template <typename... Args>
std::string line(fmt::format_string<Args...> f, Args&&... args) {
  return "[memory] " + fmt::format(f, std::forward<Args>(args)...);
}

// An embedder that answers with `vector` at once and counts its calls.
RecallOptions fixed_query(Embedding vector) {
  RecallOptions options;
  // The vector is moved into the lambda, so the returned options own it and stay usable after this
  // function ends. One copy is returned for each text asked about.
  options.embed = [vector = std::move(vector)](const std::filesystem::path&, const std::vector<std::string>& texts) {
    return std::expected<std::vector<Embedding>, std::string>(std::vector<Embedding>(texts.size(), vector));
  };
  return options;
}

MemoryItem item(std::int64_t id, std::int32_t importance, std::string content = "") {
  MemoryItem m;
  m.id = id;
  m.importance_score = importance;
  m.memory_content = std::move(content);
  return m;
}

// An item at zero-based position p in a list earns 1/(60+p), summed over the lists, and 0.003 per
// importance point is added at the end. In the first case item 1 has 2/60 + 0.015 = 0.0483 against
// 1/61 + 0.030 = 0.0464 for item 2. With importance 4 it drops to 0.0453 and loses.
TEST(Fusion, RanksByReciprocalRankThenImportanceThenId) {
  using List = std::vector<MemoryItem>;
  struct Case {
    const char* what;
    std::vector<List> lists;
    std::size_t limit;
    Ids expected;
  } cases[] = {
      {"first of two routes beats first of one with 5 more importance",
       {{item(1, 5), item(2, 10)}, {item(1, 5)}, {}}, 5, {1, 2}},
      {"but not 6 more importance (6 x 0.003 > 1/60)", {{item(1, 4), item(2, 10)}, {item(1, 4)}, {}}, 5, {2, 1}},
      {"equal fused scores: more important first", {{item(3, 5)}, {item(4, 6)}, {}}, 5, {4, 3}},
      {"equal score and importance: smaller id first", {{item(9, 5)}, {item(7, 5)}, {item(8, 5)}}, 5, {7, 8, 9}},
      {"later positions add less", {{item(1, 5), item(2, 5), item(3, 5)}, {item(3, 5)}, {item(2, 5)}}, 2, {2, 3}},
      {"all three routes", {{item(5, 1)}, {item(5, 1)}, {item(5, 1), item(6, 10)}}, 5, {5, 6}},
      {"limit cuts", {{item(1, 5), item(2, 5), item(3, 5)}, {}, {}}, 2, {1, 2}},
      {"nothing", {{}, {}}, 5, {}},
  };
  for (const auto& c : cases) {
    std::vector<const List*> lists;
    // The fusion takes pointers to the lists, so they must point into the case itself and not into
    // copies made by the loop.
    for (const auto& l : c.lists) lists.push_back(&l);
    EXPECT_EQ(ids_of(finish_fused_recall(fuse_rrf(lists), c.limit)), c.expected) << c.what;
  }
}

TEST(Fusion, KeepsTheFirstItemSeenAndSumsInDouble) {
  std::vector<MemoryItem> vec = {item(1, 5, "from vector"), item(2, 5)};
  std::vector<MemoryItem> fts = {item(2, 5), item(1, 5, "from text")};
  auto fused = fuse_rrf({&vec, &fts});
  ASSERT_EQ(fused.size(), 2u);
  // Both score 1/60 + 1/61: the tie goes to the smaller id.
  EXPECT_EQ(fused[0].item.id, 1);
  // The text-route copy of item 1 has other content; the copy from the list given first is the one
  // that is kept.
  EXPECT_EQ(fused[0].item.memory_content, "from vector");
  // The comparison is exact and holds only if the sum is made in double. The score here has no
  // importance bonus yet, since finish_fused_recall adds it.
  EXPECT_EQ(fused[0].score, 1.0 / 60.0 + 1.0 / 61.0);
}

// The query becomes one quoted phrase, so its own quotes are doubled to stay literal. White space
// alone, U+3000 included, gives no query at all. In the last case the output has one space more
// than the input, next to the CJK character.
TEST(FtsMatchQuery, OnePhraseWithQuotesDoubled) {
  EXPECT_EQ(fts_match_query("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(fts_match_query(" \u3000\t"), std::nullopt);
  EXPECT_EQ(fts_match_query("\u732b x"), "\"\u732b  x\"");
}

struct RecallTest : ::testing::Test {
  MemoryEnv env;

  std::vector<MemoryItem> recall(std::string_view query, const RecallOptions& options, std::size_t limit = 5) {
    return recall_three_routes(env.runtime, env.db(), "a", query, limit, options);
  }
};

// The vector route fails in three ways: a refusal, an answer that comes too late and a success
// without vectors. Each time the tagged memory is still found by text and tag, and the unrelated
// one with importance 9 stays out because the fallback is used only when no route finds anything.
TEST_F(RecallTest, FailedOrSlowEmbeddingLeavesTheOtherRoutes) {
  const auto tagged = env.put("a", "walks the dog", "dog", 5, blob_of(axis_vector(0)));
  env.put("a", "unrelated", "x", 9, blob_of(axis_vector(1)));

  env.server.set_reply("/embed", answer(503));
  // Asking the same refusing server directly yields the error text that the recall's log line is
  // expected to repeat.
  const std::string refusal = embed_texts(env.db(), {"dog"}).error();
  {
    LogCapture log;
    EXPECT_EQ(ids_of(recall("dog", {})), (Ids{tagged}));
    EXPECT_TRUE(log.contains(line(kVectorEmbedFailedLine, refusal)));
    EXPECT_TRUE(log.contains(line(kRecallSummaryLine, 0, 1, 1, 1)));
  }
  {
    env.server.set_reply("/embed", late(3000ms, 200, embed_body(1)));
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ids_of(recall("dog", {})), (Ids{tagged}));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(log.contains(line(kVectorTimeoutLine, 2)));
    // The answer would take 3 s and the route gives up after 2 s, so the elapsed time has to fall
    // between the two.
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 3s) << "the late answer is not waited for";
  }
  {
    LogCapture log;
    RecallOptions empty;
    empty.embed = [](const std::filesystem::path&, const std::vector<std::string>&) {
      return std::expected<std::vector<Embedding>, std::string>(std::vector<Embedding>{});
    };
    EXPECT_EQ(ids_of(recall("dog", empty)), (Ids{tagged}));
    EXPECT_TRUE(log.contains(line(kVectorEmbedEmptyLine)));
  }
}

// A query that is empty or only white space, U+3000 included, goes straight to the importance
// order. The embedder is not called, no FTS5 line is logged, and the limit of 2 cuts the third
// memory.
TEST_F(RecallTest, AnEmptyQueryGivesTheMostImportantWithoutAskingTheRoutes) {
  const auto top = env.put("a", "top", "x", 9);
  const auto second = env.put("a", "second", "x", 7);
  env.put("a", "third", "x", 1);
  std::atomic<int> calls{0};
  RecallOptions counting;
  counting.embed = [&](const std::filesystem::path&, const std::vector<std::string>&) {
    ++calls;
    return std::expected<std::vector<Embedding>, std::string>(std::vector<Embedding>{});
  };
  for (std::string_view query : {"", " \u3000 "}) {
    LogCapture log;
    EXPECT_EQ(ids_of(recall(query, counting, 2)), (Ids{top, second}));
    EXPECT_TRUE(log.contains(line(kRecallSummaryLine, 0, 0, 0, 2)));
    for (const auto& l : log.lines()) EXPECT_FALSE(l.text.find("FTS5") != std::string::npos) << l.text;
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(RecallTest, ADamagedOrUnusualVectorCostsOnlyItsMemory) {
  // One byte short of a full vector, so decoding fails for this row; the route logs it and carries
  // on with the others.
  const std::string short_blob = blob_of(axis_vector(0)).substr(0, kEmbeddingBlobBytes - 1);
  const auto damaged = env.put("a", "damaged", "", 5, short_blob);
  Embedding with_nan = axis_vector(0);
  with_nan[7] = std::numeric_limits<float>::quiet_NaN();
  const auto nan_row = env.put("a", "not a number", "", 5, blob_of(with_nan));
  Ids expected;
  // Nine ordinary memories all pointing away from the query: every similarity
  // is a negative number (the larger i, the less negative), yet each ranks above
  // the one that is not a number.
  for (int i = 0; i < 9; ++i) {
    Embedding away(kEmbeddingDim, 0.0f);
    away[0] = -1.0f;
    away[2 + i] = 0.1f * static_cast<float>(i);
    const auto id = env.put("a", fmt::format("away {}", i), "", 5, blob_of(away));
    // The similarity is -1/sqrt(1 + 0.01 i²), from -1 at i = 0 to about -0.78 at i = 8, so later
    // rows go to the front. The route keeps eight, which pushes out i = 0 as well as the row that
    // is not a number.
    if (i > 0) expected.insert(expected.begin(), id);
  }
  LogCapture log;
  auto got = recall_by_vector(env.db(), "a", axis_vector(0));
  ASSERT_TRUE(got);
  EXPECT_EQ(ids_of(*got), expected);
  EXPECT_TRUE(log.contains(line(kVectorDirtyRowLine, damaged, blob_to_embedding(short_blob).error())));
  EXPECT_EQ(std::count(expected.begin(), expected.end(), nan_row), 0);

  // A BLOB column that holds text fails the whole route.
  env.sql("UPDATE long_term_memory SET embedding = 'text' WHERE id = " + std::to_string(damaged));
  // The raw update went around the store, so the cache must be dropped for the next recall to read
  // the changed row.
  forget_cached_memories(env.db());
  LogCapture failed;
  // nullopt says that the route itself failed, which differs from an empty list, where it ran and
  // found nothing.
  EXPECT_EQ(recall_by_vector(env.db(), "a", axis_vector(0)), std::nullopt);
  ASSERT_EQ(failed.lines().size(), 1u);
  EXPECT_TRUE(failed.lines()[0].text.starts_with(line(kVectorLoadFailedLine, "")));
}

TEST_F(RecallTest, MemoriesWithoutVectorsAndTheLastFallback) {
  const auto text_hit = env.put("a", "likes green tea a lot", "drink", 3);
  const auto tag_hit = env.put("a", "other", "tea", 2);
  const auto important = env.put("a", "unrelated", "none", 9);
  {
    LogCapture log;
    // The whole phrase matches the first memory's text, and the word "tea" matches the second
    // one's tag. Both are first in one route, so importance 3 against 2 decides the order.
    EXPECT_EQ(ids_of(recall("green tea", fixed_query(axis_vector(0)))), (Ids{text_hit, tag_hit}));
    EXPECT_TRUE(log.contains(line(kRecallSummaryLine, 0, 1, 1, 2)));
  }
  {
    // Nothing found anywhere: the summary says top0, then the most important stand in.
    LogCapture log;
    EXPECT_EQ(ids_of(recall("zzz", fixed_query(axis_vector(0)), 2)), (Ids{important, text_hit}));
    EXPECT_TRUE(log.contains(line(kRecallSummaryLine, 0, 0, 0, 0)));
  }
  // A quote in the query is part of the phrase, not an error.
  LogCapture quoted;
  EXPECT_TRUE(recall_fts(env.db(), "a", "say \"tea\""));
  EXPECT_TRUE(quoted.lines().empty());
}

TEST_F(RecallTest, TheRoutesAreFusedWithTheImportanceBonus) {
  const auto both = env.put("a", "plays tennis on sunday", "sport", 5, blob_of(axis_vector(0)));
  const auto vector_only = env.put("a", "something else", "misc", 5, blob_of(axis_vector(0, 0.5f)));
  const auto tag_only = env.put("a", "another", "tennis", 10, blob_of(axis_vector(3)));
  LogCapture log;
  auto got = recall("tennis", fixed_query(axis_vector(0)));
  // vector: both, vector_only, tag_only; full text (texts and tags): both and
  // tag_only; tags: tag_only.  tag_only has three routes and 10 importance.
  EXPECT_EQ(ids_of(got), (Ids{tag_only, both, vector_only}));
  EXPECT_TRUE(log.contains(line(kRecallSummaryLine, 3, 2, 1, 3)));
}

// The cache against the statements, after every kind of write.
TEST_F(RecallTest, EveryWriterIsSeenByTheNextRecall) {
  // save_memory stores only for registered OCs, so the registry row has to come before the first
  // save.
  env.register_oc("a");
  const auto query = axis_vector(0);
  // The three cached routes are compared with their uncached versions after each step. The first
  // call also fills the cache, so the later ones show whether a write was carried into it.
  auto same_as_database = [&](std::string_view what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(recall_by_vector(env.db(), "a", query), recall_by_vector_uncached(env.db(), "a", query));
    EXPECT_EQ(recall_fts(env.db(), "a", "tea"), recall_fts_uncached(env.db(), "a", "tea"));
    EXPECT_EQ(recall_by_tags(env.db(), "a", "tea"), recall_by_tags_uncached(env.db(), "a", "tea"));
  };
  const auto first = env.put("a", "drinks tea", "tea", 5, blob_of(axis_vector(0, 0.9f)));
  env.put("a", "reads books", "book", 5, blob_of(axis_vector(1)));
  same_as_database("filled");

  auto added = save_memory(env.db(), "a", "tea with milk", "tea", 4).value().value();
  auto found = recall_by_tags(env.db(), "a", "tea");
  EXPECT_EQ(ids_of(found), (Ids{first, added}));
  same_as_database("saved");

  ASSERT_TRUE(set_memory_embedding(env.db(), added, blob_of(query)));
  EXPECT_EQ(recall_by_vector(env.db(), "a", query).value().front().id, added);
  same_as_database("embedded");

  // The same content is already stored, so no new id comes back. Its importance rises from 4 to 9
  // and it moves ahead of the other memory, and its tag survives the empty tags passed here.
  EXPECT_EQ(save_memory(env.db(), "a", "tea with milk", "", 9).value(), std::nullopt);
  EXPECT_EQ(ids_of(recall_by_tags(env.db(), "a", "tea")), (Ids{added, first}));
  same_as_database("importance raised");

  ASSERT_TRUE(set_memory_embedding(env.db(), first, blob_of(axis_vector(5))));
  same_as_database("vector replaced");

  ASSERT_TRUE(delete_memory_with_scenes(env.db(), "a", added));
  EXPECT_EQ(ids_of(recall_by_tags(env.db(), "a", "tea")), (Ids{first}));
  same_as_database("deleted");

  // A vector the cache cannot hold: the OC is read from the database from now on.
  ASSERT_TRUE(set_memory_embedding(env.db(), first, std::string(10, 'x')));
  same_as_database("unusual vector");
  ASSERT_TRUE(set_memory_embedding(env.db(), first, blob_of(axis_vector(0))));
  same_as_database("usual again");

  // The orphan sweep removes the rows of OCs that are not registered.
  env.sql("DELETE FROM oc_registry WHERE oc_id = 'a'");
  env.sql("INSERT INTO oc_registry (oc_id, display_name) VALUES ('someone', 'S')");
  ASSERT_TRUE(sweep_orphan_rows(env.db()));
  // The sweep deletes memory rows too, so the cache must not go on serving them; the vector route
  // answers with an empty list, not a failure.
  EXPECT_EQ(recall_by_vector(env.db(), "a", query).value(), std::vector<MemoryItem>{});
  EXPECT_EQ(recall_by_tags(env.db(), "a", "tea"), std::vector<MemoryItem>{});
}

// Readers recall while a writer saves, embeds and deletes. The writer deletes only ids it got from
// its own saves, so the 40 seed memories stay and a recall can always fill kRouteSize places.
TEST_F(RecallTest, RecallsDuringWritesStaySound) {
  for (int i = 0; i < 40; ++i) env.put("a", fmt::format("seed memory {}", i), "seed", i % 10 + 1, blob_of(axis_vector(i)));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i) {
      // The result has two layers: the outer one is empty on an error, the inner one when no new
      // row was made. Both are tested before the id is used.
      auto id = save_memory(env.db(), "a", fmt::format("written #{}#", i), "seed", i % 10 + 1);
      if (id && *id && i % 2 == 0) (void)set_memory_embedding(env.db(), **id, blob_of(axis_vector(100 + i)));
      if (id && *id && i % 3 == 0) (void)delete_memory_with_scenes(env.db(), "a", **id);
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!done) {
        auto v = recall_by_vector(env.db(), "a", axis_vector(101));
        EXPECT_TRUE(v && v->size() == kRouteSize);
        EXPECT_EQ(recall_by_tags(env.db(), "a", "seed").size(), kRouteSize);
      }
    });
  writer.join();
  for (auto& t : readers) t.join();
  // With all threads joined the data no longer changes, so the cache and the statements can be
  // compared directly.
  EXPECT_EQ(recall_by_vector(env.db(), "a", axis_vector(101)), recall_by_vector_uncached(env.db(), "a", axis_vector(101)));
  EXPECT_EQ(recall_by_tags(env.db(), "a", "seed"), recall_by_tags_uncached(env.db(), "a", "seed"));
}

// Many ties (importance, time, text, vectors) on purpose.
TEST_F(RecallTest, TheCachedRoutesGiveWhatTheStatementsGive) {
  // The fixed seed makes the generator's raw numbers the same in each run, so a failing query can
  // be repeated.
  std::mt19937 rng(20240611);
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  const std::vector<std::string> words = {"tea",  "Tea",  "TEA",  "cat",   "dog",    "\u96e8\u5929", "\u732b",  "\u4e66",
                                          "50%",  "a_b",  "x\\y", "green", "sunday", "walk", "run", "music"};
  const std::vector<std::string> times = {"2025-01-01 00:00:00", "2025-01-02 00:00:00", "2025-01-03 00:00:00"};
  std::vector<Embedding> vectors;
  for (int i = 0; i < 12; ++i) {
    Embedding v(kEmbeddingDim);
    std::normal_distribution<float> normal;
    for (float& x : v) x = normal(rng);
    vectors.push_back(std::move(v));
  }
  for (int i = 0; i < 400; ++i) {
    std::string content = pick(words) + " " + pick(words);
    if (rng() % 3 == 0) content += " " + pick(words);
    std::string tags = pick(words) + "," + pick(words);
    std::optional<std::string> blob;
    if (rng() % 4 != 0) blob = blob_of(vectors[rng() % vectors.size()]);
    const std::string oc = rng() % 4 == 0 ? "b" : "a";
    const auto id = env.put(oc, content, tags, static_cast<std::int64_t>(rng() % 4 + 3), blob, pick(times));
    // NULL tags are set by raw SQL, which is fine here because no recall has filled the cache yet.
    if (rng() % 10 == 0) env.sql("UPDATE long_term_memory SET tags = NULL WHERE id = " + std::to_string(id));
  }
  // The queries include %, _ and the backslash, which have a special meaning in SQL patterns,
  // along with words that differ only in case and CJK text.
  for (const auto& query : std::vector<std::string>{"tea", "TEA time", "cat dog", "\u732b", "\u96e8\u5929 \u732b", "50%", "a_b",
                                                    "x\\y", "green sunday", "nothing here", "run, walk!"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(recall_fts(env.db(), "a", query), recall_fts_uncached(env.db(), "a", query));
    EXPECT_EQ(recall_by_tags(env.db(), "a", query), recall_by_tags_uncached(env.db(), "a", query));
  }
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    Embedding q = vectors[i];
    q[i] += 0.5f;  // near one stored vector, not equal to it
    // Only the ids are compared, so this checks which memories are chosen and in what order, ties
    // between rows with the same vector included.
    EXPECT_EQ(ids_of(recall_by_vector(env.db(), "a", q).value()),
              ids_of(recall_by_vector_uncached(env.db(), "a", q).value()))
        << i;
  }
}

std::vector<std::string> texts_of(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines()) out.push_back(l.text);
  return out;
}

// The last fallback of a recall reads the cache; many ties (importance, time) on
// purpose, NULL tags, memories of another OC.
TEST_F(RecallTest, TheCachedTwoRoundsGiveWhatTheStatementsGive) {
  std::mt19937 rng(20261213);
  const std::vector<std::string> words = {"tea", "Tea", "cat", "dog", "\u732b", "50%", "a_b", "walk"};
  const std::vector<std::string> times = {"2025-01-01 00:00:00", "2025-01-02 00:00:00", "2025-01-03 00:00:00"};
  for (int i = 0; i < 300; ++i) {
    const std::string tags = words[rng() % words.size()] + "," + words[rng() % words.size()];
    const std::string oc = rng() % 4 == 0 ? "b" : "a";
    const auto id = env.put(oc, fmt::format("memory {}", i), tags, static_cast<std::int64_t>(rng() % 4 + 3),
                            std::nullopt, times[rng() % times.size()]);
    if (rng() % 10 == 0) env.sql("UPDATE long_term_memory SET tags = NULL WHERE id = " + std::to_string(id));
  }
  // If the cache could not serve this OC, the recall might read the database too, and the
  // comparison below would set the statements against themselves.
  ASSERT_TRUE(read_cached_memories(env.db(), "a", [](const OcMemories&) {})) << "the cache must serve the OC";
  const std::vector<std::vector<std::string>> keyword_sets = {{}, {"tea"}, {"cat", "\u732b"}, {"50%"}, {"nothing"}};
  for (const auto& keywords : keyword_sets) {
    // The limits run from 0, which asks for nothing, to 400, which is more than the 300 rows there
    // are.
    for (std::size_t limit : {0, 1, 5, 8, 400}) {
      SCOPED_TRACE(fmt::format("{} / {}", keywords.empty() ? "" : keywords[0], limit));
      std::vector<MemoryItem> cached;
      std::vector<std::string> cached_log;
      {
        // This capture ends with its block, so the lines of the cached call are collected before
        // the second capture starts and the two logs do not mix.
        LogCapture log;
        cached = recall_two_round(env.db(), "a", keywords, limit);
        cached_log = texts_of(log);
      }
      LogCapture log;
      EXPECT_EQ(cached, recall_memories_two_round(env.db(), "a", keywords, static_cast<std::int64_t>(limit)).value());
      // Both ways have to log the same lines too, so the log does not reveal whether the cache was
      // used.
      EXPECT_EQ(cached_log, texts_of(log));
    }
  }
}

}  // namespace
}  // namespace mirelo::test
