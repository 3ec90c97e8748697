/*
 * Checks how app_data_dir and config_dir turn environment variables into the application's own
 * folder. The tests lay out paths under a temporary folder, point the variables there with
 * EnvOverride, then call the function and compare the returned path with what is on disk.
 * Overrides come before the call they are meant to affect. The two functions differ in one way
 * that matters here: app_data_dir makes missing folders, while config_dir only works out a path.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/files.h"
#include "support/temp_dir.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using test::mode_of;

// umask(0) for the test: folders must be 0700 because we ask for it, not because
// of the caller's umask.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(0); }
  // The umask belongs to the whole process, so a mask left at 0 would leak into later tests.
  void TearDown() override { ::umask(old_umask_); }

  test::TempDir tmp_;
  // Filled by SetUp: umask() sets the new mask and returns the previous one.
  mode_t old_umask_ = 0;
};

// Neither level exists beforehand, so the call has to create both "xdg" and the folder inside it,
// and both must come out as 0700.
TEST_F(PathsTest, UsesXdgDataHomeAndCreatesPrivateFolders) {
  test::EnvOverride xdg("XDG_DATA_HOME", (tmp_ / "xdg").string());
  auto dir = app_data_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, tmp_ / "xdg" / "com.mirelo.desktop");
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_EQ(mode_of(*dir), 0700u);
  EXPECT_EQ(mode_of(tmp_ / "xdg"), 0700u);

  // A second call finds the folder and gives the same path.
  auto again = app_data_dir();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *dir);
}

TEST_F(PathsTest, FallsBackToHomeWhenXdgDataHomeIsUnusable) {
  test::EnvOverride home("HOME", tmp_.path().string());
  const fs::path want = tmp_ / ".local" / "share" / "com.mirelo.desktop";
  // An unset variable, an empty one and two relative paths all count as unusable.
  const std::optional<std::string> unusable[] = {std::nullopt, "", "relative/data", "./data"};
  // Only the first round finds the folders missing. The later rounds reuse them and must still
  // give the same path.
  for (const auto& value : unusable) {
    test::EnvOverride xdg("XDG_DATA_HOME", value);
    auto dir = app_data_dir();
    ASSERT_TRUE(dir.has_value()) << dir.error();
    EXPECT_EQ(*dir, want) << value.value_or("(unset)");
  }
  EXPECT_EQ(mode_of(want), 0700u);
  EXPECT_EQ(mode_of(tmp_ / ".local"), 0700u);
  EXPECT_EQ(mode_of(tmp_ / ".local" / "share"), 0700u);
  // A relative value names nothing, so nothing was made relative to the working folder.
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(PathsTest, NormalisesTheBaseFolder) {
  // The test never creates "a", so "a/../b//" has to be reduced as text: "a/.." cancels out and
  // the trailing slashes go, leaving "b".
  test::EnvOverride xdg("XDG_DATA_HOME", (tmp_ / "a" / ".." / "b").string() + "//");
  auto dir = app_data_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, tmp_ / "b" / "com.mirelo.desktop");
}

TEST_F(PathsTest, LeavesAnExistingFolderAsItIs) {
  fs::create_directories(tmp_ / "xdg" / "com.mirelo.desktop");
  // 0750 differs from the 0700 used for new folders, so a mode reset on an existing folder would
  // show up below.
  fs::permissions(tmp_ / "xdg" / "com.mirelo.desktop", fs::perms(0750));
  std::ofstream(tmp_ / "xdg" / "com.mirelo.desktop" / "mirelo.db") << "data";
  test::EnvOverride xdg("XDG_DATA_HOME", (tmp_ / "xdg").string());
  auto dir = app_data_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(mode_of(*dir), 0750u);
  EXPECT_TRUE(fs::exists(*dir / "mirelo.db"));
}

TEST_F(PathsTest, FailsWhenAFileIsInTheWay) {
  // First case: the base folder itself is a file. The error has to name that path, so that a user
  // can find what is in the way.
  std::ofstream(tmp_ / "file") << "x";
  {
    test::EnvOverride xdg("XDG_DATA_HOME", (tmp_ / "file").string());
    auto dir = app_data_dir();
    ASSERT_FALSE(dir.has_value());
    EXPECT_NE(dir.error().find((tmp_ / "file").string()), std::string::npos) << dir.error();
    EXPECT_NE(dir.error().find("不是目录"), std::string::npos) << dir.error();
  }
  {
    // Second case: the base is a proper folder, but a file has taken the name of the last part.
    fs::create_directories(tmp_ / "xdg2");
    std::ofstream(tmp_ / "xdg2" / "com.mirelo.desktop") << "x";
    test::EnvOverride xdg("XDG_DATA_HOME", (tmp_ / "xdg2").string());
    auto dir = app_data_dir();
    ASSERT_FALSE(dir.has_value());
    EXPECT_NE(dir.error().find("com.mirelo.desktop"), std::string::npos) << dir.error();
  }
}

TEST_F(PathsTest, ConfigDirUsesXdgConfigHomeAndCreatesNothing) {
  test::EnvOverride xdg("XDG_CONFIG_HOME", (tmp_ / "a" / ".." / "cfg").string() + "//");
  auto dir = config_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, tmp_ / "cfg" / "com.mirelo.desktop");
  // Even the base folder stays missing, so the result is just a name and a caller cannot expect it
  // to exist.
  EXPECT_FALSE(fs::exists(tmp_ / "cfg"));
}

TEST_F(PathsTest, ConfigDirFallsBackToHomeWhenXdgConfigHomeIsUnusable) {
  test::EnvOverride home("HOME", tmp_.path().string());
  // The data folder's variable has no say over the configuration folder.
  test::EnvOverride data("XDG_DATA_HOME", (tmp_ / "data").string());
  const std::optional<std::string> unusable[] = {std::nullopt, "", "relative/cfg", "./cfg"};
  for (const auto& value : unusable) {
    test::EnvOverride xdg("XDG_CONFIG_HOME", value);
    auto dir = config_dir();
    ASSERT_TRUE(dir.has_value()) << dir.error();
    EXPECT_EQ(*dir, tmp_ / ".config" / "com.mirelo.desktop") << value.value_or("(unset)");
  }
  EXPECT_FALSE(fs::exists(tmp_ / ".config"));
}

TEST_F(PathsTest, WithoutUsableHomeTheUserDatabaseNamesTheHome) {
  // getpwuid returns a pointer to static storage that a later lookup may overwrite, so pw_dir is
  // copied into user_home before config_dir runs.
  passwd* pw = ::getpwuid(::getuid());
  if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/')
    GTEST_SKIP() << "the user database has no absolute home for this user";
  const fs::path user_home = pw->pw_dir;
  test::EnvOverride xdg("XDG_CONFIG_HOME", std::nullopt);
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative/home")}) {
    test::EnvOverride home("HOME", value);
    auto dir = config_dir();
    ASSERT_TRUE(dir.has_value()) << dir.error();
    // The expected path is normalised as well, because a home entry such as "/home/./u" would
    // otherwise differ from the result in spelling only.
    EXPECT_EQ(*dir, (user_home / ".config" / "com.mirelo.desktop").lexically_normal())
        << value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace mirelo
