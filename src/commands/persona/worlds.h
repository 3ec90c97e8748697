// The world commands: list, rename, move an OC to another world, and the world
// of the active OC.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json_value.h"

namespace mirelo {

std::expected<Json, std::string> list_worlds(const std::filesystem::path& db);

std::expected<Json, std::string> rename_world(const std::filesystem::path& db, std::string_view world_id,
                                              std::string_view name);

// Moves the OC; when that left its old world without OCs, the old world goes
// with its relationship graph, graph images and map.  Once the move succeeded
// the command succeeds: clean-up failures are logged or dropped.
std::expected<Json, std::string> set_oc_world(const std::filesystem::path& db, std::string_view oc_id,
                                              std::string_view world_id);

// The active OC's world, or null.
std::expected<Json, std::string> get_world_of_active_oc(const std::filesystem::path& db);

}  // namespace mirelo
