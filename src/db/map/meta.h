// A world's map row (maps), its scales and custom palette, the whole-map reads
// and the removal of a world's map.  Every world has at most one map, created on
// first access with a cell size of 0.1 km.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"
#include "db/connection.h"
#include "db/map/map.h"
#include "db/map/pins.h"

namespace mirelo {

struct WorldMap {
  std::string map_id;
  std::string world_id;  // always the world id the caller asked for
  double cell_km = 0.1;
  double hypso_scale = 1.0;
  double height_scale_3d = 0.35;
};

// A custom brush: overlay value `slot` (9 and up) paints with it.  Also the
// editor's input record "PaletteBrushWire", whose values the store checks.
struct PaletteBrush {
  int32_t slot = 0;
  std::string color;  // "#rrggbb", either case, as received
  std::string label;

  bool operator==(const PaletteBrush&) const = default;

  static constexpr auto json =
      json_record("PaletteBrushWire", json_field("slot", &PaletteBrush::slot),
                  json_field("color", &PaletteBrush::color), json_field("label", &PaletteBrush::label));
};
using PaletteBrushWire = PaletteBrush;

struct MapScales {
  double cell_km = 0;
  double hypso_scale = 0;
  std::vector<PaletteBrush> palette;  // ascending slot
};

struct MapMeta {
  WorldMap world_map;
  std::vector<PaletteBrush> palette;     // ascending slot
  std::vector<MapPin> pins;              // oldest first
  std::vector<ChunkCoord> chunk_coords;  // ascending cy, then cx
};

struct MapFull {
  WorldMap world_map;
  std::vector<MapChunk> chunks;  // ascending cy, then cx
  std::vector<PaletteBrush> palette;
  std::vector<MapPin> pins;
};

// The world's map, inserted first ("INSERT OR IGNORE", a new v4 id, cell_km 0.1)
// when the world has none; the world id is not looked up.  Concurrent first
// calls agree on one map through the unique world_id.
std::expected<WorldMap, std::string> get_or_create_map(const std::filesystem::path& db, std::string_view world_id);

// None when no map has that id.
std::expected<std::optional<MapScales>, std::string> get_map_scales(const std::filesystem::path& db,
                                                                    std::string_view map_id);

// Checks the range (map_text::kCellKmOutOfRange) before opening the database; an
// unknown map fails with "Query returned no rows".
std::expected<void, std::string> update_map_cell_km(const std::filesystem::path& db, std::string_view map_id,
                                                    double cell_km);

std::expected<int64_t, std::string> count_map_chunks(const std::filesystem::path& db, std::string_view map_id);

// The number of the map's chunks, failing as load_map_full would on the first
// chunk (by cy, then cx) whose heights BLOB is not 2048 bytes; no BLOB is read.
std::expected<int64_t, std::string> count_readable_map_chunks(const std::filesystem::path& db,
                                                              std::string_view map_id);

// get_or_create_map, then on a second connection the palette, the pins and the
// chunk coordinates.
std::expected<MapMeta, std::string> load_map_meta(const std::filesystem::path& db, std::string_view world_id);

// get_or_create_map, then on a second connection every chunk (the first with a
// heights BLOB of the wrong length fails the load), the palette and the pins.
std::expected<MapFull, std::string> load_map_full(const std::filesystem::path& db, std::string_view world_id);

// Ascending slot; a slot outside the 32-bit range fails the whole list.
std::expected<std::vector<PaletteBrush>, std::string> list_map_palette(Connection& conn, std::string_view map_id);

// Checks every brush first (slot, colour, label: map_text::kBrushSlotTooLow,
// kBadBrushColor, kBlankBrushLabel), then replaces the map's custom palette in
// one transaction, labels trimmed and cut to 20 characters.  An unknown map
// fails with "Query returned no rows"; a slot given twice fails on the primary
// key and keeps the old palette.
std::expected<void, std::string> replace_map_palette(const std::filesystem::path& db, std::string_view map_id,
                                                     const std::vector<PaletteBrush>& brushes);

// Deletes the world's map with its pins, palette, chunks and chunk backup in one
// transaction; a world without a map is no error.
std::expected<void, std::string> delete_world_map(const std::filesystem::path& db, std::string_view world_id);

// The same deletion on a connection inside the caller's transaction.
std::expected<void, std::string> delete_world_map_on(Connection& conn, std::string_view world_id);

}  // namespace mirelo
