// The connection that maintenance code (migration runner, snapshots) opens on the
// whole database file: the same open flags and busy time-out as open_db, but no
// journal-mode statement and no SQL function, so it never changes the file's
// settings on its own.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "db/connection.h"

namespace mirelo {

std::expected<Connection, std::string> open_db_file(const std::filesystem::path& path);

}  // namespace mirelo
