/*
 * Runs the schema migrations against real SQLite files in temporary directories and checks the
 * result, the log and the file afterwards. A run reads the stored version, takes a snapshot if
 * steps are due, applies the steps in table order, then cleans the database and tidies old
 * snapshots. At the target version the snapshot and steps drop out; above it there is just a
 * warning. Failure cases break one stage and check that the version and data from before that
 * stage remain. Step counts rest on the versions running from 2 to 33 without 31.
 */
#include "migrations/runner.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <sqlite3.h>

#include <algorithm>
#include <fstream>

#include "db/connection.h"
#include "db/pool.h"
#include "migrations/steps.h"
#include "support/log_capture.h"
#include "support/migration_db.h"
#include "support/temp_dir.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using test::meta;
using test::query_int;
using test::query_text;

// The errors flag selects the stream as well as the text. The colon in a prefix such as "[migrate]
// v21:" picks success lines, since a failure line has " 失败" after the number.
std::vector<std::string> lines_starting(const test::LogCapture& log, std::string_view prefix, bool errors) {
  std::vector<std::string> out;
  for (const auto& l : log.lines())
    if (l.is_error == errors && l.text.starts_with(prefix)) out.push_back(l.text);
  return out;
}

// Matches the start of the name, so a snapshot renamed with ".quarantined" would count as well.
// The directory order is unspecified, so callers use just the number of entries.
std::vector<fs::path> snapshots_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("mirelo.backup_")) out.push_back(e.path());
  return out;
}

class RunnerTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Built from dir_, so it has to be declared after it: members are initialised in declaration
  // order.
  fs::path db_ = dir_ / "mirelo.db";
};

TEST(MigrationStepTable, AscendingVersionsEndingAtTarget) {
  auto steps = migration_steps();
  // Versions 2 to 33 are 32 numbers, and 31 is left out, which gives 31 steps. This is an ASSERT
  // because front() and back() need a table that is not empty.
  ASSERT_EQ(steps.size(), 31u);
  EXPECT_EQ(steps.front().version, 2);
  EXPECT_EQ(steps.back().version, kTargetVersion);
  for (size_t i = 1; i < steps.size(); ++i) {
    // Strictly less, so a duplicate version fails as well as a wrong order.
    EXPECT_LT(steps[i - 1].version, steps[i].version);
    EXPECT_NE(steps[i].version, 31);
  }
}

// One optional sign and then digits, within int32. Zero is refused with either sign, while -3
// passes; 2147483648 is one past the maximum and is refused rather than wrapped. Spaces are not
// trimmed.
TEST(ParseSchemaVersion, AcceptsOnlySignedDecimals) {
  struct Case {
    const char* text;
    std::optional<int32_t> want;
  };
  const Case cases[] = {
      {"7", 7},          {"+7", 7},           {"33", 33},          {"-3", -3},
      {"2147483647", 2147483647},             {"0", std::nullopt}, {"+0", std::nullopt},
      {"-0", std::nullopt},                   {"", std::nullopt},  {"abc", std::nullopt},
      {" 7", std::nullopt},                   {"7 ", std::nullopt}, {"+-3", std::nullopt},
      {"++3", std::nullopt},                  {"+", std::nullopt}, {"-", std::nullopt},
      {"2147483648", std::nullopt},           {"7a", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_schema_version(c.text), c.want) << "'" << c.text << "'";
}

TEST_F(RunnerTest, FreshDatabaseRunsEveryStepOnceThenNothing) {
  test::make_base_db(db_);
  test::LogCapture log;
  auto out = run_migrations(db_);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->backup_path.has_value());
  EXPECT_TRUE(fs::is_regular_file(*out->backup_path));
  EXPECT_EQ(out->backup_path->parent_path(), dir_.path());
  EXPECT_EQ(out->applied, 31u);
  // The base database holds no schema_version row, and a missing version counts as 1.
  EXPECT_EQ(out->from_version, 1);
  EXPECT_EQ(out->to_version, 33);
  EXPECT_EQ(meta(db_, "schema_version"), "33");
  EXPECT_EQ(query_text(db_, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(meta(db_, "release_hygiene_v12"), "complete");

  // The snapshot line, then one line per step in table order, and nothing on stderr.
  auto lines = log.lines();
  // One snapshot line plus 31 step lines; below, step i therefore belongs to lines[i + 1].
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines[0].text, "[backup] 迁移前快照: " + out->backup_path->string());
  auto steps = migration_steps();
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_FALSE(lines[i + 1].is_error);
    EXPECT_EQ(lines[i + 1].text, fmt::format("[migrate] v{}: {} ✓", steps[i].version, steps[i].description));
  }
  // The loop above takes its expected text from the step table itself, so a changed description
  // would pass it. These literal lines pin the wording.
  EXPECT_TRUE(log.contains("[migrate] v2: R16: add event_graph table ✓"));
  EXPECT_TRUE(log.contains("[migrate] v7: R23: 多 OC 地基 oc_registry + active_oc_id + 每 OC 键前缀 ✓"));
  EXPECT_TRUE(log.contains(
      "[migrate] v21: R41d: maps 加 hypso_scale/height_scale_3d + map_chunks(_backup) heights 由 i8 重写为 i16 小端 ✓"));
  EXPECT_TRUE(log.contains("[migrate] v33: R38 轮D: rel_edges affinity 层 ✓"));

  // A second start finds the target reached: no snapshot, no step line.
  test::LogCapture again;
  auto second = run_migrations(db_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->backup_path.has_value());
  EXPECT_EQ(second->applied, 0u);
  EXPECT_EQ(second->from_version, 33);
  EXPECT_EQ(second->to_version, 33);
  EXPECT_TRUE(again.lines().empty());
  EXPECT_EQ(snapshots_in(dir_.path()).size(), 1u);
  EXPECT_EQ(query_text(db_, "PRAGMA integrity_check"), "ok");
}

// None of these texts is a valid version, so the run starts from 1 and applies the full table.
// Each case needs its own directory, because the run before it has left a migrated file.
TEST_F(RunnerTest, InvalidStoredVersionCountsAsOne) {
  for (const char* stored : {"0", "abc", " 7", ""}) {
    test::TempDir dir;
    fs::path db = dir / "mirelo.db";
    test::make_base_db(db);
    test::exec(db, fmt::format("INSERT INTO app_meta (key, value) VALUES ('schema_version', '{}')", stored));
    test::LogCapture log;
    auto out = run_migrations(db);
    ASSERT_TRUE(out) << stored << ": " << out.error();
    EXPECT_EQ(out->from_version, 1) << stored;
    EXPECT_EQ(out->applied, 31u) << stored;
    EXPECT_EQ(meta(db, "schema_version"), "33") << stored;
  }
}

TEST_F(RunnerTest, VersionStoredAsBlobCountsAsMissing) {
  test::make_base_db(db_);
  // x'3333' holds the bytes of the text "33". If the blob were read as text, the database would
  // seem to be at the target and applied would be 0 instead of 31.
  test::exec(db_, "INSERT INTO app_meta (key, value) VALUES ('schema_version', x'3333')");
  auto out = run_migrations(db_);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->from_version, 1);
  EXPECT_EQ(out->applied, 31u);
}

TEST_F(RunnerTest, LeadingPlusIsAccepted) {
  test::make_db_at(db_, 7);
  test::exec(db_, "UPDATE app_meta SET value = '+7' WHERE key = 'schema_version'");
  test::LogCapture log;
  auto out = run_migrations(db_);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->from_version, 7);
  EXPECT_EQ(out->applied, 25u);  // 8..30, 32, 33
  // Step 7 must not run again: the stored version is the last one done, so work starts at 8.
  EXPECT_TRUE(lines_starting(log, "[migrate] v7:", false).empty());
  EXPECT_EQ(lines_starting(log, "[migrate] v8:", false).size(), 1u);
}

// A newer database is not an error: the run succeeds, reports 40 as both versions and writes its
// warning to the error stream.
TEST_F(RunnerTest, NewerStoredVersionOnlyWarns) {
  test::make_base_db(db_);
  test::exec(db_, "INSERT INTO app_meta (key, value) VALUES ('schema_version', '40')");
  // Taken before the run, so that the comparison at the end can reveal any schema change.
  std::string before = test::schema_dump(db_);
  test::LogCapture log;
  auto out = run_migrations(db_);
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(out->backup_path.has_value());
  EXPECT_EQ(out->applied, 0u);
  EXPECT_EQ(out->from_version, 40);
  EXPECT_EQ(out->to_version, 40);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].is_error);
  EXPECT_EQ(lines[0].text,
            "[migrate] 警告：本地 schema_version=40 高于本应用支持的 TARGET_VERSION=33，可能存在不兼容字段。"
            "建议升级到最新版本。");
  // No snapshot, no hygiene (no marker, no guard triggers), nothing written.
  EXPECT_TRUE(snapshots_in(dir_.path()).empty());
  EXPECT_EQ(meta(db_, "release_hygiene_v12"), std::nullopt);
  EXPECT_EQ(test::schema_dump(db_), before);
  EXPECT_EQ(meta(db_, "schema_version"), "40");
}

TEST_F(RunnerTest, AtTargetRunsHygieneAndTidyButNoSnapshot) {
  test::make_db_at(db_, 33);
  // An old snapshot that fails the hygiene shows that the tidy ran.
  fs::path broken = dir_ / "mirelo.backup_20200101_000000.db";
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the run looks at it.
  std::ofstream(broken) << "not a database";
  test::LogCapture log;
  auto out = run_migrations(db_);
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(out->backup_path.has_value());
  EXPECT_EQ(out->applied, 0u);
  EXPECT_EQ(out->from_version, 33);
  EXPECT_EQ(out->to_version, 33);
  EXPECT_EQ(meta(db_, "release_hygiene_v12"), "complete");
  // A free page can still hold deleted data; after the hygiene there must be none left.
  EXPECT_EQ(query_int(db_, "PRAGMA freelist_count"), 0);
  EXPECT_FALSE(fs::exists(broken));
  // The failed snapshot is renamed, not deleted, so its content can still be examined.
  EXPECT_TRUE(fs::exists(broken.string() + ".quarantined"));
  EXPECT_TRUE(lines_starting(log, "[backup]", false).empty());
}

// From 30 the next version is 32, so two steps reach 33.
TEST_F(RunnerTest, FromThirtyRunsTheLastTwoSteps) {
  test::make_db_at(db_, 30);
  test::LogCapture log;
  auto out = run_migrations(db_);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->applied, 2u);
  EXPECT_EQ(out->from_version, 30);
  EXPECT_EQ(meta(db_, "schema_version"), "33");
  auto steps = lines_starting(log, "[migrate] v", false);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0], "[migrate] v32: R38 轮A: 群聊数据层 ✓");
  EXPECT_EQ(steps[1], "[migrate] v33: R38 轮D: rel_edges affinity 层 ✓");
}

// A bad chunk stops step 21 for the whole database: the rows of map_chunks that
// were already rewritten and the columns added to maps roll back with it.
TEST_F(RunnerTest, FailingStepRollsBackAndKeepsTheVersion) {
  test::make_db_at(db_, 20);
  // The first chunk has a valid 1024 bytes; the one in the backup table has 1000, which is neither
  // of the two accepted lengths. Step 21 therefore fails after it has had good rows to rewrite,
  // which is what makes the rollback visible.
  test::exec(db_,
             "INSERT INTO map_chunks (map_id, cx, cy, heights, overlay) VALUES ('m', 0, 0, zeroblob(1024), x'00');"
             "INSERT INTO map_chunks_backup (map_id, cx, cy, heights, overlay) VALUES ('m', 0, 0, zeroblob(1000), x'00');");
  // The error message names the row, so its rowid is read before the run.
  int64_t bad_rowid = query_int(db_, "SELECT rowid FROM map_chunks_backup");
  test::LogCapture log;
  auto out = run_migrations(db_);
  ASSERT_FALSE(out);
  std::string want = fmt::format(
      "map_chunks_backup rowid={} heights 长度异常：1000，既非 1024(i8) 也非 2048(i16)，迁移中止", bad_rowid);
  EXPECT_EQ(out.error(), want);
  EXPECT_TRUE(log.contains("[migrate] v21 失败: " + want));
  EXPECT_EQ(lines_starting(log, "[migrate] v21 失败", true).size(), 1u);
  EXPECT_TRUE(lines_starting(log, "[migrate] v21:", false).empty());
  EXPECT_EQ(meta(db_, "schema_version"), "20");
  // 1024 means that the rewrite to 2048 bytes was undone.
  EXPECT_EQ(query_int(db_, "SELECT length(heights) FROM map_chunks"), 1024);
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM pragma_table_info('maps') WHERE name = 'hypso_scale'"), 0);
  // The snapshot was taken before the step ran.
  EXPECT_EQ(snapshots_in(dir_.path()).size(), 1u);

  // Once the bad row is gone, the next start goes on from 20.
  test::exec(db_, "DELETE FROM map_chunks_backup");
  auto retry = run_migrations(db_);
  ASSERT_TRUE(retry) << retry.error();
  EXPECT_EQ(retry->from_version, 20);
  // From 20 the steps are 21 to 30, which is ten, plus 32 and 33: twelve in all.
  EXPECT_EQ(retry->applied, 12u);
  // 1024 heights of one byte each become two bytes each, so 2048.
  EXPECT_EQ(query_int(db_, "SELECT length(heights) FROM map_chunks"), 2048);
}

// Step 7 fails at its last statement (a key exists with and without the prefix);
// the registry table and active_oc_id created before it are gone too.
TEST_F(RunnerTest, StepFailingHalfwayLeavesNoneOfItsChanges) {
  test::make_db_at(db_, 6);
  // Step 7 puts "default:" in front of existing keys. With both forms present, renaming pet_scale
  // hits the key that is already there.
  test::exec(db_, "INSERT INTO app_meta (key, value) VALUES ('pet_scale', '1.0'), ('default:pet_scale', '2.0')");
  auto out = run_migrations(db_);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "UNIQUE constraint failed: app_meta.key");
  EXPECT_EQ(meta(db_, "schema_version"), "6");
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'oc_registry'"), 0);
  EXPECT_EQ(meta(db_, "active_oc_id"), std::nullopt);
  // The old key keeps its old value, so no part of the renaming remains.
  EXPECT_EQ(meta(db_, "pet_scale"), "1.0");
}

// A column that cannot be added (here: its table is gone) fails the run like any
// other failing statement; the version stays where it was.
TEST_F(RunnerTest, FailedColumnAdditionFailsTheRun) {
  test::make_db_at(db_, 32);
  // Version 32 leaves just step 33 to run, and that step adds its column to this table.
  test::exec(db_, "DROP TABLE rel_edges");
  test::LogCapture log;
  auto out = run_migrations(db_);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "no such table: rel_edges");
  EXPECT_TRUE(log.contains("[migrate] v33 失败: no such table: rel_edges"));
  EXPECT_EQ(meta(db_, "schema_version"), "32");
  EXPECT_EQ(snapshots_in(dir_.path()).size(), 1u);
}

// A trigger that refuses the hygiene marker makes the hygiene fail wherever it runs.
constexpr const char* kBlockMarker =
    "CREATE TRIGGER block_marker BEFORE INSERT ON app_meta WHEN NEW.key = 'release_hygiene_v12' "
    "BEGIN SELECT RAISE(ABORT, 'marker blocked'); END;";

// The trigger is part of the schema, so the snapshot contains it too and its hygiene fails before
// the first step. The error carries the backup prefix, and the unfinished snapshot is removed.
TEST_F(RunnerTest, SnapshotFailureRunsNoStep) {
  test::make_base_db(db_);
  test::exec(db_, kBlockMarker);
  test::LogCapture log;
  auto out = run_migrations(db_);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "备份失败: 数据库快照卫生处理失败: marker blocked");
  // Version 1 was written in its own transaction; nothing else happened.
  EXPECT_EQ(meta(db_, "schema_version"), "1");
  // Step 2 creates event_graph, so a missing table shows that no step ran.
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'event_graph'"), 0);
  EXPECT_TRUE(snapshots_in(dir_.path()).empty());
  EXPECT_TRUE(log.lines().empty());
}

// At the target no snapshot is taken, so the trigger first acts on the database's own hygiene, and
// the message comes back without the backup prefix.
TEST_F(RunnerTest, HygieneFailureOfTheDatabaseFailsTheRun) {
  test::make_db_at(db_, 33);
  test::exec(db_, kBlockMarker);
  auto out = run_migrations(db_);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "marker blocked");
  EXPECT_EQ(meta(db_, "schema_version"), "33");
}

// The tidy's own errors fail the run, after the hygiene of the database.
TEST_F(RunnerTest, TidyErrorFailsTheRun) {
  // The bytes 0xff and 0xfe cannot occur in UTF-8. The dot ends the second escape, because it is
  // not a hex digit.
  fs::path db = dir_ / "\xff\xfe.db";
  test::make_db_at(db, 33);
  auto out = run_migrations(db);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "数据库文件名不是有效 UTF-8");
  // The marker is already written, which shows that the hygiene had finished before the tidy
  // failed.
  EXPECT_EQ(meta(db, "release_hygiene_v12"), "complete");
}

// Another connection keeps a read transaction open over log content: the
// truncating checkpoint cannot finish and the start-up must see the failure.
TEST_F(RunnerTest, BusyReaderFailsTheHygieneOfTheRun) {
  test::make_db_at(db_, 33);
  // Without this first run, the later failure could come from work on an unprepared file instead
  // of the busy reader.
  ASSERT_TRUE(run_migrations(db_));  // marker complete, log truncated
  auto reader = open_db(db_);
  ASSERT_TRUE(reader);
  // Puts a new commit into the log, so that the reader's transaction depends on log content.
  ASSERT_TRUE(reader->exec("INSERT INTO app_meta (key, value) VALUES ('k', 'v')"));
  // A plain BEGIN takes no lock yet; the read transaction starts when the SELECT below is stepped.
  ASSERT_TRUE(reader->exec("BEGIN"));
  {
    // The inner scope ends the statement, but the open transaction keeps its view of the log until
    // COMMIT.
    auto stmt = reader->prepare("SELECT COUNT(*) FROM app_meta");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->step());
  }
  auto out = run_migrations(db_);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "WAL checkpoint is busy");
  ASSERT_TRUE(reader->exec("COMMIT"));
  // The same call succeeds once the reader is done, so the failed run left nothing that blocks a
  // later start.
  auto after = run_migrations(db_);
  EXPECT_TRUE(after) << after.error();
}

// Commits an unclean exit left in the log only reach the snapshot and the
// migrated file, and the run leaves no log or rebuild file behind.
TEST_F(RunnerTest, CommitsLeftInTheLogSurviveTheRun) {
  test::make_db_at(db_, 20);
  // The last connection to close normally copies the log into the database and removes it. Idle
  // connections are closed first so that the raw one below is the last.
  close_idle_connections(db_);
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &raw), SQLITE_OK);
    // Turns off the checkpoint on close, so the insert stays in the log as it would after a crash.
    ASSERT_EQ(sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "INSERT INTO app_meta (key, value) VALUES ('theme', 'dark')", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  // Guards the setup: with an empty log the rest of the test would prove nothing.
  ASSERT_GT(fs::file_size(dir_ / "mirelo.db-wal"), 0u);

  auto out = run_migrations(db_);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->backup_path.has_value());
  std::vector<std::string> names;
  // The names are collected before the queries below, since opening a WAL database can create side
  // files again. They are sorted because directory order is unspecified; "mirelo.backup_" comes
  // before "mirelo.db".
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{out->backup_path->filename().string(), "mirelo.db"}));
  // The insert was in the log alone, so a snapshot made by copying just the main file would lack
  // it.
  EXPECT_EQ(meta(*out->backup_path, "theme"), "dark");
  EXPECT_EQ(meta(db_, "theme"), "dark");
  EXPECT_EQ(meta(db_, "schema_version"), "33");
  EXPECT_EQ(meta(db_, "release_hygiene_v12"), "complete");
  EXPECT_EQ(query_text(db_, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_text(db_, "PRAGMA integrity_check"), "ok");
}

// SQLite can create a missing file but not a missing directory, so opening fails and its message
// is returned unchanged.
TEST_F(RunnerTest, OpenFailureIsReturned) {
  auto out = run_migrations(dir_ / "missing" / "mirelo.db");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "unable to open database file");
}

// The first call has to create the row and the second to replace it. The range is not checked
// here: -4 is written as given. With the table dropped, SQLite's message is handed back to the
// caller.
TEST(SetSchemaVersion, WritesDecimalText) {
  test::TempDir dir;
  fs::path db = dir / "mirelo.db";
  test::make_base_db(db);
  auto conn = open_db(db);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(set_schema_version(*conn, 12));
  EXPECT_EQ(meta(db, "schema_version"), "12");
  ASSERT_TRUE(set_schema_version(*conn, -4));
  EXPECT_EQ(meta(db, "schema_version"), "-4");
  ASSERT_TRUE(conn->exec("DROP TABLE app_meta"));
  auto r = set_schema_version(*conn, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no such table: app_meta");
}

}  // namespace
}  // namespace mirelo
