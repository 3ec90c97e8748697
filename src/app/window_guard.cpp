#include "app/window_guard.h"

#include <fmt/core.h>

namespace mirelo {

std::expected<void, std::string> require_main_window(std::string_view window_label) {
  if (window_label == kMainWindowLabel) return {};
  return std::unexpected(fmt::format("该操作仅限主窗口发起（来源窗口: {}）", window_label));
}

}  // namespace mirelo
