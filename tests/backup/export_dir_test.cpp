/*
 * Checks which folders are accepted as export targets and how paths become text. The tests build
 * real folders and links below a temporary folder, set USERPROFILE and HOME, and pass
 * validate_export_dir the folder's text and a default folder. An accepted folder comes back in
 * canonical form; a refused one gives either the error for a missing folder or the one for a
 * folder outside the roots. The environment has to be set before the call, as it determines the
 * roots.
 */
#include "backup/export_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using test::EnvOverride;
using test::TempDir;

constexpr const char* kOutside = "目标目录不在允许的用户目录范围内";

// A layout with a default folder, a home, a profile with two of its three
// sub-folders, and a folder that belongs to none of them.
struct Layout {
  // Must stay the first member: the paths below are initialised from it, in order of declaration.
  TempDir tmp;
  fs::path def = tmp / "appdata";
  fs::path home = tmp / "home";
  fs::path profile = tmp / "profile";
  fs::path outside = tmp / "elsewhere";
  Layout() {
    // "Desktop" is left out on purpose, and "home2" is there because its name begins with "home".
    for (const fs::path& p : {def / "sub", home / "docs", profile / "Downloads", profile / "Documents", outside,
                              tmp / "home2"})
      fs::create_directories(p);
  }
};

struct RootCase {
  const char* what;
  std::optional<std::string> userprofile;  // relative to the layout; nullopt: unset
  std::optional<std::string> home;
  std::string folder;  // relative to the layout
  bool allowed;
  friend void PrintTo(const RootCase& c, std::ostream* os) { *os << c.what; }
};

class ExportRoots : public ::testing::TestWithParam<RootCase> {};

TEST_P(ExportRoots, AllowsOnlyFoldersInsideARoot) {
  const RootCase& c = GetParam();
  Layout l;
  // Turns a table value into a variable's value: "/home" becomes the layout's home folder, while
  // "" and "home" are passed on unchanged to test an empty and a relative setting.
  auto env_value = [&](const std::optional<std::string>& v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    if (v->empty() || v->front() != '/') return *v;  // used as given
    return (l.tmp.path() / v->substr(1)).string();
  };
  EnvOverride profile("USERPROFILE", env_value(c.userprofile));
  EnvOverride home("HOME", env_value(c.home));

  const fs::path folder = l.tmp / c.folder;
  auto r = validate_export_dir(folder.string(), l.def);
  if (c.allowed) {
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
    // Compared in canonical form, since the temporary folder may itself be reached through a link.
    EXPECT_EQ(*r, fs::canonical(folder)) << c.what;
  } else {
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), kOutside) << c.what;
  }
}

// Roots are compared by whole path components, so "home2" is not inside "home", and after ".." is
// resolved. A non-empty USERPROFILE takes the place of HOME, which is then no root; an empty one
// leaves HOME in force. A relative HOME is not used at all.
INSTANTIATE_TEST_SUITE_P(
    Table, ExportRoots,
    ::testing::Values(
        RootCase{"the default folder itself", std::nullopt, std::nullopt, "appdata", true},
        RootCase{"below the default folder", std::nullopt, std::nullopt, "appdata/sub", true},
        RootCase{"home when no profile is set", std::nullopt, "/home", "home/docs", true},
        RootCase{"the home root itself", std::nullopt, "/home", "home", true},
        RootCase{"a sibling whose name starts like home", std::nullopt, "/home", "home2", false},
        RootCase{"outside every root", std::nullopt, "/home", "elsewhere", false},
        RootCase{"dot-dot leading out of home", std::nullopt, "/home", "home/../elsewhere", false},
        RootCase{"the profile replaces home", "/profile", "/home", "home/docs", false},
        RootCase{"the profile itself", "/profile", "/home", "profile", true},
        RootCase{"the profile's Downloads", "/profile", std::nullopt, "profile/Downloads", true},
        RootCase{"no home at all", std::nullopt, std::nullopt, "home/docs", false},
        RootCase{"an empty profile counts as unset", "", "/home", "home/docs", true},
        RootCase{"a relative home is no root", std::nullopt, "home", "home/docs", false}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(ExportDir, ProfileSubfoldersAreRootsEvenOutsideTheProfileItself) {
  // A "Desktop" that is a link elsewhere makes that place a root; a missing
  // "Desktop" root is skipped without failing the others.
  Layout l;
  fs::create_directory_symlink(l.outside, l.profile / "Desktop");
  EnvOverride profile("USERPROFILE", l.profile.string());
  EnvOverride home("HOME", std::nullopt);
  auto r = validate_export_dir(l.outside.string(), l.def);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, fs::canonical(l.outside));

  // Removes only the link, not the folder it leads to.
  fs::remove(l.profile / "Desktop");
  r = validate_export_dir((l.profile / "Documents").string(), l.def);
  ASSERT_TRUE(r.has_value()) << r.error();
}

// By its text the path lies inside home; only the resolved target shows that it leads out. The
// default folder does not contain it either.
TEST(ExportDir, LinkInsideHomeLeadingOutsideIsRefused) {
  Layout l;
  EnvOverride profile("USERPROFILE", std::nullopt);
  EnvOverride home("HOME", l.home.string());
  fs::create_directory_symlink(l.outside, l.home / "out");
  auto r = validate_export_dir((l.home / "out").string(), l.def);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kOutside);
}

TEST(ExportDir, MissingFolderOrFileIsRefusedWithTheTextAsGiven) {
  Layout l;
  EnvOverride home("HOME", l.home.string());
  std::ofstream(l.home / "file.txt") << "x";
  // Blank text is refused here, not replaced by the default folder. The last value holds a NUL,
  // kept by the explicit length of 11; cut at the NUL it would read as the home folder, which is
  // allowed.
  for (const std::string& given : {(l.home / "missing").string(), (l.home / "file.txt").string(), std::string(""),
                                   std::string("  "), l.home.string() + std::string("\0/elsewhere", 11)}) {
    auto r = validate_export_dir(given, l.def);
    ASSERT_FALSE(r.has_value()) << given;
    EXPECT_EQ(r.error(), "目标目录不存在或不是目录: " + given);
  }
}

// Here the root itself is a link, so the root has to be resolved as well as the folder. The final
// "." must also vanish from the result.
TEST(ExportDir, ReturnsTheCanonicalFormOfALinkedRoot) {
  Layout l;
  fs::create_directory_symlink(l.home, l.tmp / "home-link");
  EnvOverride profile("USERPROFILE", std::nullopt);
  EnvOverride home("HOME", (l.tmp / "home-link").string());
  auto r = validate_export_dir((l.tmp / "home-link" / "docs" / ".").string(), l.def);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, fs::canonical(l.home / "docs"));
}

TEST(PathTextLossy, ReplacesEachIllFormedRunWithOneReplacementCharacter) {
  EXPECT_EQ(path_text_lossy("/tmp/备份/a.zip"), "/tmp/备份/a.zip");
  // EF BF BD is U+FFFD in UTF-8. The literals are split because "b" is a hex digit and would be
  // taken into the escape before it.
  EXPECT_EQ(path_text_lossy(fs::path(std::string("/tmp/a\xff" "b"))), "/tmp/a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one run.
  EXPECT_EQ(path_text_lossy(fs::path(std::string("x\xE5\xA4y"))), "x\xEF\xBF\xBDy");
}

}  // namespace
}  // namespace mirelo
