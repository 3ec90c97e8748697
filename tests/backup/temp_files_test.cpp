#include "backup/temp_files.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_fixtures.h"
#include "db/snapshot.h"
#include "support/log_capture.h"
#include "support/test_db.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using namespace test;

const std::string kTs = "20260512_093005";
const std::string kUuid = "0b6a1c2e-5d4f-4a3b-9c8d-7e6f5a4b3c2d";

struct NameCase {
  std::string name;
  TempFolder folder;
  bool ours;
};

// Names our code gives temporary files, and names that only look like them.
std::vector<NameCase> name_cases() {
  const std::string t = kTs, u = kUuid;
  const auto D = TempFolder::data, B = TempFolder::backups;
  return {
      // Scrubbed export copies and extracted import copies, with companions.
      {fmt::format(".mirelo_snap_{}_{}.db", t, u), D, true},
      {fmt::format(".mirelo_snap_{}_{}.db-wal", t, u), D, true},
      {fmt::format(".mirelo_snap_{}_{}.db-journal", t, u), D, true},
      {fmt::format(".mirelo_import_{}_{}.db", t, u), D, true},
      {fmt::format(".mirelo_import_{}_{}.db-shm", t, u), D, true},
      // Unfinished snapshot copies beside their targets.
      {fmt::format("..mirelo_snap_{}_{}.db.pending-{}", t, u, u), D, true},
      {fmt::format(".mirelo.backup_{}.db.pending-{}", t, u), D, true},
      {fmt::format(".mirelo.backup_{}_2.db.pending-{}-wal", t, u), D, true},
      {fmt::format(".pre-import-mirelo_{}.db.pending-{}", t, u), B, true},
      {fmt::format(".pre-import-mirelo_{}_1.db.pending-{}-shm", t, u), B, true},
      // Unfinished archives of exports and automatic backups.
      {fmt::format("mirelo_backup_{}.{}.tmp", t, u), B, true},
      {fmt::format("auto_mirelo_backup_{}.{}.tmp", t, u), B, true},

      // Look-alikes: no timestamp or UUID, other endings, upper case, another
      // stem, and finished files of ours.
      {".mirelo_snap_notes.db", D, false},
      {fmt::format(".mirelo_snap_{}_{}.db.bak", t, u), D, false},
      {fmt::format(".mirelo_snap_{}_0B6A1C2E-5D4F-4A3B-9C8D-7E6F5A4B3C2D.db", t), D, false},
      {fmt::format(".other.backup_{}.db.pending-{}", t, u), D, false},
      {fmt::format("notes.pending-{}", u), B, false},
      {fmt::format("mirelo_backup_{}.tmp", t), B, false},
      {fmt::format("mirelo_backup_{}.zip", t), B, false},
      {fmt::format("pre-import-mirelo_{}.db", t), B, false},
      {fmt::format("mirelo.backup_{}.db", t), D, false},
      {fmt::format("mirelo.db.pre-import-{}", t), D, false},
      {"mirelo.db", D, false},
      {"mirelo.db-wal", D, false},
      {"mirelo.db.import-pending", D, false},
      {"mirelo.db.import-swap", D, false},
      // Ours, but not in the folder where our code writes them.
      {fmt::format(".mirelo_snap_{}_{}.db", t, u), B, false},
      {fmt::format("mirelo_backup_{}.{}.tmp", t, u), D, false},
  };
}

// The unfinished copies that snapshot_db really names carry names the sweep knows.
TEST(TempFileNames, KnowTheUnfinishedSnapshotCopies) {
  TestDb db;
  const TempFileNames names(db.path().stem().string());
  static std::string seen;
  auto fail_publish = [](const fs::path& from, const fs::path&) {
    seen = from.filename().string();
    return std::make_error_code(std::errc::io_error);
  };
  fs::create_directories(db.dir() / "backups");
  const std::pair<fs::path, TempFolder> targets[] = {
      {db.dir() / fmt::format("mirelo.backup_{}.db", kTs), TempFolder::data},
      {db.dir() / "backups" / fmt::format("pre-import-mirelo_{}_2.db", kTs), TempFolder::backups},
  };
  for (const auto& [target, folder] : targets) {
    seen.clear();
    ASSERT_FALSE(snapshot_db_via(db.path(), target, fail_publish).has_value());
    EXPECT_TRUE(names.in(folder, seen)) << seen;
  }
}

TEST(SweepStaleTempFiles, RemovesOurFilesWithOneLineEachAndLeavesEverythingElse) {
  TempDir dir;
  const fs::path data = dir / "data";
  const fs::path backups = data / "backups";
  fs::create_directories(backups);
  std::set<std::string> kept_data, kept_backups, removed;
  for (const NameCase& c : name_cases()) {
    const fs::path folder = c.folder == TempFolder::data ? data : backups;
    write_file(folder / c.name, "x");
    if (c.ours)
      removed.insert("[sweep] 删除遗留临时文件 " + (folder / c.name).string());
    else
      (c.folder == TempFolder::data ? kept_data : kept_backups).insert(c.name);
  }
  // Our names on a link and on a folder: neither is a file we wrote.
  write_file(dir / "target.db", "not ours");
  const std::string link = fmt::format(".mirelo_import_{}_{}.db", kTs, "1b6a1c2e-5d4f-4a3b-9c8d-7e6f5a4b3c2d");
  fs::create_symlink(dir / "target.db", data / link);
  const std::string folder = fmt::format("mirelo_backup_{}.{}.tmp", kTs, "2b6a1c2e-5d4f-4a3b-9c8d-7e6f5a4b3c2d");
  fs::create_directory(backups / folder);
  kept_data.insert({link, "backups"});
  kept_backups.insert(folder);

  LogCapture log;
  sweep_stale_temp_files(data / "mirelo.db");
  std::vector<std::string> left = names_in(data);
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), kept_data);
  left = names_in(backups);
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), kept_backups);
  EXPECT_TRUE(fs::exists(dir / "target.db"));
  std::set<std::string> lines;
  for (const auto& l : log.lines()) lines.insert(l.text);
  EXPECT_EQ(lines, removed);
  EXPECT_EQ(log.lines().size(), removed.size());
}

TEST(SweepStaleTempFiles, MissingFoldersAreFine) {
  TempDir dir;
  LogCapture log;
  sweep_stale_temp_files(dir / "nowhere" / "mirelo.db");
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace mirelo
