// The tables, columns and indexes that steps 2 to 33 leave on a base database, and
// which steps fail or pass when they meet their own work again.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <map>

#include "migrations/runner.h"
#include "support/migration_db.h"
#include "support/temp_dir.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using Columns = std::vector<std::string>;

// "name type notnull default pk", as test::table_columns writes them.
const std::map<std::string, Columns>& created_tables() {
  // A '-' in the fourth field means that no default is declared, while NULL is a default written
  // out in the declaration: oc_registry has last_active_at with '-' and world_id with NULL. The
  // last number is the column's place in the primary key, so map_chunks counts 1, 2, 3 for map_id,
  // cx, cy. A key column such as id can show notnull 0, because SQLite reports the declared
  // constraint, not what the key implies. Lists follow table order, and since ALTER TABLE appends,
  // a newly added column belongs at the end of its list.
  static const std::map<std::string, Columns> tables = {
      {"event_graph",
       {"id INTEGER 0 - 1", "user_id TEXT 1 - 0", "event_text TEXT 1 - 0", "parent_event_id INTEGER 0 - 0",
        "status TEXT 1 'open' 0", "npc_involved TEXT 0 - 0", "event_type TEXT 0 - 0",
        "created_at TIMESTAMP 0 CURRENT_TIMESTAMP 0", "visibility TEXT 1 'visible' 0"}},
      {"moments",
       {"id INTEGER 0 - 1", "user_id TEXT 1 - 0", "author_type TEXT 1 - 0", "author_id TEXT 0 - 0",
        "author_name TEXT 1 - 0", "text_content TEXT 1 - 0", "image_prompt TEXT 0 - 0", "image_path TEXT 0 - 0",
        "image_status TEXT 1 'none' 0", "posted_at TIMESTAMP 0 CURRENT_TIMESTAMP 0", "likes_json TEXT 1 '[]' 0",
        "user_liked INTEGER 1 0 0"}},
      {"oc_registry",
       {"oc_id TEXT 0 - 1", "display_name TEXT 1 - 0", "created_at DATETIME 0 CURRENT_TIMESTAMP 0",
        "last_active_at DATETIME 0 - 0", "world_id TEXT 0 NULL 0"}},
      {"message_queue",
       {"id INTEGER 0 - 1", "user_id TEXT 1 - 0", "scheduled_at TEXT 1 - 0", "status TEXT 1 'pending' 0",
        "attempts INTEGER 1 0 0", "scene_tag TEXT 1 '' 0", "cutoff_message_id INTEGER 1 0 0",
        "settling_at TEXT 0 - 0", "created_at TIMESTAMP 0 CURRENT_TIMESTAMP 0"}},
      {"user_events",
       {"id INTEGER 0 - 1", "date TEXT 1 - 0", "time TEXT 0 - 0", "text TEXT 1 - 0",
        "created_at DATETIME 0 CURRENT_TIMESTAMP 0"}},
      {"oc_events",
       {"id INTEGER 0 - 1", "user_id TEXT 1 - 0", "date TEXT 1 - 0", "time TEXT 0 - 0", "text TEXT 1 - 0",
        "created_at DATETIME 0 CURRENT_TIMESTAMP 0"}},
      {"worlds",
       {"world_id TEXT 0 - 1", "name TEXT 1 - 0", "world_type TEXT 1 '现实' 0", "world_description TEXT 1 '' 0",
        "created_at DATETIME 0 CURRENT_TIMESTAMP 0", "shared_setting TEXT 1 '' 0"}},
      {"rel_light_nodes",
       {"node_id TEXT 0 - 1", "world_id TEXT 1 - 0", "name TEXT 1 - 0", "created_at DATETIME 0 CURRENT_TIMESTAMP 0"}},
      {"rel_edges",
       {"edge_id TEXT 0 - 1", "world_id TEXT 1 - 0", "src_type TEXT 1 - 0", "src_id TEXT 1 - 0",
        "dst_type TEXT 1 - 0", "dst_id TEXT 1 - 0", "label TEXT 1 '' 0", "summary TEXT 1 '' 0",
        "bidirectional INTEGER 1 0 0", "color TEXT 0 NULL 0", "created_at DATETIME 0 CURRENT_TIMESTAMP 0",
        "reverse_label TEXT 1 '' 0", "reverse_summary TEXT 1 '' 0", "affinity REAL 1 50 0"}},
      {"maps",
       {"map_id TEXT 0 - 1", "world_id TEXT 1 - 0", "cell_km REAL 1 1.0 0",
        "created_at DATETIME 0 CURRENT_TIMESTAMP 0", "hypso_scale REAL 1 1.0 0", "height_scale_3d REAL 1 0.35 0"}},
      {"map_chunks",
       {"map_id TEXT 1 - 1", "cx INTEGER 1 - 2", "cy INTEGER 1 - 3", "heights BLOB 1 - 0", "overlay BLOB 1 - 0"}},
      {"map_chunks_backup",
       {"map_id TEXT 1 - 1", "cx INTEGER 1 - 2", "cy INTEGER 1 - 3", "heights BLOB 1 - 0", "overlay BLOB 1 - 0"}},
      {"map_palette", {"map_id TEXT 1 - 1", "slot INTEGER 1 - 2", "color TEXT 1 - 0", "label TEXT 1 - 0"}},
      {"map_pins",
       {"pin_id TEXT 0 - 1", "map_id TEXT 1 - 0", "cell_x INTEGER 1 - 0", "cell_y INTEGER 1 - 0", "name TEXT 1 - 0",
        "note TEXT 1 '' 0", "created_at DATETIME 0 CURRENT_TIMESTAMP 0", "oc_id TEXT 0 - 0"}},
      {"oc_histories",
       {"id INTEGER 0 - 1", "user_id TEXT 1 - 0", "title TEXT 1 '' 0", "body TEXT 1 '' 0", "summary TEXT 1 '' 0",
        "summary_source TEXT 1 'manual' 0", "sort_order INTEGER 1 0 0", "created_at DATETIME 0 CURRENT_TIMESTAMP 0",
        "updated_at DATETIME 0 CURRENT_TIMESTAMP 0"}},
      {"moment_comments",
       {"id INTEGER 0 - 1", "user_id TEXT 1 - 0", "moment_id INTEGER 1 - 0", "author_type TEXT 1 - 0",
        "author_name TEXT 1 - 0", "text TEXT 1 - 0", "created_at TIMESTAMP 0 CURRENT_TIMESTAMP 0"}},
      {"memory_scenes",
       {"id INTEGER 0 - 1", "user_id TEXT 1 - 0", "title TEXT 1 - 0", "summary TEXT 1 - 0", "member_ids TEXT 1 - 0",
        "importance_score INTEGER 1 5 0", "created_at DATETIME 0 CURRENT_TIMESTAMP 0",
        "updated_at DATETIME 0 CURRENT_TIMESTAMP 0"}},
      {"oc_custom_fields",
       {"id INTEGER 0 - 1", "user_id TEXT 1 - 0", "name TEXT 1 - 0", "value TEXT 1 '' 0", "sort_order INTEGER 1 0 0",
        "created_at DATETIME 0 CURRENT_TIMESTAMP 0"}},
      {"field_templates",
       {"id INTEGER 0 - 1", "name TEXT 1 - 0", "fields_json TEXT 1 - 0", "created_at DATETIME 0 CURRENT_TIMESTAMP 0",
        "updated_at DATETIME 0 CURRENT_TIMESTAMP 0"}},
      {"rel_node_style",
       {"world_id TEXT 1 - 1", "node_type TEXT 1 - 2", "node_id TEXT 1 - 3", "image_file TEXT 1 '' 0",
        "ring_color TEXT 1 '' 0"}},
      {"rel_graph_style",
       {"world_id TEXT 0 - 1", "bg_image_file TEXT 1 '' 0", "bg_frosted INTEGER 1 1 0", "bg_blur INTEGER 1 10 0"}},
      {"groups",
       {"group_id TEXT 0 - 1", "name TEXT 1 - 0", "world_id TEXT 0 - 0", "canon INTEGER 1 0 0",
        "created_at TIMESTAMP 0 CURRENT_TIMESTAMP 0"}},
      {"group_members",
       {"group_id TEXT 1 - 1", "member_type TEXT 1 - 2", "member_id TEXT 1 - 3",
        "joined_at TIMESTAMP 0 CURRENT_TIMESTAMP 0"}},
      {"group_messages",
       {"id INTEGER 0 - 1", "group_id TEXT 1 - 0", "author_type TEXT 1 - 0", "author_id TEXT 1 - 0",
        "content TEXT 1 - 0", "msg_type TEXT 1 'text' 0", "timestamp TIMESTAMP 0 CURRENT_TIMESTAMP 0",
        "is_backfill INTEGER 1 0 0", "used_fallback INTEGER 1 0 0"}},
      {"group_relations",
       {"group_id TEXT 1 - 1", "oc_a TEXT 1 - 2", "oc_b TEXT 1 - 3", "affinity REAL 1 50 0", "summary TEXT 1 '' 0",
        "pending_suggestion TEXT 0 - 0", "rejected_log TEXT 1 '[]' 0",
        "updated_at TIMESTAMP 0 CURRENT_TIMESTAMP 0"}},
      {"group_memories",
       {"id INTEGER 0 - 1", "group_id TEXT 1 - 0", "oc_id TEXT 1 - 0", "memory_content TEXT 1 - 0",
        "tags TEXT 0 - 0", "importance_score INTEGER 1 5 0", "speaker TEXT 0 - 0",
        "created_at TIMESTAMP 0 CURRENT_TIMESTAMP 0"}},
  };
  // The map is a function-local static, built on the first call, so the returned reference stays
  // valid while a test loops over it.
  return tables;
}

// Columns the steps add to base tables, checked one by one (the base columns
// belong to the base schema).
const std::map<std::string, Columns>& added_columns() {
  // Order within a list is free, since the test looks up each entry on its own. A column that a
  // step adds to a table from created_tables() is listed there instead: visibility, which step 3
  // adds, stands in the event_graph list.
  static const std::map<std::string, Columns> added = {
      {"emotion_state", {"physical_tag TEXT 1 '' 0", "needs_tag TEXT 1 '' 0"}},
      {"chat_history",
       {"msg_type TEXT 1 'text' 0", "image_path TEXT 0 - 0", "image_status TEXT 1 'none' 0",
        "used_fallback INTEGER 1 0 0", "authored_by_user INTEGER 1 0 0"}},
      {"oc_personas",
       {"user_call TEXT 1 '' 0", "relationship_origin TEXT 1 '' 0", "taboo_topics TEXT 1 '' 0",
        "example_dialogue TEXT 1 '' 0", "emotion_profile TEXT 1 '' 0", "relationship_state TEXT 1 '' 0"}},
      {"long_term_memory", {"source_group_id TEXT 0 - 0", "source_speaker TEXT 0 - 0"}},
  };
  return added;
}

// Each test gets its own folder and database, so the rows and reruns of one test can't reach
// another. dir_ has to stay declared before db_: members are initialised in declaration order, and
// db_ builds its path from dir_.
class SchemaAfterStepsTest : public ::testing::Test {
 protected:
  // Starting at kTargetVersion means that the effects of the steps are already in place, which is
  // what lets the later tests run a step on top of its own result.
  void SetUp() override { test::make_db_at(db_, kTargetVersion); }
  test::TempDir dir_;
  fs::path db_ = dir_ / "mirelo.db";
};

// Whole lists are compared, so a missing, extra, reordered or differently declared column fails
// the test. The loop walks the expected tables and not the database, so a new table goes unnoticed
// until it has an entry in created_tables().
TEST_F(SchemaAfterStepsTest, CreatedTablesHaveExactlyTheirColumns) {
  for (const auto& [table, columns] : created_tables())
    EXPECT_EQ(test::table_columns(db_, table), columns) << table;
}

// Unlike the exact comparison for created tables, this one tolerates other columns in the table,
// so a change to the base schema needs no edit here.
TEST_F(SchemaAfterStepsTest, BaseTablesGainTheirColumns) {
  for (const auto& [table, columns] : added_columns()) {
    Columns actual = test::table_columns(db_, table);
    // The search is for the full description, not the name alone: used_fallback with a default of
    // 1 instead of 0 would count as not found.
    for (const std::string& column : columns)
      EXPECT_NE(std::find(actual.begin(), actual.end(), column), actual.end()) << table << ": " << column;
  }
}

// Column order is part of the check, because SQLite can seek in an index only through its leading
// columns: (user_id, sort_order, id) serves a lookup by user_id, but not one by id alone. Entries
// with DESC also pin the sort direction.
TEST_F(SchemaAfterStepsTest, IndexesCoverTheirColumns) {
  const std::map<std::string, Columns> indexes = {
      {"idx_event_graph_uid_status", {"user_id", "status", "created_at DESC"}},
      {"idx_moments_uid_time", {"user_id", "posted_at DESC"}},
      {"idx_oc_registry_display_name", {"display_name"}},
      {"idx_queue_one_active", {"user_id"}},
      {"idx_queue_status", {"status"}},
      {"idx_user_events_date", {"date"}},
      {"idx_oc_events_user_date", {"user_id", "date"}},
      {"idx_rel_edges_world", {"world_id"}},
      {"idx_map_pins_map_oc", {"map_id", "oc_id"}},
      {"idx_oc_histories_user", {"user_id", "sort_order", "id"}},
      {"idx_moment_comments_moment", {"moment_id", "created_at", "id"}},
      {"idx_memory_scenes_user", {"user_id", "id"}},
      {"idx_oc_custom_fields_user", {"user_id", "sort_order", "id"}},
      {"idx_group_messages_gid_ts", {"group_id", "timestamp", "id"}},
  };
  for (const auto& [index, columns] : indexes) EXPECT_EQ(test::index_columns(db_, index), columns) << index;
  // The map above says nothing about uniqueness, so it is checked here. Origin 'c' keeps indexes
  // made by CREATE INDEX and drops the automatic one behind the TEXT primary key oc_id, which is
  // unique too. The word unique is quoted because it is an SQL keyword.
  EXPECT_EQ(test::query_column(db_, "SELECT name FROM pragma_index_list('oc_registry') WHERE \"unique\" = 1 "
                                    "AND origin = 'c'"),
            Columns{"idx_oc_registry_display_name"});
  // A partial unique index limits just the rows that its WHERE clause admits, so one user_id may
  // still occur in many rows of message_queue. The query proves that the index is unique and
  // partial; the condition itself is not compared.
  EXPECT_EQ(test::query_column(db_, "SELECT name FROM pragma_index_list('message_queue') WHERE \"unique\" = 1 "
                                    "AND partial = 1"),
            Columns{"idx_queue_one_active"});
}

TEST_F(SchemaAfterStepsTest, TriggersExist) {
  // The list covers the whole database, so a trigger added by a new step must be entered here, in
  // name order to match the ORDER BY. The parentheses around Columns keep the preprocessor from
  // splitting the braced list into several macro arguments at its commas.
  EXPECT_EQ(test::query_column(db_, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
            (Columns{"app_meta_hygiene_insert", "app_meta_hygiene_update", "memory_fts_ad", "memory_fts_ai",
                     "memory_fts_au"}));
}

// Steps written with IF NOT EXISTS (or ignoring "duplicate column") pass again;
// the others fail on their own work, which the version bookkeeping prevents.
TEST_F(SchemaAfterStepsTest, RunningAStepAgain) {
  // Keys are step numbers; nullopt means that the rerun succeeds, and a string is the exact error
  // expected. The map iterates in ascending order on one database, so each step meets whatever the
  // reruns before it left.
  const std::map<int32_t, std::optional<std::string>> steps_2_to_13 = {
      {2, std::nullopt},
      {3, "duplicate column name: visibility"},
      {4, std::nullopt},
      {5, "duplicate column name: physical_tag"},
      {6, "duplicate column name: msg_type"},
      {7, "UNIQUE constraint failed: oc_registry.oc_id"},
      {8, "duplicate column name: likes_json"},
      {9, std::nullopt},
      {10, "table message_queue already exists"},
      {11, "duplicate column name: user_call"},
      {13, "duplicate column name: example_dialogue"},
  };
  // These rows set up the conflict expected of step 7, which concerns a row and not a table or
  // column: 'default' is a user_id in oc_personas and already an oc_id in oc_registry. The names
  // Ann and Bob differ, which keeps the unique index on display_name out of the conflict.
  test::exec(db_, "INSERT INTO oc_personas (user_id, oc_name, core_personality) VALUES ('default', 'Ann', 'p');"
                  "INSERT INTO oc_registry (oc_id, display_name) VALUES ('default', 'Bob')");
  for (const auto& [version, want] : steps_2_to_13) EXPECT_EQ(test::run_step(db_, version), want) << version;
}

TEST_F(SchemaAfterStepsTest, StepsFrom21OnRunAgainWithoutChange) {
  // The two rows share a key but differ in overlay, 01 against 02. If a rerun copied map_chunks
  // over its backup again, the backup would read 01 at the end.
  test::exec(db_,
             "INSERT INTO map_chunks (map_id, cx, cy, heights, overlay) VALUES ('m', 0, 0, zeroblob(2048), x'01');"
             "INSERT INTO map_chunks_backup (map_id, cx, cy, heights, overlay) VALUES ('m', 0, 0, zeroblob(2048), x'02');");
  // Taken after the inserts and compared after each step, so a failure names the step that changed
  // the schema, and a change that a later step undoes is caught as well.
  const std::string schema = test::schema_dump(db_);
  for (int32_t v : {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 32, 33}) {
    EXPECT_EQ(test::run_step(db_, v), std::nullopt) << v;
    EXPECT_EQ(test::schema_dump(db_), schema) << v;
  }
  // hex() writes two digits per byte, so the 2048 zero bytes must come back as 4096 zeros. A rerun
  // that resized, rewrote or deleted the row would show up here.
  EXPECT_EQ(test::query_text(db_, "SELECT hex(heights) FROM map_chunks"), std::string(4096, '0'));
  EXPECT_EQ(test::query_text(db_, "SELECT hex(overlay) FROM map_chunks_backup"), "02");
}

// A column addition that fails for any other reason than an existing column fails
// its step: the version must not move past a column that was never added.  Here
// the table the step adds to is missing.
TEST(ColumnAdditions, FailTheStepUnlessTheColumnExists) {
  // Each pair is a step and the table it adds a column to. rel_edges appears twice because steps
  // 29 and 33 both extend it.
  const std::pair<int32_t, const char*> cases[] = {
      {17, "oc_registry"}, {21, "maps"},    {22, "map_pins"},         {24, "chat_history"},
      {25, "moments"},     {28, "worlds"},  {29, "rel_edges"},        {32, "long_term_memory"},
      {33, "rel_edges"},
  };
  for (const auto& [version, table] : cases) {
    SCOPED_TRACE(version);
    test::TempDir dir;
    fs::path db = dir / "mirelo.db";
    // Stopping one version short leaves the table in place but the step not yet run. For step 17
    // the database is built at 16, oc_registry is dropped, and the step must then report "no such
    // table: oc_registry".
    test::make_db_at(db, version - 1);
    test::exec(db, fmt::format("DROP TABLE {}", table));
    // A step that swallowed every error, and not just the duplicate column, would return nullopt
    // here and fail the comparison.
    EXPECT_EQ(test::run_step(db, version), fmt::format("no such table: {}", table));
  }
}

}  // namespace
}  // namespace mirelo
