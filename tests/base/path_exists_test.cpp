/*
 * Builds a few files, folders and links in a temporary folder and checks what path_exists answers
 * for each path. The answer is a plain bool, so a caller cannot tell a missing path from one that
 * could not be looked up.
 */
#include "base/path_exists.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

TEST(PathExists, FollowsLinksAndCountsEveryErrorAsAbsent) {
  test::TempDir tmp;
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // links are made.
  std::ofstream(tmp / "file") << "x";
  fs::create_directory(tmp / "folder");
  fs::create_symlink(tmp / "file", tmp / "link_to_file");
  // Creating a link does not need its target to exist; nothing here creates gone.
  fs::create_symlink(tmp / "gone", tmp / "dangling");
  fs::create_symlink(tmp / "folder", tmp / "link_to_folder");

  struct Case {
    fs::path path;
    bool exists;
  };
  const Case cases[] = {
      {tmp / "file", true},
      {tmp / "folder", true},
      {tmp / "link_to_file", true},
      {tmp / "link_to_folder", true},
      {tmp / "missing", false},
      {tmp / "dangling", false},            // the link itself is there, its target is not
      {tmp / "file" / "inside", false},     // a file is not a folder
      {tmp / "missing" / "inside", false},
      {fs::path(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_exists(c.path), c.exists) << c.path;
}

}  // namespace
}  // namespace mirelo
