// Bodies of the map editor's commands.  Each turns its arguments into one or a
// few calls of the map store and shapes the JSON the front-end receives; the
// commands that only pass their arguments to the store are wired to the store
// functions directly in the command table.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.h"
#include "db/map/map.h"

namespace mirelo {

// The given world id exactly as sent (an empty text too), else the active OC's
// world; an OC without a world or without a registry row fails with
// map_cmd_text::kNoWorldForOc.
std::expected<std::string, std::string> resolve_map_world_id(const std::filesystem::path& db,
                                                             const std::optional<std::string>& world_id);

// MapView: the world's whole map (created on first access), every chunk with its
// heights and overlay values.  An unknown world: map_cmd_text::kWorldNotFoundId,
// and no map row is made.
std::expected<Json, std::string> get_map(const std::filesystem::path& db, const std::optional<std::string>& world_id);

// MapMetaView: as get_map with the chunk coordinates in place of the chunks.
std::expected<Json, std::string> get_map_meta(const std::filesystem::path& db,
                                              const std::optional<std::string>& world_id);

// ChunkBatch: `present` (1 or 0 per coordinate, in order) and `data_b64`, the
// heights and overlay BLOBs of the present chunks back to back, in Base64.
std::expected<Json, std::string> get_map_chunk_batch(const std::filesystem::path& db, std::string_view map_id,
                                                     const std::vector<ChunkCoord>& coords);

// MapOverview: the level asked for, the raster's origin and size, its pixels in
// Base64.
std::expected<Json, std::string> get_map_overview(const std::filesystem::path& db, std::string_view map_id,
                                                  int32_t level);

}  // namespace mirelo
