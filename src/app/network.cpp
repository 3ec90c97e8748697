#include "app/network.h"

namespace mirelo {

std::atomic<bool> network_enabled{false};

const char* const kSafeModeText = "发布卫生校验未完成，当前处于安全模式，网络功能已停用";

std::expected<void, std::string> safe_mode_error() {
  if (network_enabled.load(std::memory_order_relaxed)) return {};
  return std::unexpected(std::string(kSafeModeText));
}

}  // namespace mirelo
