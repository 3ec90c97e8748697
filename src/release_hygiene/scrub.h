// Prepares a database copy for a backup archive: release hygiene first, then the
// credentials, account identity and private endpoints are deleted with secure
// deletion on and the file is rebuilt, so their old content is overwritten.
// Only ever applied to a private copy, never to the live database.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace mirelo {

std::expected<void, std::string> scrub_snapshot_secrets(const std::filesystem::path& path);

}  // namespace mirelo
