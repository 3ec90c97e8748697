#include "backup/temp_files.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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
  using enum TempFolder;
  return {
      // Scrubbed export copies and extracted import copies, with companions.
      {fmt::format(".mirelo_snap_{}_{}.db", t, u), data, true},
      {fmt::format(".mirelo_snap_{}_{}.db-wal", t, u), data, true},
      {fmt::format(".mirelo_snap_{}_{}.db-journal", t, u), data, true},
      {fmt::format(".mirelo_import_{}_{}.db", t, u), data, true},
      {fmt::format(".mirelo_import_{}_{}.db-shm", t, u), data, true},
      // Unfinished snapshot copies beside their targets.
      {fmt::format("..mirelo_snap_{}_{}.db.pending-{}", t, u, u), data, true},
      {fmt::format(".mirelo.backup_{}.db.pending-{}", t, u), data, true},
      {fmt::format(".mirelo.backup_{}_2.db.pending-{}-wal", t, u), data, true},
      {fmt::format(".pre-import-mirelo_{}.db.pending-{}", t, u), backups, true},
      {fmt::format(".pre-import-mirelo_{}_1.db.pending-{}-shm", t, u), backups, true},
      // The release hygiene's rebuilt copy beside the database, with companions.
      {fmt::format(".rebuild-{}.db", u), data, true},
      {fmt::format(".rebuild-{}.db-wal", u), data, true},
      {fmt::format(".rebuild-{}.db-shm", u), data, true},
      // Unfinished archives of exports and automatic backups, wherever they go.
      {fmt::format("mirelo_backup_{}.{}.tmp", t, u), backups, true},
      {fmt::format("mirelo_backup_{}.{}.tmp", t, u), data, true},
      {fmt::format("mirelo_backup_{}.{}.tmp", t, u), exports, true},
      {fmt::format("auto_mirelo_backup_{}.{}.tmp", t, u), backups, true},
      {fmt::format("地图_翡冷翠_{}.{}.tmp", t, u), exports, true},
      {fmt::format("地图_a_b.c_{}.{}.tmp", t, u), data, true},
      {fmt::format("历史_阿岚_{}.{}.tmp", t, u), exports, true},
      // write_file_replacing's files: relation-graph pictures and exports, chat
      // and moment pictures.
      {fmt::format(".{}.tmp", u), exports, true},
      {fmt::format(".{}.tmp", u), data, true},
      {fmt::format(".{}.tmp", u), rel_images, true},
      {fmt::format(".{}.tmp", u), chat_images, true},
      {fmt::format(".{}.tmp", u), moments, true},
      // A pet model being copied, a diagnostic archive being written.
      {fmt::format("MyModelv2_{}_007_abcd.vrm.part", t), vrm, true},
      {fmt::format("模型_{}_123_0f9e.vrm.part", t), vrm, true},
      {fmt::format("diagnostic_{}.zip.part", t), diagnostics, true},

      // Look-alikes: no timestamp or UUID, other endings, upper case, another
      // stem, and finished files of ours.
      {".mirelo_snap_notes.db", data, false},
      {fmt::format(".mirelo_snap_{}_{}.db.bak", t, u), data, false},
      {fmt::format(".mirelo_snap_{}_0B6A1C2E-5D4F-4A3B-9C8D-7E6F5A4B3C2D.db", t), data, false},
      {fmt::format(".other.backup_{}.db.pending-{}", t, u), data, false},
      {fmt::format("notes.pending-{}", u), backups, false},
      {fmt::format("mirelo_backup_{}.tmp", t), backups, false},
      {fmt::format("mirelo_backup_{}.zip", t), backups, false},
      {fmt::format("pre-import-mirelo_{}.db", t), backups, false},
      {fmt::format("mirelo.backup_{}.db", t), data, false},
      {fmt::format("mirelo.db.pre-import-{}", t), data, false},
      {"mirelo.db", data, false},
      {"mirelo.db-wal", data, false},
      {"mirelo.db.import-pending", data, false},
      {"mirelo.db.import-swap", data, false},
      {".rebuild-notes.db", data, false},
      {fmt::format(".rebuild-{}.db.old", u), data, false},
      {fmt::format("rebuild-{}.db", u), data, false},
      {fmt::format("地图_翡冷翠_{}.dorarudar", t), exports, false},
      {fmt::format("地图_{}.{}.tmp", t, u), exports, false},
      {fmt::format("历史_阿岚_{}.zip", t), exports, false},
      {fmt::format("关系链_翡冷翠_{}.mirelorel.json", t), exports, false},
      {".notes.tmp", exports, false},
      {fmt::format(".{}.tmp", "0B6A1C2E-5D4F-4A3B-9C8D-7E6F5A4B3C2D"), rel_images, false},
      {fmt::format("{}.png", u), rel_images, false},
      {fmt::format("ai-{}.jpg", u), chat_images, false},
      {"model.vrm.part", vrm, false},
      {fmt::format("MyModelv2_{}_007_abcd.vrm", t), vrm, false},
      {fmt::format("MyModelv2_{}_007_ABCD.vrm.part", t), vrm, false},
      {fmt::format("diagnostic_{}.zip", t), diagnostics, false},
      {"diagnostic_today.zip.part", diagnostics, false},
      // Ours, but not in the folder where our code writes them.
      {fmt::format(".mirelo_snap_{}_{}.db", t, u), backups, false},
      {fmt::format(".rebuild-{}.db", u), backups, false},
      {fmt::format("auto_mirelo_backup_{}.{}.tmp", t, u), data, false},
      {fmt::format("MyModelv2_{}_007_abcd.vrm.part", t), data, false},
      {fmt::format("diagnostic_{}.zip.part", t), exports, false},
      {fmt::format("地图_翡冷翠_{}.{}.tmp", t, u), rel_images, false},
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
  // What each folder holds after the sweep; the data folder keeps its subfolders.
  std::map<fs::path, std::set<std::string>> kept{{data, {}}};
  std::set<std::string> removed;
  for (const NameCase& c : name_cases()) {
    const std::string_view sub = temp_folder_name(c.folder);
    const fs::path folder = sub.empty() ? data : data / sub;
    fs::create_directories(folder);
    write_file(folder / c.name, "x");
    if (!sub.empty()) kept[data].insert(std::string(sub));
    std::set<std::string>& keep = kept[folder];
    if (c.ours)
      removed.insert("[sweep] 删除遗留临时文件 " + (folder / c.name).string());
    else
      keep.insert(c.name);
  }
  // Our names on a link and on a folder: neither is a file we wrote.
  write_file(dir / "target.db", "not ours");
  const std::string link = fmt::format(".mirelo_import_{}_{}.db", kTs, "1b6a1c2e-5d4f-4a3b-9c8d-7e6f5a4b3c2d");
  fs::create_symlink(dir / "target.db", data / link);
  const std::string folder = fmt::format("mirelo_backup_{}.{}.tmp", kTs, "2b6a1c2e-5d4f-4a3b-9c8d-7e6f5a4b3c2d");
  fs::create_directory(data / "backups" / folder);
  kept[data].insert(link);
  kept[data / "backups"].insert(folder);

  LogCapture log;
  sweep_stale_temp_files(data / "mirelo.db");
  for (const auto& [where, names] : kept) {
    std::vector<std::string> left = names_in(where);
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), names) << where;
  }
  EXPECT_TRUE(fs::exists(dir / "target.db"));
  std::set<std::string> lines;
  for (const auto& l : log.lines()) lines.insert(l.text);
  EXPECT_EQ(lines, removed);
  EXPECT_EQ(log.lines().size(), removed.size());
}

// Notes of unfinished archives are read back as outside input: only a regular
// file under one of our archives' names, at the path a note holds, goes; every
// note that is a regular file goes too.
TEST(SweepStaleTempFiles, RemovesOnlyTheFileANoteNamesWhenItIsOneOfOurUnfinishedArchives) {
  TempDir dir;
  const fs::path data = dir / "data";
  const fs::path user = dir / "home" / "out";
  fs::create_directories(data / "backups");
  fs::create_directories(user);
  // Distinct UUIDs by their last two digits.
  auto uuid = [](int n) { return fmt::format("{}{:02x}", kUuid.substr(0, 34), n); };
  auto archive = [&](std::string_view prefix, int n) { return fmt::format("{}{}.{}.tmp", prefix, kTs, uuid(n)); };
  struct Case {
    fs::path file;     // put there first
    std::string note;  // what the note holds ("" for the file's path)
    bool removed;
  } cases[] = {
      {user / archive("mirelo_backup_", 1), "", true},
      {user / archive("历史_阿岚_", 2), "", true},
      {user / archive("地图_翡冷翠_", 3), "", true},
      {data / "backups" / archive("auto_mirelo_backup_", 4), "", true},
      // Not one of our unfinished archives' names.
      {user / "notes.txt", "", false},
      {user / fmt::format("mirelo_backup_{}.zip", kTs), "", false},
      {user / ("x" + archive("mirelo_backup_", 5)), "", false},
      {user / archive("auto_地图_翡冷翠_", 6), "", false},
      // More than a path holds.
      {user / archive("mirelo_backup_", 7), std::string(5000, '/') + (user / archive("mirelo_backup_", 7)).string(),
       false},
  };
  std::vector<std::string> notes;
  for (const Case& c : cases) {
    write_file(c.file, "x");
    notes.push_back(c.note.empty() ? c.file.string() : c.note);
  }
  // Our names on a link and on a folder, and a note whose file is gone already
  // (renamed or removed by its writer).
  write_file(dir / "theirs.tmp", "theirs");
  const fs::path link = user / archive("mirelo_backup_", 8);
  const fs::path folder = user / archive("mirelo_backup_", 9);
  fs::create_symlink(dir / "theirs.tmp", link);
  fs::create_directory(folder);
  for (const fs::path& p : {link, folder, user / archive("mirelo_backup_", 10)}) notes.push_back(p.string());
  for (size_t i = 0; i < notes.size(); ++i)
    write_file(data / fmt::format(".mirelo_archive_{}.note", uuid(static_cast<int>(i))), notes[i]);
  // A link in a note's place is not read.
  const fs::path linked_note = data / fmt::format(".mirelo_archive_{}.note", uuid(0xff));
  const fs::path named = user / archive("mirelo_backup_", 11);
  write_file(named, "x");
  write_file(dir / "note", named.string());
  fs::create_symlink(dir / "note", linked_note);

  sweep_stale_temp_files(data / "mirelo.db");
  for (const Case& c : cases) EXPECT_EQ(fs::exists(c.file), !c.removed) << c.file;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(dir / "theirs.tmp"), "theirs");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::exists(named));
  EXPECT_EQ(names_in(data), (std::vector<std::string>{linked_note.filename().string(), "backups"}));
}

TEST(SweepStaleTempFiles, MissingFoldersAreFine) {
  TempDir dir;
  LogCapture log;
  sweep_stale_temp_files(dir / "nowhere" / "mirelo.db");
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace mirelo
