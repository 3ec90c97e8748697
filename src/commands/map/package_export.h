// The export of a world's map as a package (package.h), named by
// map_cmd_text::kPackageFileName from the world's name and the local time.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "backup/app_data.h"
#include "base/json_value.h"

namespace mirelo {

// Writes the package of the world (`world_id`, else the active OC's world) into
// `target_dir` when it is not blank (checked by validate_export_dir), else into
// "exports" under the application-data folder, and answers its path.  The file
// appears by one rename when complete: a failure leaves no file, and an earlier
// package of the same name stays intact.  The only database change is the map
// row load_map_full makes for a world without one.
std::expected<std::string, std::string> write_map_package(const std::filesystem::path& db,
                                                          const std::optional<std::string>& world_id,
                                                          const std::optional<std::string>& target_dir,
                                                          const std::filesystem::path& app_data);

// The `export_dorarudar` command: write_map_package once the data folder is known.
std::expected<Json, std::string> export_dorarudar(const AppDataDir& app_data, const std::filesystem::path& db,
                                                  const std::optional<std::string>& world_id,
                                                  const std::optional<std::string>& target_dir);

}  // namespace mirelo
