// The application-data folder as the backup commands receive it: the shell's
// answer, folder or error text, so each command can word the failure itself.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace mirelo {

using AppDataDir = std::expected<std::filesystem::path, std::string>;

// The database file inside the application-data folder.
inline constexpr const char* kDbFileName = "mirelo.db";

}  // namespace mirelo
