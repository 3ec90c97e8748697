/*
 * Exercises the weekly automatic backup: when it is due, what it writes and prunes, and how
 * failures are reported. The tests store a last-run time as a raw settings row, run the check
 * under a pinned clock, then compare the backups folder, the row and the captured log. The check
 * answers true when an archive was made and false when none was due or making it failed; a missing
 * application-data folder is an error instead. Log capture has to start before the call whose
 * lines are examined.
 */
#include "backup/auto.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_fixtures.h"
#include "base/time.h"
#include "support/log_capture.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace std::chrono_literals;

// Holds only under the clock and time zone of PinnedAppEnv, which fix the stamp.
const std::string kAutoName = fmt::format("auto_mirelo_backup_{}.zip", kPinnedStamp);

// Formats in the time zone in force at the call, so it must run after PinnedAppEnv has set its
// zone.
std::string local_text(TimePoint t) { return format_local(t, kDateTimeFmt); }

// Describes the stored last-run time. `ago` wins over `text` when both are set, and with neither
// there is no row at all. A negative `ago` is a time in the future.
struct DueCase {
  const char* what;
  std::optional<std::string> text;           // stored as is; nullopt: see `ago`
  std::optional<std::chrono::seconds> ago;   // stored as the local time this long before now
  bool due;
  friend void PrintTo(const DueCase& c, std::ostream* os) { *os << c.what; }
};

class AutoSnapshotDue : public ::testing::TestWithParam<DueCase> {};

TEST_P(AutoSnapshotDue, WritesAnArchiveOnlyWhenAWeekHasPassed) {
  const DueCase& c = GetParam();
  PinnedAppEnv env;
  std::optional<std::string> last = c.text;
  // Worked out here rather than in the table, because the parameters are built outside the pinned
  // time zone.
  if (c.ago) last = local_text(kPinnedNow - *c.ago);
  if (last) env.db.put_raw_meta(kLastAutoSnapshotKey, *last);
  LogCapture log;

  auto r = auto_snapshot_check(env.app_data());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, c.due) << c.what;
  if (c.due) {
    const fs::path archive = env.backups() / kAutoName;
    // Compares the whole listing, so an unfinished or temporary file left beside the archive fails
    // the test as well.
    EXPECT_EQ(names_in(env.backups()), std::vector<std::string>{kAutoName}) << c.what;
    EXPECT_EQ(env.db.raw_meta(kLastAutoSnapshotKey), local_text(kPinnedNow)) << c.what;
    EXPECT_TRUE(log.contains("[backup] 自动快照已生成: " + archive.string())) << c.what;
    CommandResult t = run_command("unzip -t " + shell_quote(archive));
    EXPECT_EQ(t.status, 0) << t.output;
  } else {
    // A check that is not due must not even create the folder, touch the row or log a line.
    EXPECT_FALSE(fs::exists(env.backups())) << c.what;
    EXPECT_EQ(env.db.raw_meta(kLastAutoSnapshotKey), last) << c.what;
    EXPECT_TRUE(log.lines().empty()) << c.what;
  }
}

// A week is 7 * 24 * 3600 = 604800 seconds, and the limit itself is due. Text that cannot be read
// counts as never made; 30 February is rejected, not moved on into March. Future times are not
// due, even when more than a week away.
INSTANTIATE_TEST_SUITE_P(
    Table, AutoSnapshotDue,
    ::testing::Values(DueCase{"never made", std::nullopt, std::nullopt, true},
                      DueCase{"empty", "", std::nullopt, true},
                      DueCase{"unparsable", "last tuesday", std::nullopt, true},
                      DueCase{"not a real date", "2026-02-30 10:00:00", std::nullopt, true},
                      DueCase{"604799 seconds ago", std::nullopt, 604799s, false},
                      DueCase{"604800 seconds ago", std::nullopt, 604800s, true},
                      DueCase{"a month ago", std::nullopt, 30 * 24h, true},
                      DueCase{"one day in the future", std::nullopt, -24h, false},
                      DueCase{"eight days in the future", std::nullopt, -8 * 24h, false}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(AutoSnapshot, AFutureTimeIsDueOnlyAWeekAfterItPassed) {
  PinnedAppEnv env;
  const TimePoint last = kPinnedNow + 24h;
  env.db.put_raw_meta(kLastAutoSnapshotKey, local_text(last));
  env.clock.set(last + 604799s);
  // Comparing the result with a bool also demands success, since an error never equals false.
  EXPECT_EQ(auto_snapshot_check(env.app_data()), false);
  env.clock.set(last + 604800s);
  EXPECT_EQ(auto_snapshot_check(env.app_data()), true);
}

// Without a database there is nothing to back up, so the check answers false, and the unchanged
// listing shows that it created no folder or empty database.
TEST(AutoSnapshot, FreshInstallationWithoutDatabaseWritesNothing) {
  PinnedAppEnv env;
  fs::remove(env.db_path());
  const std::vector<std::string> before = names_in(env.app_data());
  EXPECT_EQ(auto_snapshot_check(env.app_data()), false);
  EXPECT_EQ(names_in(env.app_data()), before);
}

// The plain function and the command wrapper must give the same text, with the cause appended.
TEST(AutoSnapshot, NoApplicationDataFolderIsTheOnlyError) {
  auto r = auto_snapshot_check(std::unexpected(std::string("no home")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "无法获取应用数据目录: no home");
  auto cmd = auto_snapshot_check_cmd(std::unexpected(std::string("no home")));
  ASSERT_FALSE(cmd.has_value());
  EXPECT_EQ(cmd.error(), "无法获取应用数据目录: no home");
}

TEST(AutoSnapshot, KeepsTheFiveNewestAutomaticArchivesAndNothingElseIsTouched) {
  PinnedAppEnv env;
  fs::create_directories(env.backups());
  // Set well in the past, so the archive made by the check is the newest by modification time; the
  // steps of one hour below give the old ones a clear order.
  const auto base = fs::file_time_type::clock::now() - 100h;
  // Seven automatic archives, the oldest first.
  std::vector<std::string> autos;
  for (int i = 0; i < 7; ++i) {
    autos.push_back(fmt::format("auto_mirelo_backup_2026010{}_000000.zip", i + 1));
    write_file(env.backups() / autos.back(), "old");
    fs::last_write_time(env.backups() / autos.back(), base + std::chrono::hours(i));
  }
  // Files that are never pruned, all older than every automatic archive.
  const std::vector<std::string> others{"mirelo_backup_20250101_000000.zip", "pre-import-mirelo_20250101_000000.db",
                                        "auto_notes.txt", "auto_folder.zip", "auto_link.zip", "Auto_upper.zip"};
  // Each name misses one condition for pruning: the prefix, its case, the extension, or being a
  // regular file.
  for (const std::string& n : others) {
    if (n == "auto_folder.zip")
      fs::create_directory(env.backups() / n);
    else if (n == "auto_link.zip")
      fs::create_symlink(env.backups() / autos.front(), env.backups() / n);
    else
      write_file(env.backups() / n, "keep");
    // Setting a time follows links, so doing it for auto_link.zip would change the age of the
    // archive it points to.
    if (n != "auto_link.zip") fs::last_write_time(env.backups() / n, base - 1000h);
  }

  ASSERT_EQ(auto_snapshot_check(env.app_data()), true);
  std::vector<std::string> want = others;
  want.push_back(kAutoName);
  // The new archive and numbers 3 to 6 make five; 0 to 2 are pruned. The link to number 0 stays,
  // though its target is gone.
  for (int i = 3; i < 7; ++i) want.push_back(autos[i]);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(env.backups()), want);
}

TEST(AutoSnapshot, AFailedArchiveLeavesTheSettingAndStaysDue) {
  PinnedAppEnv env;
  const std::string last = local_text(kPinnedNow - 30 * 24h);
  env.db.put_raw_meta(kLastAutoSnapshotKey, last);
  fs::create_directories(env.app_data() / "vrm");
  // A sparse file too big for an archive without ZIP64 fields.
  write_file(env.app_data() / "vrm" / "bad", "");
  // 2^32 bytes is one more than a 32-bit size field can hold. The file is sparse, so it takes
  // almost no disk space.
  fs::resize_file(env.app_data() / "vrm" / "bad", std::uint64_t{1} << 32);
  LogCapture log;

  EXPECT_EQ(auto_snapshot_check(env.app_data()), false);
  // The row must keep its old value: storing the new time after a failure would put off the next
  // attempt by a week.
  EXPECT_EQ(env.db.raw_meta(kLastAutoSnapshotKey), last);
  EXPECT_TRUE(names_in(env.backups()).empty());
  EXPECT_TRUE(leftovers_in(env.app_data()).empty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].is_error);
  EXPECT_TRUE(log.lines()[0].text.starts_with("[backup] 自动快照失败: zip 写入条目 vrm/bad 失败: "))
      << log.lines()[0].text;

  fs::remove(env.app_data() / "vrm" / "bad");
  // With the obstacle gone the check succeeds at the same pinned time, which shows that the
  // failure left it due.
  EXPECT_EQ(auto_snapshot_check(env.app_data()), true);
}

TEST(AutoSnapshot, ABackupsFolderThatCannotBeMadeIsLoggedAndNotAnError) {
  PinnedAppEnv env;
  // A regular file at this path makes creating the folder fail.
  write_file(env.backups(), "a file where the folder belongs");
  LogCapture log;
  EXPECT_EQ(auto_snapshot_check(env.app_data()), false);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].text.starts_with("[backup] 准备备份目录失败: 创建备份目录 ")) << log.lines()[0].text;
  EXPECT_EQ(env.db.raw_meta(kLastAutoSnapshotKey), std::nullopt);
}

TEST(AutoSnapshot, CommandAnswersTheJsonBoolean) {
  PinnedAppEnv env;
  auto first = auto_snapshot_check_cmd(env.app_data());
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, Json(true));
  // The first call stored the current time, and the pinned clock has not moved, so the second
  // finds nothing due.
  auto second = auto_snapshot_check_cmd(env.app_data());
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, Json(false));
}

TEST(AutoSnapshotTask, LogsItsOutcome) {
  struct Case {
    const char* what;
    bool make_due;
    bool app_data_ok;
    std::vector<std::string> lines;
  };
  // The lines for "due" are left empty here and filled in by the loop, because they contain the
  // path of an environment that does not exist yet.
  const std::vector<Case> cases{
      {"due", true, true, {}},  // the check's own line, then the task's
      {"not due", false, true, {}},
      {"no folder", true, false, {"[backup] auto_snapshot_check 错误: 无法获取应用数据目录: no home"}},
  };
  for (const Case& c : cases) {
    PinnedAppEnv env;
    // A last run at the pinned time makes the check not due; with no row it is due.
    if (!c.make_due) env.db.put_raw_meta(kLastAutoSnapshotKey, local_text(kPinnedNow));
    LogCapture log;
    auto_snapshot_task(c.app_data_ok ? AppDataDir(env.app_data()) : std::unexpected(std::string("no home")));
    std::vector<std::string> got;
    for (const auto& l : log.lines()) got.push_back(l.text);
    std::vector<std::string> want = c.lines;
    if (c.make_due && c.app_data_ok)
      want = {"[backup] 自动快照已生成: " + (env.backups() / kAutoName).string(), "[backup] 已触发自动快照"};
    EXPECT_EQ(got, want) << c.what;
  }
}

}  // namespace
}  // namespace mirelo
