/*
 * Runs parse_semver over accepted and rejected spellings, then compare_semver over a chain of
 * ascending versions. The chain dereferences parse results unchecked, so its strings must be ones
 * the parser accepts.
 */
#include <gtest/gtest.h>

#include "platform/updater/semver.h"

namespace mirelo {
namespace {

TEST(SemVer, OnlyTheStrictFormParses) {
  for (const char* good : {"0.2.2", "1.0.0-alpha.1", "1.0.0-x-y.7", "1.0.0+build.5", "1.0.0-rc.1+sha.abc",
                           "18446744073709551615.0.0"})
    EXPECT_TRUE(parse_semver(good)) << good;
  // 18446744073709551615 is the largest 64-bit value and parses; one more must be refused, not
  // wrapped to zero.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "v1.0.0", "1.0.0-", "1.0.0-01",
                          "1.0.0-a..b", "1.0.0+", "1.0.0 ", " 1.0.0", "1.0.0-é", "18446744073709551616.0.0", "1..0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(SemVer, PrecedenceFollowsTheRules) {
  // Each one precedes the next.
  const char* ordered[] = {"0.2.2",           "0.2.10",          "0.10.0",         "1.0.0-alpha",
                           "1.0.0-alpha.1",   "1.0.0-alpha.beta", "1.0.0-beta",     "1.0.0-beta.2",
                           "1.0.0-beta.11",   "1.0.0-rc.1",      "1.0.0",          "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = *parse_semver(ordered[i]);
    auto b = *parse_semver(ordered[i + 1]);
    // Both directions are checked, since a broken comparison could still order one of them
    // correctly.
    EXPECT_LT(compare_semver(a, b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_semver(b, a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata takes no part in precedence.
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")), 0);
}

}  // namespace
}  // namespace mirelo
