// Where the application keeps its data and its per-user configuration.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirelo {

// The application's identifier; it also names the data folder.
inline constexpr std::string_view kAppIdentifier = "com.mirelo.desktop";

// The application-data folder, $XDG_DATA_HOME/<identifier> (by default
// $HOME/.local/share/<identifier>), created with its missing parents, each new folder
// with mode 0700 (the database and keys inside are private).  A relative or empty
// XDG_DATA_HOME is ignored, as the XDG base-directory rules ask; without a usable
// HOME the home folder comes from the user database.  The error text says what
// failed; callers put their own message in front of it.  Existing folders are
// used as they are.
std::expected<std::filesystem::path, std::string> app_data_dir();

// The application's configuration folder, $XDG_CONFIG_HOME/<identifier> (by
// default $HOME/.config/<identifier>), found by the same rules as the data folder.
// Only looked up, never created: callers that write there make it themselves.
std::expected<std::filesystem::path, std::string> config_dir();

}  // namespace mirelo
