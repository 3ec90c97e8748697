/*
 * Builds ZIP archives and SQLite files in temporary folders and drives a backup import through its
 * two stages. import_backup() checks an archive, snapshots the live database and writes a staged
 * copy beside it; apply_pending_import(), called at the next start, moves the live database to an
 * archive name and puts the staged copy in its place. A marker row in app_meta tells the copies
 * apart, so a test can see which one ended up where. The later tests stop or fail the swap at
 * chosen file operations through a hook, then run a second start and check that no data was lost.
 */
#include "backup/import.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zip.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backup/backup_fixtures.h"
#include "backup/export.h"
#include "db/connection.h"
#include "db/pool.h"
#include "deploy_values.h"
#include "support/log_capture.h"
#include "support/programs.h"
#include "support/time_env.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using namespace test;

// These texts are compared whole, so a change of wording in the importer has to be made here too.
// kNotABackup is expected when no usable database entry is found at the path, kCorrupt when the
// entry unpacks but is no sound database, kNewer when the database is sound but its schema_version
// is above 33.
constexpr const char* kNotABackup = "不是有效的岚舟备份文件";
constexpr const char* kCorrupt = "备份文件已损坏";
constexpr const char* kNewer = "该备份来自更新版本的岚舟，请先升级应用";

// The settings an applied or staged copy must carry, whatever it held before.
void expect_network_reset(const MetaRows& rows) {
  // A reset key has to be present with its value; for three of the five that value is the empty
  // string, which is not the same as a missing row.
  EXPECT_EQ(rows.at("cloud_base_url"), deploy::kDefaultCloudBaseUrl);
  EXPECT_EQ(rows.at("proxy_url"), "");
  EXPECT_EQ(rows.at("image_api_base"), "");
  EXPECT_EQ(rows.at("dev_unlocked"), "");
  EXPECT_EQ(rows.at("crash_report_enabled"), "false");
}

// A small database file made by `sql`, as bytes for an archive entry.
std::string db_bytes(const std::string& sql) {
  // The return value is read before dir is destroyed, so the bytes outlive the temporary folder.
  TempDir dir;
  exec_sql(dir / "x.db", sql);
  return read_file(dir / "x.db");
}

// value_sql is pasted in as an SQL literal, quotes included: "'33'" stores the text 33, "NULL"
// stores a row with a NULL value, and an empty argument leaves the schema_version row out
// altogether.
std::string db_with_version(const std::string& value_sql) {
  return db_bytes(
      "CREATE TABLE app_meta(key TEXT PRIMARY KEY, value TEXT);"
      "INSERT INTO app_meta VALUES ('marker', 'from-archive');" +
      (value_sql.empty() ? std::string() : "INSERT INTO app_meta VALUES ('schema_version', " + value_sql + ");"));
}

// The installation that receives a backup. Archives are written under its own data folder, and the
// paths it hands out are the ones the importer derives from db_path().
struct ImportEnv : PinnedAppEnv {
  fs::path archive(const std::string& name, const std::vector<RawEntry>& entries) const {
    fs::path p = app_data() / "home" / name;
    write_file(p, build_zip(entries));
    return p;
  }
  fs::path pending() const { return import_pending_path(db_path()); }
  std::string live_marker() const { return db.raw_meta("marker").value_or("<none>"); }
};

TEST(ImportBackup, GoodArchiveIsStagedAndTheNextStartAppliesItWithNetworkKeysReset) {
  // An archive exported from another installation.
  fs::path archive;
  // Declared outside the block below because the exported archive has to outlive the source
  // installation.
  TempDir keep;
  {
    PinnedAppEnv source;
    source.db.put_raw_meta("marker", "from-backup");
    // These three values all differ from what expect_network_reset() wants, so the later checks
    // can only pass if the import rewrote them.
    source.db.put_raw_meta("cloud_base_url", "https://custom-cloud.example");
    source.db.put_raw_meta("dev_unlocked", "1");
    source.db.put_raw_meta("crash_report_enabled", "true");
    fs::create_directories(source.app_data() / "vrm");
    write_file(source.app_data() / "vrm" / "pet.vrm", "model");
    auto r = export_backup(source.app_data(), std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error();
    archive = keep / "backup.zip";
    fs::copy_file(r->get<std::string>(), archive);
  }

  ImportEnv env;
  // From here "live" marks the receiving database and "from-backup" the imported one.
  env.db.put_raw_meta("marker", "live");
  LogCapture log;
  auto r = import_backup(env.app_data(), archive.string());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->is_null());

  const std::string snapshot = fmt::format("pre-import-mirelo_{}.db", kPinnedStamp);
  EXPECT_EQ(names_in(env.backups()), std::vector<std::string>{snapshot});
  EXPECT_TRUE(log.contains("[import] 导入前快照: " + (env.backups() / snapshot).string()));
  EXPECT_EQ(meta_rows(env.backups() / snapshot).at("marker"), "live");
  EXPECT_TRUE(leftovers_in(env.app_data()).empty());
  EXPECT_EQ(env.live_marker(), "live");  // the running database is never swapped
  // The archive does hold vrm/pet.vrm, but import takes only the database from it. The same check
  // after the apply shows that the second stage does not unpack it either.
  EXPECT_FALSE(fs::exists(env.app_data() / "vrm"));

  MetaRows staged = meta_rows(env.pending());
  EXPECT_EQ(staged.at("marker"), "from-backup");
  expect_network_reset(staged);

  // Whatever the staged copy holds by the next start, the apply resets it again.
  exec_sql(env.pending(), "UPDATE app_meta SET value = 'https://again.example' WHERE key = 'cloud_base_url';"
                          "UPDATE app_meta SET value = '1' WHERE key = 'dev_unlocked'");
  apply_pending_import(env.db_path());

  // The archive name is the whole database path plus a suffix with the pinned time, so the old
  // file stays in the same folder.
  const fs::path old_db = fs::path(env.db_path().string() + ".pre-import-" + kPinnedStamp);
  EXPECT_TRUE(log.contains("[import] 已应用待导入备份，旧库已存档为 " + old_db.string()));
  EXPECT_FALSE(fs::exists(env.pending()));
  MetaRows applied = meta_rows(env.db_path());
  EXPECT_EQ(applied.at("marker"), "from-backup");
  expect_network_reset(applied);
  EXPECT_EQ(meta_rows(old_db).at("marker"), "live");
  EXPECT_FALSE(fs::exists(env.app_data() / "vrm"));
}

// One input that import must refuse. make() runs inside the test and builds the input in that
// test's own environment, so cases share no files.
struct RefusalCase {
  const char* what;
  std::function<fs::path(const ImportEnv&)> make;
  std::string error;  // a whole text, or with a trailing "…" only its start
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }
};

class ImportRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ImportRefusal, LeavesNoTemporaryStagedOrSnapshotFile) {
  const RefusalCase& c = GetParam();
  ImportEnv env;
  env.db.put_raw_meta("marker", "live");
  // Taken after the marker is written and compared byte for byte at the end: a refused import must
  // not change the live file at all.
  const std::string live_bytes = read_file(env.db_path());

  auto r = import_backup(env.app_data(), c.make(env).string());
  ASSERT_FALSE(r.has_value()) << c.what;
  // The ellipsis is one character but three bytes in UTF-8, hence the 3 cut off below. "解压数据库失败:
  // …" thus matches any error that starts with "解压数据库失败: ".
  if (c.error.ends_with("…"))
    EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - 3))) << c.what << ": " << r.error();
  else
    EXPECT_EQ(r.error(), c.error) << c.what;

  EXPECT_TRUE(leftovers_in(env.app_data()).empty()) << c.what;
  EXPECT_FALSE(fs::exists(env.pending())) << c.what;
  // Not even the folder may exist, which means that a refusal has to come before the snapshot
  // step.
  EXPECT_FALSE(fs::exists(env.backups())) << c.what;
  EXPECT_EQ(read_file(env.db_path()), live_bytes) << c.what;
}

// Sound and at the current version, so a case that packs it can only be refused for the way it is
// packed or addressed. It is built during static initialisation, and the lambdas below read it
// later, when their tests run.
const std::string kGoodDb = db_with_version("'33'");

INSTANTIATE_TEST_SUITE_P(
    Table, ImportRefusal,
    ::testing::Values(
        RefusalCase{"a text file",
                    [](const ImportEnv& e) {
                      write_file(e.app_data() / "home" / "notes.zip", "just text");
                      return e.app_data() / "home" / "notes.zip";
                    },
                    kNotABackup},
        RefusalCase{"an archive without the database entry",
                    [](const ImportEnv& e) { return e.archive("a.zip", {entry_with(Method::deflate, "other.db", kGoodDb)}); },
                    kNotABackup},
        RefusalCase{"only a differently cased or nested name",
                    [](const ImportEnv& e) {
                      // The entry name must match exactly, case included, and sit at the top level
                      // of the archive.
                      return e.archive("a.zip", {entry_with(Method::stored, "Mirelo.db", kGoodDb),
                                                 entry_with(Method::stored, "x/mirelo.db", kGoodDb)});
                    },
                    kNotABackup},
        RefusalCase{"a missing path", [](const ImportEnv& e) { return e.app_data() / "home" / "gone.zip"; },
                    kNotABackup},
        RefusalCase{"a folder", [](const ImportEnv& e) { return e.app_data() / "home"; }, kNotABackup},
        RefusalCase{"a good archive's path with a NUL and more after it",
                    [](const ImportEnv& e) {
                      // The part before the NUL is a path that would import. Code that passed the
                      // string on as a C string would stop at the NUL and open this archive.
                      fs::path a = e.archive("a.zip", {entry_with(Method::stored, "mirelo.db", kGoodDb)});
                      // The explicit length keeps the NUL: five bytes, the NUL and ".txt". Without
                      // it the literal would be read as an empty string and the path would stay
                      // valid.
                      return fs::path(a.string() + std::string("\0.txt", 5));
                    },
                    kNotABackup},
        RefusalCase{"a link to a good archive",
                    [](const ImportEnv& e) {
                      fs::path a = e.archive("a.zip", {entry_with(Method::stored, "mirelo.db", kGoodDb)});
                      // The target would import if named directly, so the link itself is the
                      // reason for the refusal.
                      fs::create_symlink(a, e.app_data() / "home" / "link.zip");
                      return e.app_data() / "home" / "link.zip";
                    },
                    kNotABackup},
        RefusalCase{"bytes that are no database",
                    [](const ImportEnv& e) {
                      // Unpacking succeeds here, with correct size and checksum; the refusal has
                      // to come from looking at the unpacked content.
                      return e.archive("a.zip", {entry_with(Method::deflate, "mirelo.db", std::string(8192, 'x'))});
                    },
                    kCorrupt},
        RefusalCase{"a database cut in half",
                    [](const ImportEnv& e) {
                      // 2000 rows of 100 characters give at least 200000 bytes over many pages.
                      // Half of that still begins with a proper SQLite header, so a check of the
                      // first bytes would not notice the missing pages.
                      std::string big = db_bytes(
                          "CREATE TABLE app_meta(key TEXT PRIMARY KEY, value TEXT);"
                          "CREATE TABLE t(x);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                          "INSERT INTO t SELECT printf('%0100d', i) FROM n;");
                      return e.archive("a.zip", {entry_with(Method::deflate, "mirelo.db", big.substr(0, big.size() / 2))});
                    },
                    kCorrupt},
        RefusalCase{"a newer schema",
                    [](const ImportEnv& e) {
                      // 34 is one above the 33 that the version test accepts, which pins the limit
                      // from both sides.
                      return e.archive("a.zip", {entry_with(Method::deflate, "mirelo.db", db_with_version("'34'"))});
                    },
                    kNewer},
        RefusalCase{"a newer schema with a plus sign",
                    [](const ImportEnv& e) {
                      // The sign must not make the text unreadable: an unreadable version counts
                      // as 0 and would let a newer database through.
                      return e.archive("a.zip", {entry_with(Method::deflate, "mirelo.db", db_with_version("'+34'"))});
                    },
                    kNewer},
        RefusalCase{"an encrypted entry",
                    [](const ImportEnv& e) {
                      RawEntry entry = entry_with(Method::stored, "mirelo.db", kGoodDb);
                      // Bit 0 of the ZIP flags says that the entry is encrypted. The data stays
                      // plain, so the flag alone has to cause the refusal.
                      entry.flags |= 1;
                      return e.archive("a.zip", {entry});
                    },
                    "解压数据库失败: …"},
        RefusalCase{"a wrong CRC-32",
                    [](const ImportEnv& e) {
                      RawEntry entry = entry_with(Method::deflate, "mirelo.db", kGoodDb);
                      // Flipping one bit guarantees a value that differs from the right checksum,
                      // while the compressed data stays intact.
                      entry.crc ^= 1;
                      return e.archive("a.zip", {entry});
                    },
                    "解压数据库失败: …"},
        RefusalCase{"a header that declares less than the data holds",
                    [](const ImportEnv& e) {
                      RawEntry entry = entry_with(Method::zstd, "mirelo.db", kGoodDb);
                      // The database is larger than 1024 bytes, so decoding yields more than was
                      // declared. The surplus has to be an error, not a silent cut.
                      entry.size = 1024;
                      return e.archive("a.zip", {entry});
                    },
                    "解压数据库失败: …"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(ImportBackup, NoApplicationDataFolder) {
  // The error of the failed folder lookup is passed in as the first argument and must come back
  // after the prefix, ahead of any complaint about the archive path.
  auto r = import_backup(std::unexpected(std::string("no home")), "/tmp/x.zip");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "无法获取应用数据目录: no home");
}

class ImportVersion : public ::testing::TestWithParam<const char*> {};

// A version that can't be read must not block an import. "'99999999999'" is the case to watch: it
// exceeds the 32-bit maximum of 2147483647 and is expected to count as 0, not as a version above
// 33.
TEST_P(ImportVersion, OnlyANewerVersionIsRefused) {
  ImportEnv env;
  fs::path a = env.archive("a.zip", {entry_with(Method::deflate, "mirelo.db", db_with_version(GetParam()))});
  auto r = import_backup(env.app_data(), a.string());
  ASSERT_TRUE(r.has_value()) << GetParam() << ": " << r.error();
  EXPECT_EQ(meta_rows(env.pending()).at("marker"), "from-archive");
}

// SQL for the stored value: the current version, no row, NULL, and texts that do
// not parse (read as version 0).
INSTANTIATE_TEST_SUITE_P(Table, ImportVersion,
                         ::testing::Values("'33'", "", "NULL", "'abc'", "' 33'", "'99999999999'", "'-40'"));

// One way of packing a database. write() gets the target path and the database bytes and must
// leave an archive there whose database carries the marker "from-archive".
struct MethodCase {
  const char* what;
  std::function<void(const fs::path&, const std::string&)> write;
  friend void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.what; }
};

class ImportMethod : public ::testing::TestWithParam<MethodCase> {};

TEST_P(ImportMethod, ReadsTheDatabaseEntry) {
  ImportEnv env;
  const fs::path a = env.app_data() / "home" / "m.zip";
  // Version 20 is below the current 33, so these cases also show that an older schema is accepted.
  // The rezipped archives ignore these bytes and bring their own database.
  GetParam().write(a, db_with_version("'20'"));
  auto r = import_backup(env.app_data(), a.string());
  ASSERT_TRUE(r.has_value()) << GetParam().what << ": " << r.error();
  MetaRows staged = meta_rows(env.pending());
  EXPECT_EQ(staged.at("marker"), "from-archive");
  expect_network_reset(staged);
}

// Packs with the tests' own ZIP builder. The folder entry comes first, so the database has to be
// found by name and not by position.
MethodCase crafted(const char* what, Method m) {
  return {what, [m](const fs::path& p, const std::string& db) {
            write_file(p, build_zip({entry_with(Method::stored, "vrm/", ""), entry_with(m, "mirelo.db", db)}));
          }};
}
// Packs with libzip, which gives archives written independently of the tests' own builder. Again
// another entry precedes the database.
MethodCase by_library(const char* what, std::int32_t method) {
  return {what, [method](const fs::path& p, const std::string& db) {
            write_with_libzip(p, {{"readme.txt", "x", ZIP_CM_STORE}, {"mirelo.db", db, method}});
          }};
}

// A backup unpacked and packed again by another archiver (archives/make.sh in
// the ZIP tests); its database also says "from-archive".  unicode-path.zip
// (archives/make_unicode_path.py) holds the same beside an entry named as
// Windows archivers name it: a GBK name with a Unicode Path field.
MethodCase rezipped(const char* archive) {
  return {archive, [archive](const fs::path& p, const std::string&) {
            fs::copy_file(fs::path(test_source_dir()) / "zip" / "archives" / archive, p);
          }};
}

INSTANTIATE_TEST_SUITE_P(Table, ImportMethod,
                         ::testing::Values(by_library("stored", ZIP_CM_STORE), by_library("deflate", ZIP_CM_DEFLATE),
                                           by_library("bzip2", ZIP_CM_BZIP2), crafted("lzma", Method::lzma),
                                           crafted("lzma with end marker", Method::lzma_end_marker),
                                           crafted("zstandard", Method::zstd), rezipped("bsdtar-deflate.zip"),
                                           rezipped("bsdtar-stored.zip"), rezipped("bsdtar-piped.zip"),
                                           rezipped("infozip-piped.zip"), rezipped("infozip-fz.zip"),
                                           rezipped("7zip.zip"), rezipped("unicode-path.zip")),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(ImportBackup, SizeCapIsCheckedBeforeAndWhileInflating) {
  ImportEnv env;
  // 65536 bytes. The database below holds at least 200000 bytes of text, so its true size is well
  // above the cap.
  const std::uint64_t cap = 64 * 1024;
  // An honest header over the cap is refused before anything is decoded.
  std::string big = db_bytes(
      "CREATE TABLE app_meta(key TEXT PRIMARY KEY, value TEXT); CREATE TABLE t(x);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO t SELECT printf('%0100d', i) FROM n;");
  ASSERT_GT(big.size(), cap);
  fs::path honest = env.archive("honest.zip", {entry_with(Method::deflate, "mirelo.db", big)});
  // perform_import() takes the cap as an argument, which allows a small one here. The last check
  // of this test passes big.size() as the cap and must succeed: a size equal to the cap is still
  // allowed.
  auto r = perform_import(env.app_data(), honest.string(), cap);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), fmt::format("解压数据库失败: entry \"mirelo.db\" is {} bytes, over the limit of {} bytes",
                                   big.size(), cap));
  EXPECT_TRUE(leftovers_in(env.app_data()).empty());

  // A header under the cap whose data inflates far beyond it stops at the
  // declared size.
  for (Method m : {Method::deflate, Method::lzma, Method::zstd}) {
    // 8 MiB of zeros, declared as 4096 bytes. The declared size passes the check against the cap
    // of 65536, so only the decoding step can catch the mismatch.
    RawEntry bomb = entry_with(m, "mirelo.db", std::string(8 << 20, '\0'));
    bomb.size = 4096;
    fs::path lying = env.archive("lying.zip", {bomb});
    r = perform_import(env.app_data(), lying.string(), cap);
    ASSERT_FALSE(r.has_value());
    // Deflate and Zstandard notice the surplus, LZMA (which decodes to the declared
    // size) the data left over.
    EXPECT_TRUE(r.error().starts_with("解压数据库失败: entry \"mirelo.db\"")) << r.error();
    // By now output may have been written, so a failure in the middle of decoding has to remove
    // its temporary file as well.
    EXPECT_TRUE(leftovers_in(env.app_data()).empty());
    EXPECT_FALSE(fs::exists(env.pending()));
  }

  // The same database within the cap imports.
  ASSERT_TRUE(perform_import(env.app_data(), honest.string(), big.size()).has_value());
}

TEST(ImportBackup, WithoutADatabaseNothingIsSnapshottedAndTheStartPutsTheCopyInPlace) {
  ImportEnv env;
  // With no live database there is nothing to snapshot and later nothing to archive. Import still
  // has to stage the copy, and the start takes the shorter path that just moves it into place.
  fs::remove(env.db_path());
  fs::path a = env.archive("a.zip", {entry_with(Method::deflate, "mirelo.db", db_with_version("'33'"))});
  ASSERT_TRUE(import_backup(env.app_data(), a.string()).has_value());
  EXPECT_FALSE(fs::exists(env.backups()));
  EXPECT_TRUE(fs::exists(env.pending()));

  LogCapture log;
  apply_pending_import(env.db_path());
  EXPECT_TRUE(log.contains("[import] 已应用待导入备份（原库不存在，直接转正）"));
  EXPECT_FALSE(fs::exists(env.pending()));
  MetaRows rows = meta_rows(env.db_path());
  EXPECT_EQ(rows.at("marker"), "from-archive");
  expect_network_reset(rows);
}

TEST(ImportBackup, ASecondImportReplacesTheStagedCopy) {
  ImportEnv env;
  // These databases have no schema_version row, which counts as version 0 and is accepted.
  auto archive_with = [&](const std::string& name, const std::string& marker) {
    return env.archive(name, {entry_with(Method::deflate, "mirelo.db",
                                         db_bytes("CREATE TABLE app_meta(key TEXT PRIMARY KEY, value TEXT);"
                                                  "INSERT INTO app_meta VALUES ('marker', '" + marker + "');"))});
  };
  ASSERT_TRUE(import_backup(env.app_data(), archive_with("1.zip", "first").string()).has_value());
  ASSERT_TRUE(import_backup(env.app_data(), archive_with("2.zip", "second").string()).has_value());
  // There is one staged path per database, so the later import wins and the first copy is gone.
  EXPECT_EQ(meta_rows(env.pending()).at("marker"), "second");
  // Both took a snapshot in the same second.
  EXPECT_EQ(names_in(env.backups()),
            (std::vector<std::string>{fmt::format("pre-import-mirelo_{}.db", kPinnedStamp),
                                      fmt::format("pre-import-mirelo_{}_1.db", kPinnedStamp)}));
  EXPECT_TRUE(leftovers_in(env.app_data()).empty());
}

TEST(ApplyPendingImport, NothingStagedDoesNothing) {
  ImportEnv env;
  // The usual start has nothing staged. It must neither create a file nor write a log line.
  const std::vector<std::string> before = names_in(env.app_data());
  LogCapture log;
  apply_pending_import(env.db_path());
  EXPECT_EQ(names_in(env.app_data()), before);
  EXPECT_TRUE(log.lines().empty());
}

TEST(ApplyPendingImport, TheOldDatabaseKeepsItsCompanionsUnderAFreeArchiveName) {
  ImportEnv env;
  const std::string db = env.db_path().string();
  const std::string taken = db + ".pre-import-" + kPinnedStamp;
  // Occupies the name the swap would choose. The clock is pinned, so the swap arrives at exactly
  // this name and has to move on to a free one.
  write_file(taken, "an earlier archive");
  const std::string live = read_file(env.db_path());
  // Placeholder text in place of a real log, which is enough because the archived files are
  // compared only as bytes and not opened by SQLite.
  write_file(db + "-wal", "old wal");
  write_file(db + "-shm", "old shm");
  write_file(env.pending(), db_with_version("'33'"));

  apply_pending_import(env.db_path());
  // The "_1" goes before the companion suffixes, giving "..._1-wal" and "..._1-shm". SQLite looks
  // for a log under the database's full name plus "-wal", so any other order would part the old
  // database from its last writes.
  const std::string archive = taken + "_1";
  EXPECT_EQ(read_file(taken), "an earlier archive");
  EXPECT_EQ(read_file(archive), live);
  EXPECT_EQ(read_file(archive + "-wal"), "old wal");
  EXPECT_EQ(read_file(archive + "-shm"), "old shm");
  EXPECT_EQ(meta_rows(env.db_path()).at("marker"), "from-archive");
  EXPECT_FALSE(fs::exists(env.pending()));
}

// ------------------------------------------------------------ the swap at start-up

// A database file whose last transaction lives only in its write-ahead log: the
// connection closes without the checkpoint that would copy it into the file, as
// after a crash.
void write_old_database(const fs::path& db) {
  // WAL mode is stored in the database file, so the second connection below uses the log without
  // asking for it. The marker starts as 'old'; a copy that lost its log would therefore read 'old'
  // and not 'old-last'.
  exec_sql(db, "PRAGMA journal_mode=WAL; CREATE TABLE app_meta(key TEXT PRIMARY KEY, value TEXT);"
               "INSERT INTO app_meta VALUES ('marker', 'old');");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  // Normally the last connection to close copies the log into the database and deletes it. This
  // switch keeps both companions on disk.
  ASSERT_EQ(sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
  // Automatic checkpoints are turned off as well, so the update can't reach the main file while
  // the connection is open.
  ASSERT_EQ(sqlite3_exec(raw, "PRAGMA wal_autocheckpoint=0; UPDATE app_meta SET value = 'old-last' WHERE key = 'marker'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_close(raw), SQLITE_OK);
  // The swap tests mean nothing without a filled log, so it is checked here. A failed ASSERT
  // leaves only this function, not the test that called it.
  ASSERT_GT(fs::file_size(db.string() + "-wal"), 0u);
  ASSERT_TRUE(fs::exists(db.string() + "-shm"));
}

bool integrity_ok(const fs::path& db) {
  // A file that can't be opened or queried counts as damaged, the same as one whose check reports
  // a problem.
  auto conn = open_db_file(db);
  if (!conn) return false;
  auto stmt = conn->prepare("PRAGMA integrity_check");
  return stmt && stmt->step().value_or(false) && stmt->column_text(0) == "ok";
}

// A data folder with the old database (last write in its log) and a staged copy.
struct SwapEnv {
  // The order of the members matters: db is built from dir and archive from db, and the clock and
  // time zone are pinned before any swap computes its stamp.
  TempDir dir;
  ScopedTimeZone tz{"Asia/Shanghai"};
  ScopedClock clock{kPinnedNow};
  fs::path db = dir / "mirelo.db";
  std::string archive = db.string() + ".pre-import-" + kPinnedStamp;

  SwapEnv() {
    write_old_database(db);
    write_file(import_pending_path(db), db_with_version("'33'"));
  }

  // What a start after the swap must find: the staged copy whole as the
  // database, the old database whole (its last write included) under its
  // archive name with its own companions, and nothing of the swap left.
  void expect_swapped() const {
    ASSERT_TRUE(integrity_ok(db));
    MetaRows rows = meta_rows(db);
    EXPECT_EQ(rows.at("marker"), "from-archive");
    expect_network_reset(rows);
    // Checked before the archive is opened, because closing the last connection to a database in
    // WAL mode may fold the log into it and delete the log file.
    EXPECT_TRUE(fs::exists(archive + "-wal"));
    ASSERT_TRUE(integrity_ok(archive));
    EXPECT_EQ(meta_rows(archive).at("marker"), "old-last");
    EXPECT_FALSE(fs::exists(import_pending_path(db)));
    EXPECT_FALSE(fs::exists(import_swap_marker_path(db)));
  }
};

// The hook of one start: stops before the `stop_at`-th file operation (1 = the
// first), and makes the operation named `fail` fail once.  Counts what it saw.
struct Script {
  // The count is raised before it is compared, so the first operation is 1 and the default 0 never
  // stops anything.
  int stop_at = 0;
  std::string fail;
  int seen = 0;
  bool failed = false;
  // The returned function keeps a pointer to this object, so the Script has to outlive the call it
  // is handed to.
  SwapHook hook() {
    return [this](std::string_view op) {
      ++seen;
      // Stopping is tested before failing. If both fall on the same operation the start is stopped
      // and failed stays false.
      if (seen == stop_at) return SwapStep::stop;
      // Failing only once lets the operations that undo the swap go through, even if one of them
      // carries the same name.
      if (!failed && op == fail) {
        failed = true;
        return SwapStep::fail;
      }
      return SwapStep::proceed;
    };
  }
};

TEST(ApplyPendingImport, AStartStoppedAfterAnyFileOperationIsFinishedByTheNextStart) {
  // The number of operations is found by running, not written down. If a start makes 7, then 1 to
  // 7 each stop it, and at 8 it ends with seen == 7, which leaves the loop. New steps in the swap
  // are covered without a change here.
  for (int stop_at = 1;; ++stop_at) {
    SCOPED_TRACE("stopped before operation " + std::to_string(stop_at));
    SwapEnv env;
    Script first{stop_at};
    apply_pending_import(env.db, first.hook());
    apply_pending_import(env.db);  // the next start
    env.expect_swapped();
    if (first.seen < stop_at) break;  // the first start ran to the end
  }
}

TEST(ApplyPendingImport, AFailedMovePutsTheOldDatabaseBackEvenWhenThatIsStopped) {
  // Each operation is made to fail in turn, and every such run is also stopped at each point,
  // including the points inside the undo that follows the failure.
  for (const char* failing : {"archive database", "archive -wal", "archive -shm", "place staged copy"}) {
    for (int stop_at = 1;; ++stop_at) {
      SCOPED_TRACE(fmt::format("{} fails, stopped before operation {}", failing, stop_at));
      SwapEnv env;
      Script first{stop_at, failing};
      LogCapture log;
      apply_pending_import(env.db, first.hook());
      // Guards against a misspelt or renamed operation: the name must have been met, unless the
      // start was stopped first.
      ASSERT_TRUE(first.failed || first.seen >= stop_at);
      if (first.seen < stop_at) {
        // Not stopped: the old database is back whole, the staged copy kept.
        EXPECT_EQ(meta_rows(env.db).at("marker"), "old-last");
        EXPECT_TRUE(fs::exists(import_pending_path(env.db)));
        EXPECT_FALSE(fs::exists(import_swap_marker_path(env.db)));
        EXPECT_FALSE(fs::exists(env.archive));
        // If the very first move fails, nothing has been moved yet and there is nothing to
        // restore, so the message must be absent. For the other three it must appear.
        EXPECT_EQ(log.contains("[import] 旧库已恢复，pending 文件保留，下次启动将重试"),
                  std::string_view(failing) != "archive database");
      }
      apply_pending_import(env.db);  // the next start tries again
      // expect_swapped() would be too strict here: reading env.db above may already have folded
      // the log into the database, and then no archived log needs to exist.
      ASSERT_TRUE(integrity_ok(env.db));
      EXPECT_EQ(meta_rows(env.db).at("marker"), "from-archive");
      EXPECT_EQ(meta_rows(env.archive).at("marker"), "old-last");
      EXPECT_FALSE(fs::exists(import_pending_path(env.db)));
      EXPECT_FALSE(fs::exists(import_swap_marker_path(env.db)));
      if (first.seen < stop_at) break;
    }
  }
}

TEST(ApplyPendingImport, AnOldLogWithoutItsDatabaseIsNeverReplayedIntoTheStagedCopy) {
  // What an interrupted start of an earlier version left: the old database
  // renamed, its log not yet.
  SwapEnv env;
  const std::string earlier = env.db.string() + ".pre-import-20260101_000000";
  // Only the database is renamed; its -wal and -shm stay under the original name. If the staged
  // copy were placed there, SQLite would take them for its own.
  fs::rename(env.db, earlier);
  LogCapture log;
  apply_pending_import(env.db);
  EXPECT_TRUE(log.contains("[import] 已应用待导入备份（原库不存在，直接转正）"));
  ASSERT_TRUE(integrity_ok(env.db));
  EXPECT_EQ(meta_rows(env.db).at("marker"), "from-archive");
  // The log went under this swap's archive name; joined with its database it
  // gives the old data back whole.
  EXPECT_FALSE(fs::exists(env.archive));
  // SQLite pairs a log with a database by name alone, so the two halves have to share a name again
  // before the old data can be read. Reading 'old-last' proves that the log survived untouched.
  fs::rename(env.archive + "-wal", earlier + "-wal");
  EXPECT_EQ(meta_rows(earlier).at("marker"), "old-last");
}

TEST(ApplyPendingImport, AMarkerThatIsNotOursIsIgnored) {
  // Cut short before its line break (nothing had moved yet), or naming anything
  // but an archive beside the database.
  for (const char* text : {"", "mirelo.db.pre-import-2026", "../../elsewhere\n", "mirelo.db.pre-import-x/../../y\n",
                           "other.db.pre-import-20260512_093005\n"}) {
    SCOPED_TRACE(text);
    SwapEnv env;
    // A marker naming some other path must not steer any file move. The start is expected to treat
    // it as absent, do the normal swap and leave no marker behind.
    write_file(import_swap_marker_path(env.db), text);
    apply_pending_import(env.db);
    env.expect_swapped();
  }
}

// Whether this process holds a file open (a descriptor of it in /proc/self/fd).
bool held_open(const fs::path& file) {
  // With an error code an unreadable folder yields an empty listing instead of an exception, and
  // the answer is then false.
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    // A descriptor may be gone by the time its link is read. That gives an empty path, which
    // matches nothing.
    std::error_code link_ec;
    // The kernel reports the current name of an open file. A descriptor opened before a rename
    // therefore shows up under the new name.
    if (fs::read_symlink(fd.path(), link_ec) == file) return true;
  }
  return false;
}

// This process's pool still holds an idle connection to the old database, its
// last write only in the log.  The swap closes it first: the old database goes
// to its archive name whole, with no log or shared memory beside it and no
// descriptor left on it, and the next connection reads the staged copy.
TEST(ApplyPendingImport, IdleConnectionsToTheOldDatabaseAreClosedBeforeTheSwap) {
  TempDir dir;
  ScopedTimeZone tz{"Asia/Shanghai"};
  ScopedClock clock{kPinnedNow};
  const fs::path db = dir / "mirelo.db";
  const fs::path archive = db.string() + ".pre-import-" + kPinnedStamp;
  {
    auto conn = open_db(db);
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(conn->exec("CREATE TABLE app_meta(key TEXT PRIMARY KEY, value TEXT);"
                           "INSERT INTO app_meta VALUES ('marker', 'old-last')"));
  }  // back in the pool, idle
  ASSERT_GT(fs::file_size(db.string() + "-wal"), 0u);
  // Shows that the helper can see the idle connection; without this the negative check after the
  // swap would prove little.
  ASSERT_TRUE(held_open(db));
  write_file(import_pending_path(db), db_with_version("'33'"));

  apply_pending_import(db);
  // Asks for the archive name, not the original one, because a connection left open would have
  // followed the renamed file.
  EXPECT_FALSE(held_open(archive));
  // Closing the last connection writes the log into the database and removes both companions, so
  // here the old file is complete by itself.
  EXPECT_FALSE(fs::exists(archive.string() + "-wal"));
  EXPECT_FALSE(fs::exists(archive.string() + "-shm"));
  EXPECT_EQ(meta_rows(archive).at("marker"), "old-last");
  {
    // Goes through the pool again: an old connection handed out here would still read the archived
    // database and return "old-last".
    auto conn = open_db(db);
    ASSERT_TRUE(conn) << conn.error();
    auto stmt = conn->prepare("SELECT value FROM app_meta WHERE key = 'marker'");
    ASSERT_TRUE(stmt && stmt->step().value_or(false));
    EXPECT_EQ(stmt->column_text(0), "from-archive");
  }
  // Gives up the pooled connection while the folder still exists; the pool would otherwise hold a
  // file that dir is about to delete.
  close_idle_connections(db);
}

TEST(ResetNetworkKeys, WritesTheFiveKeysAndCreatesTheTableWhenMissing) {
  TempDir dir;
  exec_sql(dir / "a.db", "CREATE TABLE other(x)");
  ASSERT_TRUE(reset_network_keys(dir / "a.db").has_value());
  MetaRows rows = meta_rows(dir / "a.db");
  // The table was missing, so the five rows are all that the reset itself wrote.
  EXPECT_EQ(rows.size(), 5u);
  expect_network_reset(rows);

  // SQLite can create a missing database file but not a missing folder, so opening fails.
  auto r = reset_network_keys(dir / "missing" / "a.db");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("打开数据库失败: ")) << r.error();

  // The constraint turns away just this one key, so the reset fails partway. The error has to name
  // the key, and image_api_base, written before it, stays in place: the writes are not undone as a
  // group.
  exec_sql(dir / "b.db", "CREATE TABLE app_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL CHECK (key <> 'dev_unlocked'))");
  r = reset_network_keys(dir / "b.db");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("重置 dev_unlocked 失败: ")) << r.error();
  // Earlier writes stay.
  EXPECT_EQ(meta_rows(dir / "b.db").at("image_api_base"), "");
}

TEST(ImportPendingPath, AppendsToTheWholePath) {
  // The suffix is added after ".db". Replacing the extension would give
  // "/data/mirelo.import-pending" instead.
  EXPECT_EQ(import_pending_path("/data/mirelo.db"), fs::path("/data/mirelo.db.import-pending"));
}

}  // namespace
}  // namespace mirelo
