// The update commands: whether a newer version is offered, and downloading and
// checking it with progress events to every window.  Both use the settings in
// the application context.
#pragma once

#include <expected>
#include <string>

#include "app/context.h"
#include "base/json_value.h"

namespace mirelo {

// {"version", "body"} of a newer offer, or null.
std::expected<Json, std::string> check_for_update(AppContext& ctx);

// Emits `update-download-progress` {"phase", "downloaded", "total"}: one
// "downloading" per piece with that piece's length, then one "installing".
// Null when nothing newer is offered; otherwise the step that stopped it.
std::expected<Json, std::string> install_update(AppContext& ctx);

}  // namespace mirelo
