// Removal of a world's map when the world goes away.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace mirelo {

// Deletes the world's map with its pins, palette, chunks and chunk backup in one
// transaction; a world without a map is no error.
std::expected<void, std::string> delete_world_map(const std::filesystem::path& db, std::string_view world_id);

// The same deletion on a connection inside the caller's transaction.
std::expected<void, std::string> delete_world_map_on(Connection& conn, std::string_view world_id);

}  // namespace mirelo
