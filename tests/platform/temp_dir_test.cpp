/*
 * Checks two scope guards: a temporary folder that is new for each object and goes away with its
 * contents, and an environment variable override that puts the earlier state back when its scope
 * ends.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace mirelo::test {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, IsFreshAndRemovedWithItsContents) {
  fs::path kept;
  {
    TempDir a, b;
    kept = a.path();
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(fs::is_directory(a.path()));
    EXPECT_TRUE(fs::is_empty(a.path()));
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so the parent is then expected to be /tmp.
    EXPECT_EQ(a.path().parent_path(), base != nullptr && *base != '\0' ? base : "/tmp");
    fs::create_directories(a / "x" / "y");
    std::ofstream(a / "x" / "y" / "f") << "data";
    // A folder without permissions must not survive the clean-up.
    fs::create_directories(a / "locked" / "inner");
    fs::permissions(a / "locked", fs::perms::none);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(EnvOverride, SetsAndRestores) {
  const char* name = "MIRELO_ENV_OVERRIDE_TEST";
  ::unsetenv(name);
  {
    EnvOverride o(name, "one");
    EXPECT_STREQ(std::getenv(name), "one");
    {
      EnvOverride inner(name, std::nullopt);
      EXPECT_EQ(std::getenv(name), nullptr);
    }
    EXPECT_STREQ(std::getenv(name), "one");
    {
      // An empty value is still a set variable: getenv gives "" here, not the null pointer that
      // nullopt produced above.
      EnvOverride inner(name, "");
      EXPECT_STREQ(std::getenv(name), "");
    }
    EXPECT_STREQ(std::getenv(name), "one");
  }
  EXPECT_EQ(std::getenv(name), nullptr);  // unset before, unset after
}

}  // namespace
}  // namespace mirelo::test
