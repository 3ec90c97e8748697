// What the front-end learns about the process: its version and whether the
// network is open (the start-up's migrations passed) or the safe mode holds.
#pragma once

#include <optional>
#include <string>

#include "base/json_record.h"

namespace mirelo {

struct AppStatus {
  std::string version;
  bool ready = true;
  bool release_ready = false;
  std::optional<std::string> release_error;

  static constexpr auto json = json_record(
      "AppStatus", json_field("version", &AppStatus::version), json_field("ready", &AppStatus::ready),
      json_field("release_ready", &AppStatus::release_ready),
      json_field("release_error", &AppStatus::release_error));
};

// Reads the network flag at the call; never fails.
AppStatus get_app_state();

}  // namespace mirelo
