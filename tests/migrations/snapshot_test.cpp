/*
 * Checks that a database snapshot holds the committed, cleaned state of its source and that a
 * failed one leaves no stray files. The fixture keeps source and output in separate folders, so
 * most tests take a snapshot and then compare directory listings and stored values. Tests that
 * watch or break the final rename pass their own function to snapshot_db_via. The remaining tests
 * cover the guard that deletes temporary databases, the time stamp and counter in the names of
 * pre-migration copies, and the backups folder.
 */
#include "db/snapshot.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "db/connection.h"
#include "support/log_capture.h"
#include "support/migration_db.h"
#include "support/temp_dir.h"
#include "support/time_env.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using test::meta;
using test::query_int;

// Returns bare names as a set, so directory order doesn't matter. Dot files are listed too, which
// is how a leftover pending copy would be noticed.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Replaces existing content. The stream is a temporary, so the file is flushed and closed by the
// end of the statement and can be read at once.
void touch(const fs::path& p, std::string_view content = "x") { std::ofstream(p) << content; }

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(src_dir_);
    fs::create_directories(out_dir_);
    test::make_base_db(source_);
    test::exec(source_, "INSERT INTO app_meta (key, value) VALUES ('k', 'v')");
  }
  test::TempDir dir_;
  fs::path src_dir_ = dir_ / "data";
  fs::path out_dir_ = dir_ / "out";
  fs::path source_ = src_dir_ / "mirelo.db";
};

TEST_F(SnapshotTest, CopiesCommittedStateAndCleansTheCopy) {
  // A write transaction that is still open on another connection stays out.
  auto writer = open_db(source_);
  ASSERT_TRUE(writer);
  // BEGIN IMMEDIATE takes the write lock at once, and the commit comes after the snapshot, so the
  // copy has to succeed beside a live writer.
  ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE; INSERT INTO app_meta (key, value) VALUES ('uncommitted', '1')"));
  // Listed while the writer is open, so files its connection keeps beside the database count as
  // present before the snapshot.
  auto before = files_in(src_dir_);

  fs::path target = out_dir_ / "copy.db";
  auto r = snapshot_db(source_, target);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(writer->exec("COMMIT"));

  EXPECT_EQ(files_in(out_dir_), std::set<std::string>{"copy.db"});
  EXPECT_EQ(meta(target, "k"), "v");
  EXPECT_EQ(meta(target, "uncommitted"), std::nullopt);
  // The marker must come from cleaning the copy, as the source still has none when it is checked
  // below.
  EXPECT_EQ(meta(target, "release_hygiene_v12"), "complete");
  EXPECT_EQ(query_int(target, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'app_meta_hygiene_%'"), 2);
  EXPECT_EQ(query_int(target, "SELECT COUNT(*) FROM quip_pool"), query_int(source_, "SELECT COUNT(*) FROM quip_pool"));
  // The source is only read.
  EXPECT_EQ(meta(source_, "release_hygiene_v12"), std::nullopt);
  EXPECT_EQ(files_in(src_dir_), before);
}

// The copy is rebuilt a second time only when its clean-up freed pages; either way
// neither the retired key nor its value is left anywhere in the file.
TEST_F(SnapshotTest, CopyOfAFileWithTheRetiredKeyKeepsNoTraceOfIt) {
  for (size_t size : {size_t{16}, size_t{20000}}) {  // inside its page; in overflow pages
    SCOPED_TRACE(size);
    const std::string value = "RETIRED-VALUE-" + std::string(size, 'q');
    // Both passes share one source, so the second must replace the row of the first. The stored
    // values are 14 + 16 = 30 and 14 + 20000 = 20014 characters long.
    test::exec(source_, fmt::format("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('{}', '{}')",
                                    test::retired_key(), value));
    fs::path target = out_dir_ / fmt::format("copy-{}.db", size);
    ASSERT_TRUE(snapshot_db(source_, target));
    // The raw bytes are searched because SQLite can leave deleted content in free space, where no
    // query would show it.
    std::ifstream in(target, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find("RETIRED-VALUE-"), std::string::npos);
    EXPECT_EQ(bytes.find(test::retired_key()), std::string::npos);
    EXPECT_EQ(query_int(target, "PRAGMA freelist_count"), 0);
    EXPECT_EQ(meta(target, "release_hygiene_v12"), "complete");
    EXPECT_EQ(meta(target, "k"), "v");
  }
}

TEST_F(SnapshotTest, ExistingTargetIsRefusedAndKept) {
  fs::path target = out_dir_ / "copy.db";
  touch(target, "keep me");
  auto r = snapshot_db(source_, target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "快照目标已存在: " + target.string());
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "keep me");
  EXPECT_EQ(files_in(out_dir_), std::set<std::string>{"copy.db"});
}

TEST_F(SnapshotTest, TargetWithQuotesAndSqlInItsName) {
  // A single quote would end an SQL string literal early, and a doubled one inside a literal reads
  // as one, so a''b.db could come out as a'b.db. Reading each target back under its own name
  // catches both.
  for (const char* name : {"it's.db", "a''b.db", "x'); DROP TABLE app_meta; --.db", "file:copy.db"}) {
    fs::path target = out_dir_ / name;
    auto r = snapshot_db(source_, target);
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(meta(target, "k"), "v") << name;
  }
  EXPECT_EQ(files_in(out_dir_).size(), 4u);
  EXPECT_EQ(meta(source_, "k"), "v");
}

TEST_F(SnapshotTest, FailuresLeaveNoFileBehind) {
  fs::path no_meta = src_dir_ / "bare.db";
  test::exec(no_meta, "CREATE TABLE t (x)");
  fs::path not_db = src_dir_ / "text.db";
  touch(not_db, std::string(4096, 'x'));
  struct Case {
    fs::path source;
    std::string want;
  };
  // The cases fail at successive stages: opening the source, copying it, and cleaning the copy.
  // bare.db is a valid database and fails just for want of app_meta.
  const Case cases[] = {
      {dir_ / "missing" / "mirelo.db", "打开数据库失败: unable to open database file"},
      {not_db, "数据库快照失败: file is not a database"},
      {no_meta, "数据库快照卫生处理失败: no such table: app_meta"},
  };
  for (const Case& c : cases) {
    auto r = snapshot_db(c.source, out_dir_ / "copy.db");
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error(), c.want);
    EXPECT_TRUE(files_in(out_dir_).empty()) << c.want;
  }
}

TEST_F(SnapshotTest, FailedPublishRemovesTheCopyAndItsCompanions) {
  // Stands in for the rename: it puts both companion files beside the pending copy, then reports
  // failure without moving anything.
  auto fail_after_companions = [](const fs::path& from, const fs::path&) -> std::error_code {
    touch(fs::path(from.native() + "-wal"));
    touch(fs::path(from.native() + "-shm"));
    return std::make_error_code(std::errc::permission_denied);
  };
  fs::path target = out_dir_ / "copy.db";
  auto r = snapshot_db_via(source_, target, fail_after_companions);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "发布数据库快照失败: " + std::make_error_code(std::errc::permission_denied).message());
  EXPECT_TRUE(files_in(out_dir_).empty());
}

TEST_F(SnapshotTest, PendingCopyIsNamedAfterTheTarget) {
  // Static so that the lambda can write to it without a capture.
  static fs::path seen;
  auto record = [](const fs::path& from, const fs::path& to) -> std::error_code {
    seen = from;
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  ASSERT_TRUE(snapshot_db_via(source_, out_dir_ / "copy.db", record));
  // Sharing the target's folder keeps the rename within one file system, where it needs no
  // copying.
  EXPECT_EQ(seen.parent_path(), out_dir_);
  std::string name = seen.filename().string();
  // The prefix has 17 characters, so the full name has 17 + 36 = 53.
  ASSERT_EQ(name.size(), std::string(".copy.db.pending-").size() + 36) << name;
  EXPECT_TRUE(name.starts_with(".copy.db.pending-")) << name;
}

TEST(TempDbGuard, DeletesUnlessDisarmed) {
  test::TempDir dir;
  struct Case {
    bool companions;
    bool disarm;
    std::set<std::string> left;
  };
  const Case cases[] = {
      {true, false, {"other"}},
      {false, false, {"other", "t.db-shm", "t.db-wal"}},
      {true, true, {"other", "t.db", "t.db-shm", "t.db-wal"}},
  };
  for (const Case& c : cases) {
    for (const char* f : {"t.db", "t.db-wal", "t.db-shm", "other"}) touch(dir / f);
    {
      // The inner block ends the guard's life before the folder is listed. Without companions it
      // removes t.db alone; disarmed, it removes nothing.
      TempDbGuard guard = temp_db_guard(dir / "t.db", c.companions);
      if (c.disarm) guard.disarm();
    }
    EXPECT_EQ(files_in(dir.path()), c.left) << c.companions << c.disarm;
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
  }
  // Missing files are no error, and a moved-from guard deletes nothing.
  { TempDbGuard guard = temp_db_guard(dir / "absent.db", true); }
  touch(dir / "moved.db");
  {
    TempDbGuard first = temp_db_guard(dir / "moved.db", false);
    TempDbGuard second(std::move(first));
    // With the second guard disarmed, only the moved-from one could still delete moved.db.
    second.disarm();
  }
  EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"moved.db"});
}

TEST(BackupTimestamp, LocalTimeAsFileNameStamp) {
  test::ScopedTimeZone tz("Asia/Shanghai");
  // 01:30:05 UTC is 09:30:05 in Shanghai, eight hours ahead, hence the stamp 093005.
  test::ScopedClock clock(std::chrono::sys_days{std::chrono::year{2026} / 5 / 12} + std::chrono::hours{1} +
                          std::chrono::minutes{30} + std::chrono::seconds{5});
  EXPECT_EQ(backup_timestamp(), "20260512_093005");
}

TEST(PreMigrationSnapshot, NamesCollideIntoCounters) {
  test::TempDir dir;
  fs::path db = dir / "mirelo.db";
  test::make_base_db(db);
  test::ScopedTimeZone tz("UTC");
  // The fixed clock gives all three snapshots the same stamp, so the names can differ only by
  // counter: none, then _1, then _2.
  test::ScopedClock clock(std::chrono::sys_days{std::chrono::year{2026} / 5 / 12} + std::chrono::hours{9} +
                          std::chrono::minutes{30} + std::chrono::seconds{5});
  test::LogCapture log;
  std::vector<fs::path> made;
  for (int i = 0; i < 3; ++i) {
    auto p = pre_migration_snapshot(db);
    ASSERT_TRUE(p) << p.error();
    made.push_back(*p);
  }
  EXPECT_EQ(made[0], dir / "mirelo.backup_20260512_093005.db");
  EXPECT_EQ(made[1], dir / "mirelo.backup_20260512_093005_1.db");
  EXPECT_EQ(made[2], dir / "mirelo.backup_20260512_093005_2.db");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(lines[i].is_error);
    EXPECT_EQ(lines[i].text, "[backup] 迁移前快照: " + made[i].string());
    EXPECT_EQ(meta(made[i], "release_hygiene_v12"), "complete");
  }
}

TEST(PreMigrationSnapshot, FailureIsReturnedUnchangedAndNotLogged) {
  test::TempDir dir;
  fs::path db = dir / "data.db";
  test::exec(db, "CREATE TABLE t (x)");  // no settings table: the hygiene of the copy fails
  test::LogCapture log;
  auto p = pre_migration_snapshot(db);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "数据库快照卫生处理失败: no such table: app_meta");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"data.db"});
}

TEST(EnsureBackupsDir, CreatesOrReusesTheFolder) {
  test::TempDir dir;
  fs::path app = dir / "a" / "b";
  auto made = ensure_backups_dir(app);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, app / "backups");
  EXPECT_TRUE(fs::is_directory(*made));
  // Shows that a second call leaves the folder's content alone.
  touch(*made / "keep.zip");
  auto again = ensure_backups_dir(app);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *made);
  EXPECT_TRUE(fs::exists(*made / "keep.zip"));

  fs::path blocked = dir / "blocked";
  fs::create_directories(blocked);
  // A regular file already holds the name, so the directory can't be created.
  touch(blocked / "backups");
  auto err = ensure_backups_dir(blocked);
  ASSERT_FALSE(err);
  // Only the start is compared, since the system's error text varies by platform.
  EXPECT_TRUE(err.error().starts_with("创建备份目录 " + (blocked / "backups").string() + " 失败: ")) << err.error();
}

}  // namespace
}  // namespace mirelo
