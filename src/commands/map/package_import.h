// The import of a map package (package.h): the whole package is read and
// checked before the database is touched; then the target map's chunks are
// saved as its realize backup (when it has any) and its content is replaced.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.h"
#include "commands/map/package.h"

namespace mirelo {

struct MapPackage {
  MapManifest manifest;
  std::vector<MapChunk> chunks;  // in file order
};

// Reads and checks the package at `path` (trimmed).  Outside input: only a
// regular file is read, within the caps of package.h, and nothing is written.
// The failures are the package messages of map_cmd_text, the store's
// kChunkCoordOutOfRange and kBadScales, and map_asset_io_error of the reader's
// text.
std::expected<MapPackage, std::string> read_map_package(std::string_view path);

// The `import_dorarudar` command: MapImportSummary {chunk_count, pin_count,
// palette_count, backed_up}.
std::expected<Json, std::string> import_dorarudar(const std::filesystem::path& db, std::string_view path,
                                                  const std::optional<std::string>& world_id);

}  // namespace mirelo
