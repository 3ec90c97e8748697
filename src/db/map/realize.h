// The realize backup: one saved copy of all chunks of a map (map_chunks_backup),
// taken before a change of the whole terrain so that it can be undone.  Rows are
// copied inside the database as they are; palette, pins and scales are not part
// of it.  A backup of a map without chunks is no backup.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirelo {

// Replaces the map's backup by a copy of its chunks; answers the rows copied.
std::expected<uint64_t, std::string> create_realize_backup(const std::filesystem::path& db,
                                                           std::string_view map_id);

// Replaces the map's chunks by its backup, which stays; answers the rows written
// back, 0 (and nothing changed) when the map has no backup.
std::expected<uint64_t, std::string> restore_realize_backup(const std::filesystem::path& db,
                                                            std::string_view map_id);

// Deletes the map's backup; no backup is no error.
std::expected<void, std::string> discard_realize_backup(const std::filesystem::path& db, std::string_view map_id);

}  // namespace mirelo
