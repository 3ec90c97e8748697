/*
 * Checks two gates: the process-wide network flag and the window label check, which takes one
 * exact label.
 */
#include "app/network.h"

#include <gtest/gtest.h>

#include "app/window_guard.h"

namespace mirelo {
namespace {

TEST(Network, SafeModeTextWhileTheFlagIsOff) {
  ASSERT_FALSE(network_enabled.load());  // off when the process starts
  auto off = safe_mode_error();
  ASSERT_FALSE(off.has_value());
  EXPECT_EQ(off.error(), "发布卫生校验未完成，当前处于安全模式，网络功能已停用");
  // 26 characters at three UTF-8 bytes each make 78.
  EXPECT_EQ(off.error().size(), 78u);
  network_enabled.store(true);
  EXPECT_TRUE(safe_mode_error().has_value());
  // The flag outlives this test, so it goes back to off for the tests that follow.
  network_enabled.store(false);
}

TEST(WindowGuard, OnlyTheMainLabelPasses) {
  EXPECT_TRUE(require_main_window("main").has_value());
  for (const char* label : {"pet", "toast", "Main", "main ", "", "main\n"}) {
    auto r = require_main_window(label);
    ASSERT_FALSE(r.has_value()) << label;
    EXPECT_EQ(r.error(), "该操作仅限主窗口发起（来源窗口: " + std::string(label) + "）");
  }
}

}  // namespace
}  // namespace mirelo
