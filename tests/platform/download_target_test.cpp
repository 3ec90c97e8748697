/*
 * Checks how a suggested name becomes a path inside the download folder. Names that could lead
 * elsewhere are refused, a free name is kept as it is, and a taken one gets the first free number.
 */
#include "platform/download_target.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

TEST(DownloadTarget, RefusesNamesThatLeaveTheFolder) {
  test::TempDir dir;
  // The last name is given its length, 7, so that the NUL and the text after it are part of the
  // view.
  for (std::string_view name : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                std::string_view("../up.png"), std::string_view("/etc/passwd"),
                                std::string_view("a/b.png"), std::string_view("..\\up.png"),
                                std::string_view("a\0b.png", 7)}) {
    auto target = download_target(dir.path(), name);
    EXPECT_FALSE(target) << name << " → " << (target ? target->string() : "");
  }
}

TEST(DownloadTarget, NumbersANameThatIsTaken) {
  test::TempDir dir;
  const fs::path folder = dir.path();
  struct Case {
    std::string suggested;
    std::string expected;
  };
  test::write_file(folder / "map.png", "x");
  test::write_file(folder / "map (1).png", "x");
  fs::create_directory(folder / "notes");
  fs::create_symlink(folder / "nowhere", folder / ".hidden");  // dangling: still taken
  test::write_file(folder / "a.tar.gz", "x");
  // The number goes before the last extension, so "a.tar.gz" becomes "a.tar (1).gz", and a leading
  // dot does not start an extension. "map (1).png" exists as well, so "map.png" moves on to 2.
  for (const Case& c : {Case{"fresh.png", "fresh.png"}, Case{"map.png", "map (2).png"}, Case{"notes", "notes (1)"},
                        Case{".hidden", ".hidden (1)"}, Case{"a.tar.gz", "a.tar (1).gz"}, Case{"...", "..."}}) {
    auto target = download_target(folder, c.suggested);
    ASSERT_TRUE(target) << c.suggested << ": " << target.error();
    EXPECT_EQ(*target, folder / c.expected) << c.suggested;
  }
  // A name handed to a download still running counts as taken.
  auto target = download_target(folder, "fresh.png", {folder / "fresh.png", folder / "fresh (1).png"});
  // Both listed names are skipped just like names on disk, which makes 2 the next number.
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, folder / "fresh (2).png");
}

}  // namespace
}  // namespace mirelo
