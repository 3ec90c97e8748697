// The steps that move data: per-OC keys and the first OC (7), unique display names
// (9), the open-batch rule (10), the retired key (12), the memory index (14), one
// world per OC (17), 16-bit heights (21) and the group-chat checks (32).
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "base/random.h"
#include "db/connection.h"
#include "migrations/steps.h"
#include "support/migration_db.h"
#include "support/temp_dir.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using test::meta;
using test::query_column;
using test::query_int;
using test::query_text;
using test::run_step;
using Rows = std::vector<std::string>;

class StepTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Must stay below dir_: members are initialised in declaration order, and this path is built
  // from the folder.
  fs::path db_ = dir_ / "mirelo.db";
};

// Keys that belong to a single OC. Step 7 moves them from the bare name to one prefixed with the
// OC id, so pet_scale becomes default:pet_scale.
constexpr const char* kPerOcKeys[] = {
    "last_close_time",     "last_read_message_id", "last_quip_refresh_at",    "quip_refresh_in_progress",
    "quip_refresh_cursor", "quip_refresh_started_at", "npc_generation_mode", "npc_max_active",
    "vrm_model_path",      "pet_scale",
};

// Two personas exist, but the step registers the one whose user_id is 'default' and no other.
// active_oc_id starts as 'other', so reading 'default' afterwards proves that the step overwrites
// it; ai_enabled stands for a shared key that must not move.
TEST_F(StepTest, Step7RegistersTheFirstOcAndPrefixesItsKeys) {
  test::make_db_at(db_, 6);
  test::exec(db_, "INSERT INTO oc_personas (user_id, oc_name, core_personality) VALUES ('default', 'Ann', 'p'),"
                  " ('other', 'Bo', 'p')");
  // The value names its key, so a value that landed under the wrong key would show.
  for (const char* key : kPerOcKeys)
    test::exec(db_, fmt::format("INSERT INTO app_meta (key, value) VALUES ('{}', 'v-{}')", key, key));
  test::exec(db_, "INSERT INTO app_meta (key, value) VALUES ('ai_enabled', 'true'), ('active_oc_id', 'other')");

  ASSERT_EQ(run_step(db_, 7), std::nullopt);
  EXPECT_EQ(query_column(db_, "SELECT oc_id || '=' || display_name FROM oc_registry"), Rows{"default=Ann"});
  EXPECT_EQ(meta(db_, "active_oc_id"), "default");
  for (const char* key : kPerOcKeys) {
    EXPECT_EQ(meta(db_, key), std::nullopt) << key;
    EXPECT_EQ(meta(db_, fmt::format("default:{}", key)), fmt::format("v-{}", key)) << key;
  }
  EXPECT_EQ(meta(db_, "ai_enabled"), "true");
  EXPECT_EQ(meta(db_, "default:ai_enabled"), std::nullopt);
}

// The key move does not depend on a persona: the registry stays empty, yet active_oc_id is set to
// 'default' and pet_scale still gets its prefix.
TEST_F(StepTest, Step7WithoutDefaultPersonaRegistersNobody) {
  test::make_db_at(db_, 6);
  test::exec(db_, "INSERT INTO app_meta (key, value) VALUES ('pet_scale', '1.5')");
  ASSERT_EQ(run_step(db_, 7), std::nullopt);
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM oc_registry"), 0);
  EXPECT_EQ(meta(db_, "active_oc_id"), "default");
  EXPECT_EQ(meta(db_, "default:pet_scale"), "1.5");
}

// The first holder keeps the name; later ones get a number, starting at 2 and passing over numbers
// in use. In {Ann, Ann, Ann (2)} the second row cannot take Ann (2), which the third row holds, so
// it becomes Ann (3) and the third row stays as it is.
TEST_F(StepTest, Step9RenamesLaterHoldersOfARepeatedName) {
  struct Case {
    Rows names;  // in rowid order
    Rows want;
  };
  const Case cases[] = {
      {{"Ann", "Ann", "Ann"}, {"Ann", "Ann (2)", "Ann (3)"}},
      {{"Ann", "Ann (2)", "Ann"}, {"Ann", "Ann (2)", "Ann (3)"}},
      {{"Ann", "Ann", "Ann (2)"}, {"Ann", "Ann (3)", "Ann (2)"}},
      {{"Ann", "ann", "Bo"}, {"Ann", "ann", "Bo"}},  // names compare case-sensitively
      {{"Bo", "Ann", "Bo", "Ann"}, {"Bo", "Ann", "Bo (2)", "Ann (2)"}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    fs::path db = dir / "mirelo.db";
    test::make_db_at(db, 8);
    // Registry and persona start with the same id and name, since the step has to rename both
    // alike. With fewer than ten names, sorting user_id as text gives insertion order; oc10 would
    // sort before oc2.
    for (size_t i = 0; i < c.names.size(); ++i) {
      test::exec(db, fmt::format("INSERT INTO oc_registry (oc_id, display_name) VALUES ('oc{0}', '{1}');"
                                 "INSERT INTO oc_personas (user_id, oc_name, core_personality) VALUES ('oc{0}', '{1}', 'p')",
                                 i, c.names[i]));
    }
    ASSERT_EQ(run_step(db, 9), std::nullopt);
    EXPECT_EQ(query_column(db, "SELECT display_name FROM oc_registry ORDER BY rowid"), c.want) << c.names[1];
    EXPECT_EQ(query_column(db, "SELECT oc_name FROM oc_personas ORDER BY user_id"), c.want) << c.names[1];
    EXPECT_FALSE(test::run_step(db, 9).has_value());
  }
  // Afterwards a repeated name is refused.
  test::make_db_at(db_, 9);
  test::exec(db_, "INSERT INTO oc_registry (oc_id, display_name) VALUES ('a', 'Ann')");
  EXPECT_THROW(test::exec(db_, "INSERT INTO oc_registry (oc_id, display_name) VALUES ('b', 'Ann')"),
               std::runtime_error);
}

// A batch is open while its status is pending or settling, and a user can have one open batch,
// whichever of the two it is. Rows that are done or failed are not limited.
TEST_F(StepTest, Step10AllowsOneOpenBatchPerOc) {
  test::make_db_at(db_, 10);
  const char* insert = "INSERT INTO message_queue (user_id, scheduled_at, status) VALUES ('{}', 't', '{}')";
  test::exec(db_, fmt::format(fmt::runtime(insert), "a", "pending"));
  EXPECT_THROW(test::exec(db_, fmt::format(fmt::runtime(insert), "a", "settling")), std::runtime_error);
  EXPECT_THROW(test::exec(db_, fmt::format(fmt::runtime(insert), "a", "pending")), std::runtime_error);
  test::exec(db_, fmt::format(fmt::runtime(insert), "b", "settling"));
  for (int i = 0; i < 3; ++i) {
    test::exec(db_, fmt::format(fmt::runtime(insert), "a", "done"));
    test::exec(db_, fmt::format(fmt::runtime(insert), "a", "failed"));
  }
  // One pending, three done and three failed rows; the two refused inserts left nothing behind.
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM message_queue WHERE user_id = 'a'"), 7);
}

// Covers both halves of the step: stored rows with the key are deleted even when written in
// another letter case, and later writes that would bring it back are refused.
TEST_F(StepTest, Step12RemovesTheRetiredKeyAndGuardsIt) {
  test::make_db_at(db_, 11);
  const std::string key = test::retired_key();
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string mixed = upper.substr(0, 3) + key.substr(3);
  test::exec(db_, fmt::format("INSERT INTO app_meta (key, value) VALUES ('{}', '1'), ('{}', '2'), ('keep', 'x')",
                              key, mixed));
  ASSERT_EQ(run_step(db_, 12), std::nullopt);
  EXPECT_EQ(query_int(db_, fmt::format("SELECT COUNT(*) FROM app_meta WHERE lower(key) = '{}'", key)), 0);
  EXPECT_EQ(meta(db_, "keep"), "x");
  // The step leaves this mark at pending. A snapshot processed by tidy_migration_backups carries
  // complete under the same key, as the tidy tests check.
  EXPECT_EQ(meta(db_, "release_hygiene_v12"), "pending");

  auto conn = open_db(db_);
  ASSERT_TRUE(conn);
  for (const std::string& k : {key, upper, mixed}) {
    auto r = conn->exec(fmt::format("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('{}', 'v')", k));
    ASSERT_FALSE(r) << k;
    EXPECT_EQ(r.error(), "retired metadata key");
    // Renaming a row is the second way to bring the key back. The refusal has to leave 'keep' in
    // place, or the next round would match no row and report success.
    r = conn->exec(fmt::format("UPDATE app_meta SET key = '{}' WHERE key = 'keep'", k));
    ASSERT_FALSE(r) << k;
    EXPECT_EQ(r.error(), "retired metadata key");
  }
  EXPECT_TRUE(conn->exec("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('other', 'v')"));
  EXPECT_TRUE(conn->exec("UPDATE app_meta SET value = 'y' WHERE key = 'keep'"));
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM app_meta WHERE key IN ('keep', 'other')"), 2);
  EXPECT_EQ(meta(db_, "keep"), "y");
}

// Searches the index the way the memory search does: the query text passes the
// same preparation as the indexed text.
Rows fts_hits(const fs::path& db, std::string_view word) {
  // The double quotes make the prepared text one FTS5 phrase, so its terms must be adjacent and in
  // order: 喜欢 is looked up as 喜 followed by 欢. The word goes into the SQL unescaped, so pass words
  // without quotes.
  return query_column(db, fmt::format("SELECT rowid FROM memory_fts WHERE memory_fts MATCH "
                                      "'\"' || mirelo_fts_prep('{}') || '\"' ORDER BY rowid",
                                      word));
}

// The step has to index rows that already exist and then keep up with later changes. Content and
// tags are both searchable: rain finds row 2 by its content and row 3 by its tag.
TEST_F(StepTest, Step14IndexesExistingMemoriesAndFollowsLaterChanges) {
  test::make_db_at(db_, 13);
  test::exec(db_, "INSERT INTO long_term_memory (id, user_id, memory_content, tags) VALUES"
                  " (1, 'a', '她喜欢苹果', '水果'), (2, 'a', 'likes rain', NULL), (3, 'a', '下雨天看书', 'rain')");
  ASSERT_EQ(run_step(db_, 14), std::nullopt);
  EXPECT_EQ(fts_hits(db_, "苹果"), Rows{"1"});
  EXPECT_EQ(fts_hits(db_, "水果"), Rows{"1"});
  EXPECT_EQ(fts_hits(db_, "rain"), (Rows{"2", "3"}));
  EXPECT_EQ(fts_hits(db_, "看书"), Rows{"3"});

  // New rows (NULL tags indexed as empty text), updates and deletions follow.
  test::exec(db_, "INSERT INTO long_term_memory (id, user_id, memory_content, tags) VALUES (4, 'a', '喜欢猫', NULL)");
  EXPECT_EQ(fts_hits(db_, "猫"), Rows{"4"});
  // Changes both columns, so the old terms of each must leave the index: 苹果 came from the content,
  // 水果 from the tag.
  test::exec(db_, "UPDATE long_term_memory SET memory_content = '喜欢狗', tags = NULL WHERE id = 1");
  EXPECT_TRUE(fts_hits(db_, "苹果").empty());
  EXPECT_TRUE(fts_hits(db_, "水果").empty());
  EXPECT_EQ(fts_hits(db_, "狗"), Rows{"1"});
  EXPECT_EQ(fts_hits(db_, "喜欢"), (Rows{"1", "4"}));
  test::exec(db_, "DELETE FROM long_term_memory WHERE id IN (3, 4)");
  EXPECT_TRUE(fts_hits(db_, "猫").empty());
  EXPECT_TRUE(fts_hits(db_, "看书").empty());
  EXPECT_EQ(fts_hits(db_, "rain"), Rows{"2"});
  EXPECT_EQ(fts_hits(db_, "喜欢"), Rows{"1"});
  // The index holds exactly the terms of the remaining rows.
  test::exec(db_, "CREATE VIRTUAL TABLE terms USING fts5vocab(memory_fts, row)");
  // An fts5vocab table of type row gives each term with the number of rows holding it, which
  // reveals leftovers that no search above asks for. Rows 1 (喜欢狗) and 2 (likes rain) remain.
  EXPECT_EQ(query_column(db_, "SELECT term || ':' || doc FROM terms ORDER BY term"),
            (Rows{"likes:1", "rain:1", "喜:1", "欢:1", "狗:1"}));
}

// 'has' keeps the world it already has, 'ann' gets one built from the persona's fields, and
// 'bare', with no persona, gets the defaults. The persona 'nulls' has no registry row, so no world
// is made for it, which leaves two new worlds.
TEST_F(StepTest, Step17GivesEveryOcWithoutAWorldItsOwn) {
  test::make_db_at(db_, 16);
  test::exec(db_,
             "INSERT INTO oc_registry (oc_id, display_name) VALUES ('has', 'Has'), ('ann', 'Ann'), ('bare', 'Bare');"
             "INSERT INTO oc_personas (user_id, oc_name, core_personality, world_type, world_description)"
             " VALUES ('ann', 'Ann', 'p', '奇幻', '浮空岛'), ('nulls', 'N', 'p', NULL, NULL);");
  // The registry's world column comes with the step itself; adding it first lets
  // one OC already have a world (and makes the step's own addition fail, ignored).
  test::exec(db_, "ALTER TABLE oc_registry ADD COLUMN world_id TEXT DEFAULT NULL;"
                  "UPDATE oc_registry SET world_id = 'w-old' WHERE oc_id = 'has'");
  ASSERT_EQ(run_step(db_, 17), std::nullopt);

  EXPECT_EQ(query_text(db_, "SELECT world_id FROM oc_registry WHERE oc_id = 'has'"), "w-old");
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM worlds"), 2);
  EXPECT_EQ(query_column(db_, "SELECT w.name || '|' || w.world_type || '|' || w.world_description FROM worlds w "
                              "JOIN oc_registry r ON r.world_id = w.world_id ORDER BY r.oc_id"),
            (Rows{"Ann的世界|奇幻|浮空岛", "Bare的世界|现实|"}));
  for (const char* oc : {"ann", "bare"}) {
    auto id = query_text(db_, fmt::format("SELECT world_id FROM oc_registry WHERE oc_id = '{}'", oc));
    ASSERT_TRUE(id.has_value());
    // An id that parse_uuid returns unchanged is already in that function's own form. In the
    // 8-4-4-4-12 layout, index 14 (8 + 1 + 4 + 1) is the version digit, and 4 means random.
    EXPECT_EQ(parse_uuid(*id), *id);
    EXPECT_EQ(id->at(14), '4');
  }
  // The persona keeps its own world fields.
  EXPECT_EQ(query_text(db_, "SELECT world_type FROM oc_personas WHERE user_id = 'ann'"), "奇幻");
}

// NULL world fields must give the same world as a missing persona. In SQL, joining text with NULL
// gives NULL, so the joined row also shows that none of the three columns was stored as NULL.
TEST_F(StepTest, Step17TreatsNullPersonaFieldsAsDefaults) {
  test::make_db_at(db_, 16);
  test::exec(db_, "INSERT INTO oc_registry (oc_id, display_name) VALUES ('n', 'N');"
                  "INSERT INTO oc_personas (user_id, oc_name, core_personality, world_type, world_description)"
                  " VALUES ('n', 'N', 'p', NULL, NULL)");
  ASSERT_EQ(run_step(db_, 17), std::nullopt);
  EXPECT_EQ(query_column(db_, "SELECT name || '|' || world_type || '|' || world_description FROM worlds"),
            Rows{"N的世界|现实|"});
}

std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// A blob of 1024 bytes holds one signed byte per cell and becomes 2048 bytes, two little-endian
// bytes per cell with the sign kept: 7F (127) turns into 7F00 and 80 (-128) into 80FF. A blob of
// 2048 bytes, like the fourth chunk, stays as it is.
TEST_F(StepTest, Step21WidensEightBitHeights) {
  test::make_db_at(db_, 20);
  // cell i of the mixed chunk holds the byte i % 4 of 05 7F 80 FF.
  test::exec(db_,
             "INSERT INTO map_chunks (map_id, cx, cy, heights, overlay) VALUES"
             " ('m', 0, 0, x'" + repeat("FF", 1024) + "', x'AA'),"
             " ('m', 1, 0, x'" + repeat("01", 1024) + "', x'BB'),"
             " ('m', 2, 0, x'" + repeat("057F80FF", 256) + "', x'CC'),"
             " ('m', 3, 0, x'" + repeat("1234", 1024) + "', x'DD');"
             "INSERT INTO map_chunks_backup (map_id, cx, cy, heights, overlay) VALUES"
             " ('m', 0, 0, x'" + repeat("80", 1024) + "', x'EE');");
  ASSERT_EQ(run_step(db_, 21), std::nullopt);
  // The mixed chunk checks that the sign is taken from each byte separately: 05 7F 80 FF becomes
  // 0500 7F00 80FF FFFF.
  EXPECT_EQ(query_column(db_, "SELECT hex(heights) FROM map_chunks ORDER BY cx"),
            (Rows{repeat("FF", 2048), repeat("0100", 1024), repeat("05007F0080FFFFFF", 256), repeat("1234", 1024)}));
  EXPECT_EQ(query_column(db_, "SELECT hex(overlay) FROM map_chunks ORDER BY cx"), (Rows{"AA", "BB", "CC", "DD"}));
  EXPECT_EQ(query_text(db_, "SELECT hex(heights) FROM map_chunks_backup"), repeat("80FF", 1024));
  EXPECT_EQ(query_text(db_, "SELECT hex(overlay) FROM map_chunks_backup"), "EE");
  test::exec(db_, "INSERT INTO maps (map_id, world_id) VALUES ('m', 'w')");
  EXPECT_EQ(query_text(db_, "SELECT hypso_scale || ' ' || height_scale_3d FROM maps"), "1.0 0.35");
}

// More rows than the rewrite takes at a time, rowids at both ends of their range
// and gaps between them: every row is widened once.
TEST_F(StepTest, Step21WidensEveryRowAcrossBatches) {
  test::make_db_at(db_, 20);
  // These two rows have the lowest and highest 64-bit rowid, so a walk that starts at 0 would miss
  // the first and one that computes last rowid + 1 would overflow. The top row is 16-bit already
  // and must stay unchanged.
  std::string sql =
      "INSERT INTO map_chunks (rowid, map_id, cx, cy, heights, overlay) VALUES"
      " (-9223372036854775808, 'm', -1, 0, x'" + repeat("80", 1024) + "', x'00'),"
      " (9223372036854775807, 'm', -2, 0, x'" + repeat("1234", 1024) + "', x'00')";
  // Rowids run from -1000 to 1093 in steps of 7. Odd counters store 01 and even ones FF, so cx
  // alone tells which result a row must have.
  for (int i = 0; i < 300; ++i)
    sql += fmt::format(", ({}, 'm', {}, 0, x'{}', x'00')", i * 7 - 1000, i, repeat(i % 2 ? "01" : "FF", 1024));
  test::exec(db_, sql);
  ASSERT_EQ(run_step(db_, 21), std::nullopt);
  EXPECT_EQ(query_text(db_, "SELECT hex(heights) FROM map_chunks WHERE cx = -1"), repeat("80FF", 1024));
  EXPECT_EQ(query_text(db_, "SELECT hex(heights) FROM map_chunks WHERE cx = -2"), repeat("1234", 1024));
  // Counts rows holding exactly the expected bytes; a row that was skipped or widened twice brings
  // the total below 300.
  EXPECT_EQ(query_int(db_, fmt::format("SELECT COUNT(*) FROM map_chunks WHERE cx >= 0 AND hex(heights) = "
                                       "CASE cx % 2 WHEN 1 THEN '{}' ELSE '{}' END",
                                       repeat("0100", 1024), repeat("FFFF", 1024))),
            300);
}

// Heights that are neither 1024 nor 2048 bytes long, or not a blob, make the step fail with a
// message naming the table and rowid. An empty blob is refused too.
TEST_F(StepTest, Step21RefusesOtherHeightLengths) {
  struct Case {
    const char* table;
    const char* heights;
    std::string want_tail;
  };
  const Case cases[] = {
      {"map_chunks_backup", "zeroblob(1000)", "heights 长度异常：1000，既非 1024(i8) 也非 2048(i16)，迁移中止"},
      {"map_chunks", "zeroblob(0)", "heights 长度异常：0，既非 1024(i8) 也非 2048(i16)，迁移中止"},
      {"map_chunks", "zeroblob(2049)", "heights 长度异常：2049，既非 1024(i8) 也非 2048(i16)，迁移中止"},
      {"map_chunks", "'text heights'", "heights is TEXT, not a BLOB"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    fs::path db = dir / "mirelo.db";
    test::make_db_at(db, 20);
    // A valid chunk goes into map_chunks first, so in the map_chunks cases the bad row is the
    // second one and the message has to point past the valid row.
    test::exec(db, fmt::format("INSERT INTO map_chunks (map_id, cx, cy, heights, overlay) VALUES ('m', 9, 9, "
                               "zeroblob(1024), x'00');"
                               "INSERT INTO {} (map_id, cx, cy, heights, overlay) VALUES ('m', 0, 0, {}, x'00')",
                               c.table, c.heights));
    int64_t rowid = query_int(db, fmt::format("SELECT rowid FROM {} WHERE cx = 0", c.table));
    EXPECT_EQ(run_step(db, 21), fmt::format("{} rowid={} {}", c.table, rowid, c.want_tail)) << c.heights;
  }
}

// The schema itself refuses these rows: a relation needs oc_a before oc_b, which leaves one way to
// store a pair, 'npc' is neither a member type nor an author type, and canon 1 needs a world.
TEST_F(StepTest, Step32ChecksGroupRows) {
  test::make_db_at(db_, 32);
  struct Case {
    const char* sql;
    bool accepted;
  };
  // Each refused statement stays close to an accepted one, because any SQL error, even a
  // misspelled column, would pass as a refusal. The cases share one database, so accepted rows
  // need distinct keys.
  const Case cases[] = {
      {"INSERT INTO group_relations (group_id, oc_a, oc_b) VALUES ('g', 'a', 'b')", true},
      {"INSERT INTO group_relations (group_id, oc_a, oc_b) VALUES ('g', 'b', 'a')", false},
      {"INSERT INTO group_relations (group_id, oc_a, oc_b) VALUES ('g', 'c', 'c')", false},
      {"INSERT INTO group_members (group_id, member_type, member_id) VALUES ('g', 'user', 'u')", true},
      {"INSERT INTO group_members (group_id, member_type, member_id) VALUES ('g', 'oc', 'o')", true},
      {"INSERT INTO group_members (group_id, member_type, member_id) VALUES ('g', 'npc', 'n')", false},
      {"INSERT INTO groups (group_id, name, canon) VALUES ('g1', 'n', 0)", true},
      {"INSERT INTO groups (group_id, name, world_id, canon) VALUES ('g2', 'n', 'w', 1)", true},
      {"INSERT INTO groups (group_id, name, canon) VALUES ('g3', 'n', 1)", false},
      {"INSERT INTO group_messages (group_id, author_type, author_id, content) VALUES ('g', 'oc', 'o', 'hi')", true},
      {"INSERT INTO group_messages (group_id, author_type, author_id, content) VALUES ('g', 'npc', 'o', 'hi')", false},
  };
  for (const Case& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(test::exec(db_, c.sql)) << c.sql;
    } else {
      EXPECT_THROW(test::exec(db_, c.sql), std::runtime_error) << c.sql;
    }
  }
}

}  // namespace
}  // namespace mirelo
