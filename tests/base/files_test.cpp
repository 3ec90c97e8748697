/*
 * Checks helpers that read a regular file up to a byte cap, replace a file's content whole, and
 * sync files and folders. Each test builds what it needs in its own TempDir, then compares
 * returned bytes, folder listings or error texts. Failures come back as values, not exceptions.
 */
#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/files.h"
#include "support/temp_dir.h"

namespace mirelo::test {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

TEST(ReadRegularFile, ReadsUpToTheCapAndRefusesWhatIsNoRegularFile) {
  TempDir dir;
  write_file(dir / "f", "abcdef");
  EXPECT_EQ(read_regular_file(dir / "f", 100).value(), "abcdef");
  EXPECT_EQ(read_regular_file(dir / "f", 6).value(), "abcdef");
  // A file longer than the cap is cut without an error: six bytes with a cap of 4 give the first
  // four.
  EXPECT_EQ(read_regular_file(dir / "f", 4).value(), "abcd");
  write_file(dir / "empty", "");
  EXPECT_EQ(read_regular_file(dir / "empty", 4).value(), "");
  fs::create_symlink(dir / "f", dir / "link");
  EXPECT_EQ(read_regular_file(dir / "link", 100).value(), "abcdef");

  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
  // here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  for (const fs::path& p : {dir / "fifo", dir / "folder", fs::path("/dev/zero"), fs::path("/dev/null")})
    EXPECT_EQ(read_regular_file(p, 4).error(), "not a regular file") << p;
  // As a C string this path would end at the NUL and name the existing file "f", so it must be
  // refused, not shortened.
  EXPECT_EQ(read_regular_file(fs::path((dir / "f").string() + "\0x"s), 4).error(), "path contains a NUL byte");
  EXPECT_FALSE(read_regular_file(dir / "missing", 4).has_value());
}

TEST(WriteFileReplacing, ReplacesWholeOrLeavesTheOldFile) {
  TempDir dir;
  ASSERT_TRUE(write_file_replacing(dir / "out.json", "first"));
  ASSERT_TRUE(write_file_replacing(dir / "out.json", "second"));
  EXPECT_EQ(read_file(dir / "out.json"), "second");
  // The exact listing also shows that no temporary file is left behind.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.json"});

  // A target that cannot be replaced: the folder stays, no temporary file stays.
  fs::create_directory(dir / "taken");
  // Content makes the folder impossible to replace with a file, and its survival shows that the
  // failed call removed nothing.
  write_file(dir / "taken" / "inside", "x");
  EXPECT_FALSE(write_file_replacing(dir / "taken", "bytes"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out.json", "taken"}));
  EXPECT_EQ(read_file(dir / "taken" / "inside"), "x");
  EXPECT_FALSE(write_file_replacing(dir / "missing" / "out.json", "bytes"));
}

// A file is synced as a file and a folder as a folder; anything else is the
// system's refusal.
TEST(SyncFileAndDir, SyncWhatTheyNameAndReportTheRest) {
  TempDir dir;
  write_file(dir / "f", "x");
  EXPECT_TRUE(sync_file(dir / "f"));
  EXPECT_TRUE(sync_dir(dir.path()));
  EXPECT_TRUE(sync_dir(fs::path()));  // the current folder
  EXPECT_EQ(sync_dir(dir / "f").error(), "Not a directory");
  EXPECT_EQ(sync_file(dir / "missing").error(), "No such file or directory");
  EXPECT_EQ(sync_dir(dir / "missing").error(), "No such file or directory");
}

}  // namespace
}  // namespace mirelo::test
