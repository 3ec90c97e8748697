/*
 * Checks how tidy_migration_backups treats the snapshots lying beside a database: it runs the
 * hygiene on them and keeps the five newest that pass. The fixture creates a base database and
 * puts snapshots with chosen modification times in the same folder, some real SQLite files and
 * some plain text. The tests then run the tidy on the database path and look at the files left and
 * the log lines captured. A snapshot that fails is renamed and logged while the run still
 * succeeds; a path that cannot be worked with returns an error.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>

#include "migrations/runner.h"
#include "support/log_capture.h"
#include "support/migration_db.h"
#include "support/temp_dir.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

std::set<std::string> files_left_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class TidyTest : public ::testing::Test {
 protected:
  void SetUp() override { test::make_base_db(db_); }

  // A small snapshot that passes the hygiene, modified `age` minutes ago.
  fs::path good(const std::string& name, int age) {
    fs::path p = dir_ / name;
    test::exec(p, "CREATE TABLE app_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    // Has to come last, because creating the table writes the file and renews its time.
    set_age(p, age);
    return p;
  }
  fs::path broken(const std::string& name, int age) {
    fs::path p = dir_ / name;
    // The temporary stream closes at the end of this statement, so the text is written before
    // set_age runs; a later flush would renew the time.
    std::ofstream(p) << "not a database";
    set_age(p, age);
    return p;
  }
  static void set_age(const fs::path& p, int minutes) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
  }

  test::TempDir dir_;
  fs::path db_ = dir_ / "mirelo.db";
};

TEST_F(TidyTest, KeepsTheFiveNewestGoodSnapshots) {
  // Snapshot 1 is 99 minutes old and snapshot 7 is 93, so 1 and 2 are the oldest and have to go.
  for (int i = 1; i <= 7; ++i) good("mirelo.backup_2026010" + std::to_string(i) + "_000000.db", 100 - i);
  test::LogCapture log;
  ASSERT_TRUE(tidy_migration_backups(db_));
  auto left = files_left_in(dir_.path());
  EXPECT_FALSE(left.contains("mirelo.backup_20260101_000000.db"));
  EXPECT_FALSE(left.contains("mirelo.backup_20260102_000000.db"));
  for (int i = 3; i <= 7; ++i) EXPECT_TRUE(left.contains("mirelo.backup_2026010" + std::to_string(i) + "_000000.db"));
  EXPECT_TRUE(log.lines().empty());
  // The survivors went through the hygiene.
  EXPECT_EQ(test::meta(dir_ / "mirelo.backup_20260107_000000.db", "release_hygiene_v12"), "complete");
}

TEST_F(TidyTest, LeavesEverythingElseAlone) {
  for (int i = 1; i <= 6; ++i) good("mirelo.backup_2026010" + std::to_string(i) + "_000000.db", 100 - i);
  // Older than every snapshot, so each would be deleted if it were counted.
  const std::vector<std::string> others = {
      "mirelo.backup_20250101_000000.db.quarantined", "mirelo.backup_20250101_000000.txt",
      "mirelo.db.backup_20250101_000000.db", "other.backup_20250101_000000.db", "mirelo.backup_link.db"};
  for (const auto& name : others) good(name, 1000);
  fs::remove(dir_ / "mirelo.backup_link.db");
  // The link points at the one snapshot that gets deleted and is left dangling. That is why the
  // check below uses is_symlink, which does not follow the link as exists would.
  fs::create_symlink(dir_ / "mirelo.backup_20260101_000000.db", dir_ / "mirelo.backup_link.db");
  fs::create_directory(dir_ / "mirelo.backup_folder.db");

  ASSERT_TRUE(tidy_migration_backups(db_));
  auto left = files_left_in(dir_.path());
  for (const auto& name : others) EXPECT_TRUE(left.contains(name)) << name;
  EXPECT_TRUE(left.contains("mirelo.backup_folder.db"));
  EXPECT_FALSE(left.contains("mirelo.backup_20260101_000000.db"));  // the sixth good one
  EXPECT_TRUE(fs::is_symlink(dir_ / "mirelo.backup_link.db"));
}

TEST_F(TidyTest, QuarantinesSnapshotsThatFailTheHygiene) {
  for (int i = 1; i <= 5; ++i) good("mirelo.backup_2026010" + std::to_string(i) + "_000000.db", 100 - i);
  // If this file counted towards the five, it would push out 20260101, the oldest good one; the
  // loop below shows that it does not.
  fs::path bad = broken("mirelo.backup_20260109_000000.db", 1);  // the newest
  test::LogCapture log;
  ASSERT_TRUE(tidy_migration_backups(db_));
  EXPECT_FALSE(fs::exists(bad));
  EXPECT_TRUE(fs::exists(bad.string() + ".quarantined"));
  for (int i = 1; i <= 5; ++i)
    EXPECT_TRUE(fs::exists(dir_ / ("mirelo.backup_2026010" + std::to_string(i) + "_000000.db"))) << i;
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].is_error);
  EXPECT_EQ(lines[0].text, "[migrate] 迁移备份卫生处理失败，隔离该备份 " + bad.string() + ": file is not a database");

  // A later run ignores the quarantined file.
  test::LogCapture again;
  ASSERT_TRUE(tidy_migration_backups(db_));
  EXPECT_TRUE(again.lines().empty());
}

TEST_F(TidyTest, FailedQuarantineLeavesTheFile) {
  fs::path bad = broken("mirelo.backup_20260109_000000.db", 1);
  fs::create_directories(bad.string() + ".quarantined/full");  // rename onto a non-empty folder fails
  test::LogCapture log;
  ASSERT_TRUE(tidy_migration_backups(db_));
  EXPECT_TRUE(fs::is_regular_file(bad));
  auto lines = log.lines();
  // The first line reports the failed hygiene, the second the failed rename. The second is
  // compared by prefix, because the reason after it comes from the failing rename.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].is_error);
  EXPECT_TRUE(lines[1].text.starts_with("[migrate] 隔离改名也失败，跳过 " + bad.string() + ": ")) << lines[1].text;
}

TEST_F(TidyTest, SetUpErrors) {
  struct Case {
    fs::path db;
    std::string want_prefix;
  };
  // The root and the empty path both count as having no parent, and the byte FF cannot occur in
  // UTF-8. The last folder does not exist, so listing it fails.
  const Case cases[] = {
      {fs::path("/"), "数据库路径没有父目录"},
      {fs::path(), "数据库路径没有父目录"},
      {dir_ / "\xff.db", "数据库文件名不是有效 UTF-8"},
      {dir_ / "missing" / "mirelo.db", "枚举迁移备份失败: "},
  };
  for (const Case& c : cases) {
    auto r = tidy_migration_backups(c.db);
    ASSERT_FALSE(r) << c.db;
    EXPECT_TRUE(r.error().starts_with(c.want_prefix)) << c.db << ": " << r.error();
  }
}

}  // namespace
}  // namespace mirelo
