// Protection of small secrets (API keys, login tokens) for the current user on
// this machine.  A random 32-byte key lives in a key file of the user's own
// configuration folder, deliberately outside the application-data folder so that
// a copy or backup of the data does not carry it.  The working key is derived
// from that file and the machine id, so a value protected here does not open for
// another user or on another machine.  Values are sealed with AES-256-GCM, which
// also detects any change to the stored bytes.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

// Seals `plain` into an opaque blob.  Creates the key file on first use.
std::expected<std::string, std::string> protect_secret(std::string_view plain);

// Opens a blob made by protect_secret.  Fails for a damaged blob, a blob made for
// another user or machine, and when the key file is missing or unsafe.
std::expected<std::string, std::string> unprotect_secret(std::string_view blob);

// $XDG_CONFIG_HOME/com.mirelo.desktop/secret.key, or ~/.config/... when the
// variable is unset, empty or not an absolute path.
std::expected<std::filesystem::path, std::string> secret_key_path();

// Tests point the machine-id lookup at their own files; nullopt restores
// /etc/machine-id, then /var/lib/dbus/machine-id.
void set_machine_id_files_for_test(std::optional<std::vector<std::filesystem::path>> files);

}  // namespace mirelo
