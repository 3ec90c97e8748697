/*
 * Checks that a log line is the tag in brackets, a space and the formatted message, and that
 * is_error tells log_error lines from log_info lines.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace mirelo {
namespace {

TEST(Log, LinesCarryTheirTagAndStream) {
  test::LogCapture capture;
  log_info("migrate", "v{}: {} ✓", 2, "添加列");
  log_error("backup", "迁移前快照失败: {}", "disk full");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "[migrate] v2: 添加列 ✓");
  EXPECT_FALSE(lines[0].is_error);
  EXPECT_EQ(lines[1].text, "[backup] 迁移前快照失败: disk full");
  EXPECT_TRUE(lines[1].is_error);
}

}  // namespace
}  // namespace mirelo
