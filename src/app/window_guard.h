// Commands that change the account, the access mode, secret settings or developer
// mode are obeyed only when the main window sent them.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace mirelo {

inline constexpr std::string_view kMainWindowLabel = "main";

// Success for the label "main" (byte for byte); otherwise the refusal text naming
// the calling window.
std::expected<void, std::string> require_main_window(std::string_view window_label);

}  // namespace mirelo
