// A backup export into a folder the user chose, killed while it writes the
// archive, through the headless program: the next start removes the unfinished
// archive it left there, and nothing else of that folder.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "base/json_write.h"
#include "headless_host.h"
#include "support/files.h"
#include "support/migration_db.h"

namespace mirelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Someone else's files in the chosen folder, one under a name just like ours.
const std::map<std::string, std::string> kTheirs = {
    {"mirelo_backup_20260512_093005.1b6a1c2e-5d4f-4a3b-9c8d-7e6f5a4b3c2d.tmp", "theirs, named like ours"},
    {"notes.txt", "theirs"},
};

class BackupHost : public HeadlessHostTest {
 protected:
  // A database whose automatic backup is not due (it would write an archive of
  // its own at start-up), a pet model of `model_bytes` random bytes so that an
  // unfinished archive has bytes on disk, and the chosen folder with someone
  // else's files in it.
  void prepare(std::size_t model_bytes) {
    env_ = {"HOME=" + (root_ / "home").string(), "USERPROFILE="};
    fs::create_directories(db().parent_path() / "vrm");
    make_db_at(db(), kTargetVersion);
    exec(db(), "INSERT OR REPLACE INTO app_meta (key, value) "
               "VALUES ('last_auto_snapshot_at', datetime('now', 'localtime'))");
    std::mt19937 random(7);
    std::string model(model_bytes, '\0');
    for (char& c : model) c = static_cast<char>(random());
    write_file(db().parent_path() / "vrm" / "model.vrm", model);
    fs::create_directories(out());
    for (const auto& [name, text] : kTheirs) write_file(out() / name, text);
  }

  fs::path out() const { return root_ / "home" / "out"; }

  Reply export_backup() { return ipc("export_backup", write_json(Json{{"targetPath", out().string()}})); }

  // Our unfinished archives in the chosen folder.
  std::vector<std::string> unfinished() const {
    static const std::regex ours(R"(mirelo_backup_\d{8}_\d{6}\.[0-9a-f-]{36}\.tmp)");
    std::vector<std::string> found;
    for (const std::string& name : names_in(out()))
      if (std::regex_match(name, ours) && !kTheirs.contains(name)) found.push_back(name);
    return found;
  }

  // Everything else in the chosen folder is as it was: their files, and the
  // finished archives of exports that were not killed.
  void expect_theirs_untouched() const {
    for (const auto& [name, text] : kTheirs) EXPECT_EQ(read_file(out() / name), text) << name;
    for (const std::string& name : names_in(out()))
      EXPECT_TRUE(kTheirs.contains(name) || (name.starts_with("mirelo_backup_") && name.ends_with(".zip"))) << name;
  }

  // Notes of archives being written, in the data folder.
  int notes() const {
    int n = 0;
    for (const std::string& name : names_in(db().parent_path())) n += name.starts_with(".mirelo_archive_");
    return n;
  }
};

TEST_F(BackupHost, AnExportKilledMidArchiveLeavesNothingInTheChosenFolderAfterTheRestart) {
  prepare(2 << 20);
  args_ = {"--kill-at", "archive_unfinished"};
  ASSERT_NO_FATAL_FAILURE(start());
  (void)export_backup();  // no answer: the process ends
  ASSERT_EQ(host_->wait_exit(60s), 128 + SIGKILL);
  // Killed with the archive half written: its temporary file is there, with
  // bytes in it, and so is its note.
  const std::vector<std::string> left = unfinished();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_GT(fs::file_size(out() / left[0]), 0u);
  EXPECT_EQ(notes(), 1);

  args_.clear();
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(unfinished(), std::vector<std::string>{});
  EXPECT_EQ(notes(), 0);
  expect_theirs_untouched();
  // And the export works after it.
  EXPECT_TRUE(export_backup().body.starts_with(R"({"ok":)"));
  EXPECT_EQ(notes(), 0);
  quit_and_expect_exit_zero();
}

// Killed at a random moment of the export, as a crash would: the restart leaves
// no unfinished archive in the chosen folder, whatever the moment.  Run by hand
// with MIRELO_KILL_TRIALS=30 (each trial restarts the program).
TEST_F(BackupHost, ExportsKilledAtRandomMomentsLeaveNoUnfinishedArchive) {
  const char* wanted = std::getenv("MIRELO_KILL_TRIALS");
  if (wanted == nullptr) GTEST_SKIP() << "set MIRELO_KILL_TRIALS to run";
  const int trials = std::max(1, std::atoi(wanted));
  prepare(16 << 20);
  ASSERT_NO_FATAL_FAILURE(start());
  // How long one export takes here: the kills fall within it.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(export_backup().body.starts_with(R"({"ok":)"));
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<std::int64_t> moment(0, took.count());

  int killed_mid_archive = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const std::size_t earlier = unfinished().size();
    std::thread call([&] { (void)export_backup(); });
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    host_.reset();  // kill -9
    call.join();
    killed_mid_archive += unfinished().size() > earlier;
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(unfinished().size(), 0u) << "trial " << trial;
    EXPECT_EQ(notes(), 0) << "trial " << trial;
    expect_theirs_untouched();
  }
  const std::size_t left = unfinished().size();
  std::printf("%d trials, %d killed while the archive was unfinished, %zu unfinished archives left\n", trials,
              killed_mid_archive, left);
  EXPECT_EQ(left, 0u);
  quit_and_expect_exit_zero();
}

}  // namespace
}  // namespace mirelo::test
