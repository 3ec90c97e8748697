#include "release_hygiene/hygiene.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/open_file.h"
#include "hygiene/test_db.h"
#include "support/files.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using test::Conn;

constexpr const char* kMarkerSql = "SELECT value FROM app_meta WHERE key='release_hygiene_v12'";
constexpr const char* kRetiredValue = "RETIRED-VALUE-q7Zx31";

// Asserts everything a verified file guarantees.  The log file, when another
// connection keeps it alive, must be empty.
void expect_clean(const fs::path& path, Conn& c) {
  EXPECT_EQ(c.text(kMarkerSql), "complete");
  EXPECT_EQ(
      c.integer(
          "SELECT COUNT(*) FROM app_meta WHERE lower(key) = char(114,49,56,95,109,111,100,101)"),
      0);
  EXPECT_EQ(c.integer("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND "
                      "name IN ('app_meta_hygiene_insert','app_meta_hygiene_update')"),
            2);
  EXPECT_EQ(c.integer("PRAGMA freelist_count"), 0);
  fs::path wal = path.string() + "-wal";
  if (fs::exists(wal)) {
    EXPECT_EQ(fs::file_size(wal), 0u);
  }
}

// The file change counter of the header moves with every committed write in
// rollback-journal mode; a run that only verifies leaves it alone.
std::string change_counter(const fs::path& path) { return test::file_bytes(path).substr(24, 4); }

struct FullCase {
  const char* name;
  bool wal;
  std::string retired;  // key to plant, "" for none
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class FullPath : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullPath, CleansFileAndMarksComplete) {
  const auto& p = GetParam();
  test::TempDir dir;
  fs::path path = dir.path() / "mirelo.db";
  // Stays open and idle, as the migration runner's connection does; it also keeps
  // the log file from being removed, so its truncation can be seen.
  Conn c(path);
  test::create_app_meta(c, p.wal);
  c.run("INSERT INTO app_meta VALUES('theme','dark'),('1:user_call','阿星')", {});
  if (!p.retired.empty()) c.run("INSERT INTO app_meta VALUES(?1, ?2)", {p.retired, kRetiredValue});
  test::leave_free_pages(c);
  ASSERT_GT(c.integer("PRAGMA freelist_count"), 0);
  if (!p.retired.empty()) {
    ASSERT_TRUE(test::file_contains(path, kRetiredValue));
  }

  auto r = run_release_hygiene(path);
  ASSERT_TRUE(r) << r.error();

  expect_clean(path, c);
  fs::path wal = path.string() + "-wal";
  EXPECT_EQ(fs::exists(wal), p.wal);
  EXPECT_FALSE(test::file_contains(path, kRetiredValue));
  EXPECT_EQ(c.text("SELECT value FROM app_meta WHERE key='theme'"), "dark");
  EXPECT_EQ(c.text("SELECT value FROM app_meta WHERE key='1:user_call'"), "阿星");
  EXPECT_EQ(c.integer("SELECT COUNT(*) FROM app_meta"), 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, FullPath,
                         ::testing::Values(FullCase{"WalExactKey", true, test::retired_key()},
                                           FullCase{"WalUpperKey", true, test::retired_key_upper()},
                                           FullCase{"WalMixedKey", true, test::retired_key_mixed()},
                                           FullCase{"WalNoKey", true, ""},
                                           FullCase{"RollbackExactKey", false, test::retired_key()},
                                           FullCase{"RollbackMixedKey", false,
                                                    test::retired_key_mixed()},
                                           FullCase{"RollbackNoKey", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReleaseHygiene, SecondRunOnlyVerifies) {
  test::TempDir dir;
  fs::path path = dir.path() / "mirelo.db";
  {
    Conn c(path);
    test::create_app_meta(c, false);
    c.run("INSERT INTO app_meta VALUES(?1,'x')", {test::retired_key()});
  }
  ASSERT_TRUE(run_release_hygiene(path));
  std::string before = change_counter(path);

  auto r = run_release_hygiene(path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(change_counter(path), before);
  Conn c(path);
  expect_clean(path, c);
}

// Only the exact text "complete" is trusted.  Each file below is otherwise
// clean, so a run that trusted its marker would leave the marker as it was.
TEST(ReleaseHygiene, OnlyExactCompleteMarkerIsTrusted) {
  for (const char* marker : {"pending", "Complete", "complete ", "COMPLETE", ""}) {
    SCOPED_TRACE(marker);
    test::TempDir dir;
    fs::path path = dir.path() / "mirelo.db";
    {
      Conn c(path);
      test::create_app_meta(c, false);
    }
    ASSERT_TRUE(run_release_hygiene(path));
    {
      Conn c(path);
      c.run("UPDATE app_meta SET value=?1 WHERE key='release_hygiene_v12'", {marker});
      c.exec("VACUUM");
    }
    auto r = run_release_hygiene(path);
    ASSERT_TRUE(r) << r.error();
    Conn c(path);
    expect_clean(path, c);
  }
}

// A file marked complete whose guarantees were broken afterwards is repaired.
TEST(ReleaseHygiene, RepairsBrokenFileMarkedComplete) {
  struct Damage {
    const char* name;
    std::function<void(Conn&)> apply;
  };
  const Damage damages[] = {
      {"insert guard dropped", [](Conn& c) { c.exec("DROP TRIGGER app_meta_hygiene_insert"); }},
      {"update guard dropped", [](Conn& c) { c.exec("DROP TRIGGER app_meta_hygiene_update"); }},
      {"key back while unguarded",
       [](Conn& c) {
         c.exec("DROP TRIGGER app_meta_hygiene_insert; DROP TRIGGER app_meta_hygiene_update");
         c.run("INSERT INTO app_meta VALUES(?1,'back')", {test::retired_key_upper()});
       }},
      {"rows deleted elsewhere", [](Conn& c) { test::leave_free_pages(c); }},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    test::TempDir dir;
    fs::path path = dir.path() / "mirelo.db";
    Conn c(path);
    test::create_app_meta(c, true);
    ASSERT_TRUE(run_release_hygiene(path));
    ASSERT_EQ(c.text(kMarkerSql), "complete");

    d.apply(c);

    auto r = run_release_hygiene(path);
    ASSERT_TRUE(r) << r.error();
    expect_clean(path, c);
  }
}

TEST(ReleaseHygiene, GuardsRefuseTheRetiredKeyInAnyCase) {
  test::TempDir dir;
  fs::path path = dir.path() / "mirelo.db";
  Conn c(path);
  test::create_app_meta(c, true);
  c.run("INSERT INTO app_meta VALUES('theme','dark')", {});
  ASSERT_TRUE(run_release_hygiene(path));

  for (const auto& key :
       {test::retired_key(), test::retired_key_upper(), test::retired_key_mixed()}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(c.try_run("INSERT INTO app_meta(key,value) VALUES(?1,'v')", {key}),
              "retired metadata key");
    EXPECT_EQ(c.try_run("INSERT OR REPLACE INTO app_meta(key,value) VALUES(?1,'v')", {key}),
              "retired metadata key");
    EXPECT_EQ(c.try_run("UPDATE app_meta SET key=?1 WHERE key='theme'", {key}),
              "retired metadata key");
  }
  EXPECT_EQ(
      c.integer(
          "SELECT COUNT(*) FROM app_meta WHERE lower(key) = char(114,49,56,95,109,111,100,101)"),
      0);
  EXPECT_EQ(c.text("SELECT value FROM app_meta WHERE key='theme'"), "dark");

  // Every other key is written as usual.
  EXPECT_EQ(c.try_run("INSERT OR REPLACE INTO app_meta(key,value) VALUES('theme','light')", {}),
            "");
  EXPECT_EQ(c.try_run("UPDATE app_meta SET key='theme2' WHERE key='theme'", {}), "");
  EXPECT_EQ(
      c.try_run("INSERT INTO app_meta(key,value) VALUES(?1,'v')", {test::retired_key() + "x"}), "");
  EXPECT_EQ(c.text("SELECT value FROM app_meta WHERE key='theme2'"), "light");
}

TEST(ReleaseHygiene, BusyReaderFailsCheckpointWithoutFullPath) {
  test::TempDir dir;
  fs::path path = dir.path() / "mirelo.db";
  Conn writer(path);
  test::create_app_meta(writer, true);
  ASSERT_TRUE(run_release_hygiene(path));

  writer.exec("INSERT INTO app_meta VALUES('theme','dark')");
  Conn reader(path);
  reader.exec("BEGIN");
  ASSERT_EQ(reader.text("SELECT value FROM app_meta WHERE key='theme'"), "dark");

  auto r = run_release_hygiene(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "WAL checkpoint is busy");
  // The full path would have set the marker back to "pending".
  EXPECT_EQ(writer.text(kMarkerSql), "complete");
}

TEST(ReleaseHygiene, FailedFullRunStaysPendingAndIsRepeated) {
  test::TempDir dir;
  fs::path path = dir.path() / "mirelo.db";
  Conn writer(path);
  test::create_app_meta(writer, true);
  writer.run("INSERT INTO app_meta VALUES(?1,'x')", {test::retired_key()});
  auto reader = std::make_unique<Conn>(path);
  reader->exec("BEGIN");
  ASSERT_EQ(reader->integer("SELECT COUNT(*) FROM app_meta"), 1);

  auto r = run_release_hygiene(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "WAL checkpoint is busy");
  EXPECT_EQ(writer.text(kMarkerSql), "pending");
  // The key and the guards stay, whatever failed later.
  EXPECT_EQ(writer.integer("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger'"), 2);
  EXPECT_EQ(
      writer.integer(
          "SELECT COUNT(*) FROM app_meta WHERE lower(key) = char(114,49,56,95,109,111,100,101)"),
      0);

  reader.reset();
  ASSERT_TRUE(run_release_hygiene(path));
  expect_clean(path, writer);
}

// The single checks, each on a file that breaks exactly its guarantee.
TEST(HygieneSteps, EachCheckReportsItsOwnFault) {
  test::TempDir dir;
  fs::path path = dir.path() / "mirelo.db";
  Conn c(path);  // keeps the log file alive, so its size can be checked
  test::create_app_meta(c, true);
  ASSERT_TRUE(run_release_hygiene(path));
  auto opened = open_db_file(path);
  ASSERT_TRUE(opened) << opened.error();
  Connection& db = *opened;
  ASSERT_TRUE(verify_hygiene_guard(db));
  ASSERT_TRUE(verify_hygiene_storage(db, path));

  c.exec("INSERT INTO app_meta VALUES('theme','dark')");
  auto wal = verify_hygiene_storage(db, path);
  ASSERT_FALSE(wal);
  EXPECT_EQ(wal.error(), kWalNotTruncated);
  ASSERT_TRUE(wal_checkpoint_truncate(db));
  EXPECT_TRUE(verify_hygiene_storage(db, path));

  test::leave_free_pages(c);
  ASSERT_TRUE(wal_checkpoint_truncate(db));
  auto freelist = verify_hygiene_storage(db, path);
  ASSERT_FALSE(freelist);
  EXPECT_EQ(freelist.error(), kFreelistNotEmpty);
  ASSERT_TRUE(vacuum_db(db));
  ASSERT_TRUE(wal_checkpoint_truncate(db));
  EXPECT_TRUE(verify_hygiene_storage(db, path));

  c.exec("DROP TRIGGER app_meta_hygiene_update");
  auto guard = verify_hygiene_guard(db);
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error(), kRetiredGuardMissing);

  c.exec("DROP TRIGGER app_meta_hygiene_insert");
  c.run("INSERT INTO app_meta VALUES(?1,'back')", {test::retired_key_mixed()});
  auto remains = verify_hygiene_guard(db);
  ASSERT_FALSE(remains);
  EXPECT_EQ(remains.error(), kRetiredMetadataRemains);
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path.string());
  return st.st_ino;
}

// A file its caller holds alone and can redo from is replaced by its rebuilt
// copy, which takes in what only the log held and keeps WAL mode.  Where the
// file is not in WAL mode, or another connection still has it open, it is
// rebuilt in place and that connection keeps working on it.
TEST(ReleaseHygiene, UnsharedFileIsReplacedByItsRebuiltCopy) {
  struct Case {
    const char* name;
    bool wal;
    bool other_open;
    bool replaced;
  };
  const Case cases[] = {
      {"WalAlone", true, false, true},
      {"WalWithAnotherConnection", true, true, false},
      {"RollbackAlone", false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::TempDir dir;
    fs::path path = dir.path() / "mirelo.db";
    {
      Conn c(path);
      test::create_app_meta(c, k.wal);
      c.run("INSERT INTO app_meta VALUES(?1, ?2), ('theme', 'dark')", {test::retired_key(), kRetiredValue});
      test::leave_free_pages(c);
      // As a migration run leaves its steps: committed, but only in the log.
      ASSERT_EQ(sqlite3_db_config(c.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
      c.run("INSERT INTO app_meta VALUES('late', 'only in the log')", {});
    }
    std::unique_ptr<Conn> other;
    if (k.other_open) {
      other = std::make_unique<Conn>(path);
      ASSERT_EQ(other->text("SELECT value FROM app_meta WHERE key='theme'"), "dark");
    }
    ino_t before = inode_of(path);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

    auto r = run_release_hygiene(path, HygieneFile::kUnsharedRedoable);
    ASSERT_TRUE(r) << r.error();

    EXPECT_EQ(inode_of(path) != before, k.replaced);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(test::file_contains(path, kRetiredValue));
    if (other) {
      other->run("INSERT INTO app_meta VALUES('after', 'still the same file')", {});
      other.reset();
    }
    // Nothing of the rebuild is left beside the file, and no log once no
    // connection is open.
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"mirelo.db"});
    Conn c(path);
    expect_clean(path, c);
    EXPECT_EQ(c.text("PRAGMA journal_mode"), k.wal ? "wal" : "delete");
    EXPECT_EQ(c.text("SELECT value FROM app_meta WHERE key='theme'"), "dark");
    EXPECT_EQ(c.text("SELECT value FROM app_meta WHERE key='late'"), "only in the log");
    if (k.other_open) {
      EXPECT_EQ(c.text("SELECT value FROM app_meta WHERE key='after'"), "still the same file");
    }
    EXPECT_EQ(c.text("PRAGMA integrity_check"), "ok");
  }
}

TEST(ReleaseHygiene, ReportsDatabaseErrors) {
  test::TempDir dir;
  {
    fs::path path = dir.path() / "no_settings.db";
    Conn c(path);
    c.exec("CREATE TABLE t(x)");
    auto r = run_release_hygiene(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no such table: app_meta");
  }
  {
    auto r = run_release_hygiene(dir.path() / "missing-folder" / "x.db");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unable to open database file");
  }
  {
    // An empty name would give SQLite's private temporary database, which no
    // hygiene run is meant for.
    auto r = run_release_hygiene(fs::path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid database path");
  }
}

}  // namespace
}  // namespace mirelo
