/*
 * Checks the cleanup that deletes rows whose user_id belongs to no registered OC, and returns how
 * many went. Each test builds a real migrated database in a temporary directory, fills the
 * registry and a few tables by hand, runs the sweep and counts what is left. The registry content
 * decides everything, so the tests clear it first and add only the OCs they need.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/orphan_sweep.h"
#include "support/log_capture.h"
#include "support/migration_db.h"
#include "support/temp_dir.h"

namespace mirelo::test {
namespace {

class OrphanSweepTest : public ::testing::Test {
 protected:
  // The body runs after the members are initialised, so db_ already holds its path.
  OrphanSweepTest() { make_db_at(db_, 33); }

  int64_t rows(std::string_view table, std::string_view where) {
    return query_int(db_, fmt::format("SELECT COUNT(*) FROM {} WHERE {}", table, where));
  }

  void add_oc(std::string_view id) {
    exec(db_, fmt::format("INSERT INTO oc_registry (oc_id, display_name) VALUES ('{0}', 'name-{0}')", id));
  }
  void add_chat(std::string_view user) {
    exec(db_,
         fmt::format("INSERT INTO chat_history (user_id, role, content) VALUES ('{}', 'user', 'hi')", user));
  }
  void add_moment(std::string_view user) {
    exec(db_, fmt::format("INSERT INTO moments (user_id, author_type, author_name, text_content) "
                          "VALUES ('{}', 'oc', 'a', 't')",
                          user));
  }
  void add_oc_event(std::string_view user) {
    exec(db_,
         fmt::format("INSERT INTO oc_events (user_id, date, text) VALUES ('{}', '2025-01-01', 't')", user));
  }

  // Must stay above db_, whose initialiser uses it.
  TempDir dir_;
  std::filesystem::path db_ = dir_ / "mirelo.db";
  LogCapture logs_;
};

TEST_F(OrphanSweepTest, DeletesRowsOfUnregisteredOcsAcrossTables) {
  exec(db_, "DELETE FROM oc_registry");
  add_oc("a");
  add_oc("default");  // owns the built-in quips
  add_chat("a");
  add_chat("gone");
  add_chat("gone");
  add_moment("gone");
  add_moment("a");
  // A row without an owner is not an orphan and has to survive.
  exec(db_, "INSERT INTO emotion_state (user_id) VALUES (NULL)");
  // The owner is only a prefix of the key here; such rows are left alone.
  exec(db_, "INSERT INTO app_meta (key, value) VALUES ('gone:last_close_time', '2025-01-01 00:00:00')");

  auto swept = sweep_orphan_rows(db_);
  ASSERT_TRUE(swept.has_value()) << swept.error();
  // Two chat rows and one moment of "gone".
  EXPECT_EQ(*swept, 3);
  EXPECT_EQ(rows("chat_history", "user_id = 'gone'"), 0);
  EXPECT_EQ(rows("chat_history", "user_id = 'a'"), 1);
  EXPECT_EQ(rows("moments", "user_id = 'gone'"), 0);
  EXPECT_EQ(rows("moments", "user_id = 'a'"), 1);
  EXPECT_EQ(rows("emotion_state", "user_id IS NULL"), 1);
  EXPECT_EQ(rows("quip_pool", "user_id = 'default'"), 150);
  EXPECT_EQ(rows("app_meta", "key = 'gone:last_close_time'"), 1);

  // A second run finds nothing more to delete.
  EXPECT_EQ(sweep_orphan_rows(db_).value(), 0);
}

TEST_F(OrphanSweepTest, EmptyRegistrySweepsNothingAndSaysWhy) {
  exec(db_, "DELETE FROM oc_registry");
  add_chat("default");
  add_moment("someone");
  EXPECT_EQ(sweep_orphan_rows(db_).value(), 0);
  // The condition 1 matches all rows, so nothing at all was removed.
  EXPECT_EQ(rows("chat_history", "1"), 1);
  EXPECT_EQ(rows("moments", "1"), 1);
  EXPECT_TRUE(logs_.contains("[sweep] oc_registry 为空，跳过孤儿行清扫"));
}

TEST_F(OrphanSweepTest, FailingTableStopsTheSweepThere) {
  exec(db_, "DELETE FROM oc_registry");
  add_oc("a");
  add_chat("gone");                     // first table: swept
  add_oc_event("gone");                 // eighteenth table: not reached
  exec(db_, "DROP TABLE npc_pending");  // the eleventh table

  auto swept = sweep_orphan_rows(db_);
  ASSERT_FALSE(swept.has_value());
  EXPECT_EQ(swept.error(), "清扫 npc_pending 孤儿行失败: no such table: npc_pending");
  // Deletions made before the failure stay; the sweep is not rolled back as a whole.
  EXPECT_EQ(rows("chat_history", "user_id = 'gone'"), 0);
  EXPECT_EQ(rows("oc_events", "user_id = 'gone'"), 1);
}

TEST_F(OrphanSweepTest, UnopenableDatabaseIsAnError) {
  // The parent directory does not exist, so SQLite cannot create the file either.
  EXPECT_FALSE(sweep_orphan_rows(dir_ / "missing" / "mirelo.db").has_value());
}

}  // namespace
}  // namespace mirelo::test
