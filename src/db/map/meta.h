// A world's map row (maps), its scales and its custom palette.  Every world has at
// most one map, created on first access with a cell size of 0.1 km.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace mirelo {

struct WorldMap {
  std::string map_id;
  std::string world_id;  // always the world id the caller asked for
  double cell_km = 0.1;
  double hypso_scale = 1.0;
  double height_scale_3d = 0.35;
};

// A custom brush: overlay value `slot` (9 and up) paints with it.
struct PaletteBrush {
  int32_t slot = 0;
  std::string color;  // "#rrggbb"
  std::string label;

  bool operator==(const PaletteBrush&) const = default;
};

struct MapScales {
  double cell_km = 0;
  double hypso_scale = 0;
  std::vector<PaletteBrush> palette;  // ascending slot
};

// The world's map, inserted first ("INSERT OR IGNORE", a new v4 id, cell_km 0.1)
// when the world has none; the world id is not looked up.  Concurrent first
// calls agree on one map through the unique world_id.
std::expected<WorldMap, std::string> get_or_create_map(const std::filesystem::path& db, std::string_view world_id);

// None when no map has that id.
std::expected<std::optional<MapScales>, std::string> get_map_scales(const std::filesystem::path& db,
                                                                    std::string_view map_id);

std::expected<std::vector<PaletteBrush>, std::string> list_map_palette(Connection& conn, std::string_view map_id);

std::expected<int64_t, std::string> count_map_chunks(const std::filesystem::path& db, std::string_view map_id);

}  // namespace mirelo
