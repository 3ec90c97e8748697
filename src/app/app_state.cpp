#include "app/app_state.h"

#include "app/network.h"
#include "deploy_values.h"

namespace mirelo {

AppStatus get_app_state() {
  AppStatus status;
  status.version = deploy::kAppVersion;
  status.ready = true;
  status.release_ready = network_enabled.load(std::memory_order_relaxed);
  // Read again, as the flag may have opened in between; it never closes.
  if (!network_enabled.load(std::memory_order_relaxed)) status.release_error = kSafeModeText;
  return status;
}

}  // namespace mirelo
