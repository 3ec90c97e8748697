/*
 * Runs init_schema on real SQLite files and checks what it leaves there: tables, columns, indexes,
 * the starting quips, columns added to an older table, and the one-time move of a JSON list of
 * NPCs into their own tables. A test brings the file into some state, calls init_schema by path,
 * then reads the file back through the fixture's helpers. Those open their own connection on each
 * call, so they see only committed data. The app_meta key npc_seed_migrated steers the move: once
 * it is set, a later run leaves the list alone, so tests of the move delete it first.
 */
#include "db/schema.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "db/meta.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

struct Column {
  std::string name;
  std::string type;
  // True only for a declared NOT NULL. SQLite does not report it for a bare PRIMARY KEY, which is
  // why the key columns in the table below hold false.
  bool not_null;
  // SQL source text, quotes included: a text default reads 'neutral' with its quotes, a number
  // reads 50 without.
  std::string default_sql;  // "" for none
  bool primary_key;
  bool operator==(const Column&) const = default;
};

// Lets gtest print a mismatched column in readable form instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Column& c) {
  return os << c.name << " " << c.type << (c.not_null ? " NOT NULL" : "") << " DEFAULT[" << c.default_sql << "]"
            << (c.primary_key ? " PK" : "");
}

// The schema that a finished init_schema must produce, built on the first call and kept for the
// whole run, so the returned reference stays valid. Columns stand in declaration order, and a new
// one must be entered at the same position as in the real table. snapshot() also walks this map
// and selects from each name, so a name here must exist in the database.
const std::map<std::string, std::vector<Column>>& expected_tables() {
  static const std::map<std::string, std::vector<Column>> tables = {
      {"oc_personas",
       {{"user_id", "TEXT", false, "", true},
        {"oc_name", "TEXT", true, "", false},
        {"core_personality", "TEXT", true, "", false},
        {"background_story", "TEXT", false, "", false},
        {"speaking_style", "TEXT", false, "", false},
        {"created_at", "TIMESTAMP", false, "CURRENT_TIMESTAMP", false},
        {"daily_schedule", "TEXT", false, "'{}'", false},
        {"world_type", "TEXT", false, "'现实'", false},
        {"world_description", "TEXT", false, "''", false},
        {"oc_location", "TEXT", false, "''", false},
        {"communication_theme", "TEXT", false, "'默认'", false},
        {"npc_relationships", "TEXT", false, "'[]'", false},
        {"schedule_description", "TEXT", false, "''", false}}},
      {"chat_history",
       {{"id", "INTEGER", false, "", true},
        {"user_id", "TEXT", true, "", false},
        {"role", "TEXT", true, "", false},
        {"content", "TEXT", true, "", false},
        {"timestamp", "TIMESTAMP", false, "CURRENT_TIMESTAMP", false}}},
      {"long_term_memory",
       {{"id", "INTEGER", false, "", true},
        {"user_id", "TEXT", true, "", false},
        {"memory_content", "TEXT", true, "", false},
        {"tags", "TEXT", false, "", false},
        {"importance_score", "INTEGER", false, "5", false},
        {"embedding", "BLOB", false, "NULL", false},
        {"created_at", "TIMESTAMP", false, "CURRENT_TIMESTAMP", false}}},
      {"emotion_state",
       {{"user_id", "TEXT", false, "", true},
        {"current_mood", "TEXT", true, "'neutral'", false},
        {"mood_score", "INTEGER", false, "50", false},
        {"clingy_flag", "INTEGER", false, "0", false},
        {"grumpy_flag", "INTEGER", false, "0", false},
        {"last_updated", "TIMESTAMP", false, "CURRENT_TIMESTAMP", false},
        {"v_score", "REAL", false, "50.0", false},
        {"a_score", "REAL", false, "45.0", false},
        {"last_return_at", "TEXT", false, "''", false}}},
      {"quip_pool",
       {{"id", "INTEGER", false, "", true},
        {"user_id", "TEXT", true, "", false},
        {"scene_tag", "TEXT", true, "", false},
        {"mood", "TEXT", true, "", false},
        {"content", "TEXT", true, "", false},
        {"generated_at", "TIMESTAMP", false, "CURRENT_TIMESTAMP", false}}},
      {"app_meta", {{"key", "TEXT", false, "", true}, {"value", "TEXT", true, "", false}}},
      {"offline_events",
       {{"id", "INTEGER", false, "", true},
        {"user_id", "TEXT", true, "", false},
        {"generated_at", "DATETIME", false, "CURRENT_TIMESTAMP", false},
        {"offline_start", "DATETIME", true, "", false},
        {"offline_end", "DATETIME", true, "", false},
        {"events", "TEXT", true, "", false},
        {"delivered", "INTEGER", false, "0", false}}},
      {"quip_history",
       {{"id", "INTEGER", false, "", true},
        {"user_id", "TEXT", true, "", false},
        {"quip_id", "INTEGER", true, "", false},
        {"scene_tag", "TEXT", true, "", false},
        {"shown_at", "DATETIME", false, "CURRENT_TIMESTAMP", false}}},
      {"npc_profiles",
       {{"id", "TEXT", false, "", true},
        {"user_id", "TEXT", true, "", false},
        {"npc_name", "TEXT", true, "", false},
        {"personality", "TEXT", true, "", false},
        {"role", "TEXT", true, "", false},
        {"world_context", "TEXT", false, "''", false},
        {"first_seen_at", "TIMESTAMP", false, "CURRENT_TIMESTAMP", false},
        {"last_seen_at", "TIMESTAMP", false, "", false},
        {"active", "INTEGER", false, "1", false}}},
      {"npc_rel_state",
       {{"id", "INTEGER", false, "", true},
        {"user_id", "TEXT", true, "", false},
        {"npc_id", "TEXT", true, "", false},
        {"affinity", "INTEGER", false, "50", false},
        {"tension", "INTEGER", false, "0", false},
        {"last_event", "TEXT", false, "''", false},
        {"updated_at", "TIMESTAMP", false, "CURRENT_TIMESTAMP", false}}},
      {"npc_memories",
       {{"id", "INTEGER", false, "", true},
        {"user_id", "TEXT", true, "", false},
        {"npc_id", "TEXT", true, "", false},
        {"event_summary", "TEXT", true, "", false},
        {"event_type", "TEXT", true, "", false},
        {"created_at", "TIMESTAMP", false, "CURRENT_TIMESTAMP", false}}},
      {"npc_pending",
       {{"id", "INTEGER", false, "", true},
        {"user_id", "TEXT", true, "", false},
        {"descriptor", "TEXT", true, "", false},
        {"appearance_count", "INTEGER", false, "1", false},
        {"first_event_id", "INTEGER", false, "", false},
        {"last_event_id", "INTEGER", false, "", false},
        {"promoted_to", "TEXT", false, "", false},
        {"created_at", "TIMESTAMP", false, "CURRENT_TIMESTAMP", false}}},
      {"npc_npc_rel",
       {{"id", "INTEGER", false, "", true},
        {"user_id", "TEXT", true, "", false},
        {"npc_a_id", "TEXT", true, "", false},
        {"npc_b_id", "TEXT", true, "", false},
        {"relation", "TEXT", true, "", false},
        {"source_event", "TEXT", false, "''", false},
        {"created_at", "TIMESTAMP", false, "CURRENT_TIMESTAMP", false}}},
  };
  return tables;
}

// gtest builds a new fixture object for each test, so tests share no database. Constructing it
// only picks a path; the first helper that opens the path creates the file.
class SchemaTest : public ::testing::Test {
 protected:
  Connection conn() {
    auto c = open_db(path_);
    // ASSERT_TRUE cannot be used in a function that returns a value, hence EXPECT_TRUE. The
    // streamed c.error() is evaluated only when the check fails, which matters because an expected
    // that holds a value has no error to read.
    EXPECT_TRUE(c.has_value()) << c.error();
    return std::move(*c);
  }
  void init() {
    auto r = init_schema(path_);
    // A failed ASSERT leaves only this helper, not the test that called it; the test carries on
    // and its later checks fail too.
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  void exec(const std::string& sql) {
    auto c = conn();
    auto r = c.exec(sql);
    ASSERT_TRUE(r.has_value()) << r.error() << "\n" << sql;
  }
  // Returns all values as text, so callers compare with "150" or "12.5" whatever the stored type.
  // NULL becomes "<null>" to keep it apart from an empty string.
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    auto c = conn();
    auto stmt = c.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << stmt.error();
    std::vector<std::vector<std::string>> out;
    // An error from step() ends the loop just as the last row does, so it shows up as missing rows
    // in the caller's comparison.
    while (stmt && stmt->step().value_or(false)) {
      std::vector<std::string> row;
      for (int i = 0; i < stmt->column_count(); ++i) row.push_back(stmt->column_is_null(i) ? "<null>" : stmt->column_text(i));
      out.push_back(std::move(row));
    }
    return out;
  }
  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? "<none>" : r[0][0];
  }
  std::vector<Column> columns(const std::string& table) {
    std::vector<Column> out;
    for (auto& r : rows("PRAGMA table_info(" + table + ")")) {
      // The fields of table_info are cid, name, type, notnull, dflt_value and pk. pk is the
      // column's 1-based place in the primary key and 0 outside it, so the test is for "not 0"
      // rather than for "1".
      out.push_back({r[1], r[2], r[3] == "1", r[4] == "<null>" ? "" : r[4], r[5] != "0"});
    }
    return out;
  }
  // Everything a second run could change: schema text, and every row of every table.
  std::string snapshot() {
    std::string out;
    // Sorting by name gives both snapshots the same order. Indexes that SQLite makes for
    // constraints have no SQL text and contribute "<null>".
    for (auto& r : rows("SELECT type, name, sql FROM sqlite_master ORDER BY name")) out += r[0] + r[1] + r[2] + "\n";
    for (const auto& [table, cols] : expected_tables()) {
      for (auto& r : rows("SELECT * FROM " + table + " ORDER BY rowid")) {
        for (auto& v : r) out += v + "|";
        out += "\n";
      }
    }
    return out;
  }
  // A database with the legacy NPC list in the first OC's persona and the move not done yet.
  void with_legacy_npcs(const std::optional<std::string>& list) {
    // The first run creates the tables and, finding no persona, already sets the flag. Without the
    // delete that follows, the caller's next init_schema would skip the move.
    init();
    exec("DELETE FROM app_meta WHERE key = 'npc_seed_migrated'");
    exec("INSERT INTO oc_personas (user_id, oc_name, core_personality) VALUES ('default', 'A', 'kind')");
    auto c = conn();
    auto stmt = c.prepare("UPDATE oc_personas SET npc_relationships = ?1 WHERE user_id = 'default'");
    ASSERT_TRUE(stmt.has_value());
    // nullopt stores SQL NULL, which is a different case from empty text. Binding the list also
    // spares the JSON any SQL quoting.
    ASSERT_TRUE(list ? stmt->bind(1, *list) : stmt->bind_null(1));
    ASSERT_TRUE(stmt->run());
  }

  test::TempDir tmp_;
  fs::path path_ = tmp_ / "mirelo.db";
};

TEST_F(SchemaTest, FreshDatabaseHasEveryTableColumnAndIndex) {
  init();
  std::set<std::string> tables;
  // sqlite_sequence is SQLite's own table, which it adds as soon as some table uses AUTOINCREMENT,
  // so it is not part of the expected set.
  for (auto& r : rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence'")) {
    tables.insert(r[0]);
  }
  std::set<std::string> expected;
  for (const auto& [name, cols] : expected_tables()) expected.insert(name);
  EXPECT_EQ(tables, expected);
  for (const auto& [name, cols] : expected_tables()) EXPECT_EQ(columns(name), cols) << name;

  // Only indexes made by CREATE INDEX have SQL text; the filter drops the automatic ones behind
  // PRIMARY KEY and UNIQUE.
  EXPECT_EQ(rows("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
            (std::vector<std::vector<std::string>>{{"idx_chat_uid_role", "chat_history"},
                                                   {"idx_chat_uid_time", "chat_history"},
                                                   {"idx_memory_uid_importance", "long_term_memory"}}));
  // index_xinfo also lists the rowid that SQLite appends to an index entry; "WHERE key" keeps just
  // the indexed columns. desc is 1 for a descending column, as with timestamp and importance_score
  // below.
  EXPECT_EQ(rows("SELECT name, desc FROM pragma_index_xinfo('idx_chat_uid_role') WHERE key"),
            (std::vector<std::vector<std::string>>{{"user_id", "0"}, {"role", "0"}}));
  EXPECT_EQ(rows("SELECT name, desc FROM pragma_index_xinfo('idx_chat_uid_time') WHERE key"),
            (std::vector<std::vector<std::string>>{{"user_id", "0"}, {"timestamp", "1"}}));
  EXPECT_EQ(rows("SELECT name, desc FROM pragma_index_xinfo('idx_memory_uid_importance') WHERE key"),
            (std::vector<std::vector<std::string>>{{"user_id", "0"}, {"importance_score", "1"}}));
  // The two UNIQUE table constraints.
  EXPECT_EQ(one("SELECT group_concat(name) FROM pragma_index_info("
                "(SELECT name FROM pragma_index_list('npc_rel_state') WHERE \"unique\"))"),
            "user_id,npc_id");
  // An INTEGER PRIMARY KEY is the rowid itself and needs no index, so the subquery finds just the
  // one index of the UNIQUE constraint.
  EXPECT_EQ(one("SELECT group_concat(name) FROM pragma_index_info("
                "(SELECT name FROM pragma_index_list('npc_npc_rel') WHERE \"unique\"))"),
            "user_id,npc_a_id,npc_b_id");
  EXPECT_EQ(one("SELECT value FROM app_meta WHERE key = 'npc_seed_migrated'"), "true");
  EXPECT_EQ(one("PRAGMA journal_mode"), "wal");
}

TEST_F(SchemaTest, FreshDatabaseGetsTheBuiltInQuipsInTableOrder) {
  init();
  auto quips = rows("SELECT user_id, scene_tag, mood, content FROM quip_pool ORDER BY id");
  ASSERT_EQ(quips.size(), 150u);
  auto seeds = default_quips();
  // Stops the test here if the sizes differ, since the loop indexes both lists with the same i.
  ASSERT_EQ(seeds.size(), 150u);
  const char* scenes[] = {"coding",         "gaming:genshin",  "gaming:valorant", "working:document",
                          "working:spreadsheet", "browsing:video", "browsing:social", "art:drawing",
                          "idle_long",      "late_night"};
  const char* moods[] = {"happy", "neutral", "sad", "clingy", "grumpy"};
  std::set<std::string> texts;
  // The 150 rows are 10 scenes of 5 moods with 3 texts each. Row 77 has scene 77 / 15 = 5,
  // browsing:video, and mood (77 / 3) % 5 = 25 % 5 = 0, happy. Adding a scene, a mood or a text
  // changes these divisors.
  for (size_t i = 0; i < quips.size(); ++i) {
    EXPECT_EQ(quips[i][0], "default");
    EXPECT_EQ(quips[i][1], scenes[i / 15]) << i;
    EXPECT_EQ(quips[i][2], moods[(i / 3) % 5]) << i;
    EXPECT_EQ(quips[i][3], seeds[i].content) << i;
    EXPECT_FALSE(quips[i][3].empty());
    texts.insert(quips[i][3]);
  }
  EXPECT_EQ(texts.size(), 150u);  // no row entered twice
  // Comparing with default_quips() cannot notice a change in that list itself, so the first, one
  // middle and the last text are spelled out.
  EXPECT_EQ(quips.front()[3], "写代码呢！今天状态超好的吧~");
  EXPECT_EQ(quips[77][3], "看视频的时光真放松~");
  EXPECT_EQ(quips.back()[3], "再不睡我就不理你了！晚安！");
}

TEST_F(SchemaTest, SecondRunChangesNothing) {
  init();
  // Taken after the first run, so it covers the seeded quips and the flag as well as the schema; a
  // second run that adds, drops or rewrites any of them makes the strings differ.
  std::string before = snapshot();
  init();
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(one("SELECT count(*) FROM quip_pool"), "150");
}

// The old table ends at v_score and lacks a_score and last_return_at. SQLite's ADD COLUMN appends
// at the end, so an upgraded table can match a fresh one only while newer columns stand last in
// the schema.
TEST_F(SchemaTest, OldEmotionTableGetsOnlyTheMissingColumns) {
  exec("CREATE TABLE emotion_state (user_id TEXT PRIMARY KEY, current_mood TEXT NOT NULL DEFAULT 'neutral',"
       " mood_score INTEGER DEFAULT 50, clingy_flag INTEGER DEFAULT 0, grumpy_flag INTEGER DEFAULT 0,"
       " last_updated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, v_score REAL DEFAULT 50.0);"
       "INSERT INTO emotion_state (user_id, v_score) VALUES ('default', 12.5);");
  init();
  EXPECT_EQ(columns("emotion_state"), expected_tables().at("emotion_state"));
  // The stored 12.5 must survive rather than fall back to the default 50.0, and the existing row
  // takes the defaults of the columns it gains.
  EXPECT_EQ(rows("SELECT v_score, a_score, last_return_at FROM emotion_state"),
            (std::vector<std::vector<std::string>>{{"12.5", "45.0", ""}}));
}

// The pool counts as empty only when it holds no row of any user: a single row of oc-2 keeps the
// default set out, and once that row is gone the next run seeds all 150 again.
TEST_F(SchemaTest, QuipsAreSeededOnlyIntoAnEmptyPool) {
  init();
  exec("DELETE FROM quip_pool; INSERT INTO quip_pool (user_id, scene_tag, mood, content) VALUES ('oc-2', 'coding', 'happy', 'x');");
  init();
  EXPECT_EQ(one("SELECT count(*) FROM quip_pool"), "1");
  exec("DELETE FROM quip_pool");
  init();
  EXPECT_EQ(one("SELECT count(*) FROM quip_pool WHERE user_id = 'default'"), "150");
}

TEST_F(SchemaTest, SeedDefaultQuipsForAnotherOc) {
  init();
  auto c = conn();
  ASSERT_TRUE(seed_default_quips(c, "oc-2"));
  // seed_default_quips does not look for existing rows: its 150 join the 150 from init, and
  // count_quip_pool counts both users.
  EXPECT_EQ(count_quip_pool(c).value(), 300);
  EXPECT_EQ(one("SELECT count(*) FROM quip_pool WHERE user_id = 'oc-2'"), "150");
}

TEST_F(SchemaTest, NpcSeedFlagHelpers) {
  init();
  auto c = conn();
  ASSERT_TRUE(c.exec("DELETE FROM app_meta"));
  // A missing flag is a successful read that holds nullopt, not an error.
  EXPECT_EQ(read_npc_seed_flag(c).value(), std::nullopt);
  ASSERT_TRUE(mark_npc_seed_done(c));
  EXPECT_EQ(read_npc_seed_flag(c).value(), "true");
}

// A list that cannot be used is given up for good: nothing is moved, init still succeeds, and the
// flag is set so that later starts do not parse it again.
TEST_F(SchemaTest, LegacyListsThatHoldNoNpcsStillSetTheFlag) {
  // An entry needs name, relationship and personality as text. shared_experience may be null, as
  // the test of a successful move shows, but not a number. Text after the closing bracket rejects
  // even a well-formed list.
  const std::optional<std::string> lists[] = {
      std::nullopt, "", "[]", "not json", "{\"name\":\"A\"}", "[1,2]",
      "[{\"name\":\"A\",\"relationship\":\"friend\"}]",                                  // personality missing
      "[{\"name\":\"A\",\"relationship\":\"friend\",\"personality\":5}]",                // not text
      "[{\"name\":\"A\",\"relationship\":\"r\",\"personality\":\"p\",\"shared_experience\":3}]",
      "[{\"name\":\"A\",\"name\":\"B\",\"relationship\":\"r\",\"personality\":\"p\"}]",  // key given twice
      "[{\"name\":\"A\",\"relationship\":\"r\",\"personality\":\"p\"}] trailing",
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.value_or("<null>"));
    test::TempDir dir;  // a fresh database per case
    // The helpers open whatever path_ names at that moment, so changing it moves them all to this
    // round's database. dir must outlive the round's checks, because they still read from it.
    path_ = dir / "mirelo.db";
    with_legacy_npcs(list);
    init();
    EXPECT_EQ(one("SELECT count(*) FROM npc_profiles"), "0");
    EXPECT_EQ(one("SELECT count(*) FROM npc_rel_state"), "0");
    EXPECT_EQ(one("SELECT value FROM app_meta WHERE key = 'npc_seed_migrated'"), "true");
  }
}

// Here the move has no persona row to read a list from, and it must count as done all the same.
TEST_F(SchemaTest, NoPersonaRowStillSetsTheFlag) {
  init();
  exec("DELETE FROM app_meta WHERE key = 'npc_seed_migrated'");
  init();
  EXPECT_EQ(one("SELECT value FROM app_meta WHERE key = 'npc_seed_migrated'"), "true");
}

TEST_F(SchemaTest, LegacyNpcsAreMovedOnceWithTrimmedFields) {
  with_legacy_npcs(R"([
    {"name": "  Lin  ", "relationship": " sister ", "personality": " calm ", "shared_experience": "  grew up together "},
    {"name": " \u3000 ", "relationship": "x", "personality": "y", "shared_experience": "skipped"},
    {"name": "Bo", "relationship": "rival", "personality": "loud", "shared_experience": null, "extra": 1},
    {"name": "Cy", "relationship": "teacher", "personality": "strict", "shared_experience": "   "}
  ])");
  test::LogCapture capture;
  init();
  // The 4 in the log line counts the entries of the list, the skipped one included, not the 3 rows
  // written.
  EXPECT_TRUE(capture.contains("[npc] 种子迁移完成，迁移 4 个 NPC"));
  // The ids are random text, so only rowid gives the order of insertion, which is the order of the
  // list.
  auto npcs = rows("SELECT id, user_id, npc_name, personality, role, last_seen_at IS NOT NULL FROM npc_profiles ORDER BY rowid");
  ASSERT_EQ(npcs.size(), 3u);
  // In a version 4 UUID the third group starts with 4 and the fourth with 8, 9, a or b.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::vector<std::string> want[] = {{"default", "Lin", "calm", "sister", "1"},
                                           {"default", "Bo", "loud", "rival", "1"},
                                           {"default", "Cy", "strict", "teacher", "1"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::regex_match(npcs[i][0], uuid_v4)) << npcs[i][0];
    // Starts at the second field because the random id has no fixed value to compare with.
    EXPECT_EQ(std::vector<std::string>(npcs[i].begin() + 1, npcs[i].end()), want[i]);
  }
  EXPECT_EQ(rows("SELECT user_id, npc_id, affinity, tension, last_event FROM npc_rel_state ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"default", npcs[0][0], "50", "0", ""},
                                                   {"default", npcs[1][0], "50", "0", ""},
                                                   {"default", npcs[2][0], "50", "0", ""}}));
  // Only Lin gets a memory: Bo's shared_experience is null and Cy's is blank after trimming.
  EXPECT_EQ(rows("SELECT user_id, npc_id, event_summary, event_type FROM npc_memories"),
            (std::vector<std::vector<std::string>>{{"default", npcs[0][0], "grew up together", "encounter"}}));
  EXPECT_EQ(one("SELECT value FROM app_meta WHERE key = 'npc_seed_migrated'"), "true");
  // The legacy column stays, and a later start moves nothing again.
  EXPECT_NE(one("SELECT npc_relationships FROM oc_personas"), "[]");
  // The list is still in the persona row, so the flag alone keeps this run from adding the three
  // again.
  init();
  EXPECT_EQ(one("SELECT count(*) FROM npc_profiles"), "3");
}

TEST_F(SchemaTest, FailedNpcMoveLeavesTheFlagUnsetAndFailsInit) {
  with_legacy_npcs(R"([{"name": "Lin", "relationship": "sister", "personality": "calm"}])");
  // A view in place of the table makes the insert fail.
  exec("DROP TABLE npc_profiles; CREATE VIEW npc_profiles AS SELECT 1 AS id;");
  auto r = init_schema(path_);
  ASSERT_FALSE(r.has_value());
  // SQLite's own message reaches the caller unchanged.
  EXPECT_EQ(r.error(), "cannot modify npc_profiles because it is a view");
  // No flag row means that the next start tries the move again.
  EXPECT_EQ(one("SELECT value FROM app_meta WHERE key = 'npc_seed_migrated'"), "<none>");
}

TEST_F(SchemaTest, OpenErrorIsReturned) {
  // SQLite creates a missing database file but not a missing directory, so the open fails.
  auto r = init_schema(tmp_ / "missing" / "mirelo.db");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "unable to open database file");
}

}  // namespace
}  // namespace mirelo
