// The world map store.  A world has at most one map (meta.h): a set of chunks
// of 32 x 32 cells (chunks.h), a palette of custom brushes, named pins (pins.h)
// and one realize backup of its chunks (realize.h); overview.h draws it small.
// This file holds what every part shares: the chunk geometry and record, the
// heights codec, the one chunk row reader, the input rules that several writers
// apply, and the replacement of a whole map by an imported one.
//
// Every function returns its value or the database layer's error text.  A
// validation failure is an error of the same kind whose text is exactly its
// message (map_conversion_error), so it reaches the front-end unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_record.h"
#include "db/connection.h"

namespace mirelo {

// Chunk geometry: cell (x, y) of a chunk is element y * 32 + x of both BLOBs;
// global cell (X, Y) lies in chunk (X >> 5, Y >> 5).
inline constexpr int kChunkSide = 32;
inline constexpr size_t kChunkCells = 1024;
inline constexpr size_t kHeightsBlobBytes = 2048;  // 1024 signed 16-bit values, little-endian
inline constexpr size_t kOverlayBlobBytes = 1024;  // 0 none, 1..8 built-in brush, 9.. palette slot

// Chunk coordinates accepted from outside (the editor, packages): with them every
// cell has a 32-bit global cell coordinate, like the pins.
inline constexpr int32_t kMinChunkCoord = -67108864;
inline constexpr int32_t kMaxChunkCoord = 67108863;

// Stored lengths, in characters.
inline constexpr size_t kMaxBrushLabelChars = 20;
inline constexpr size_t kMaxPinNameChars = 30;
inline constexpr size_t kMaxPinNoteChars = 200;

// Custom brushes start at this slot; 1..8 are the built-in ones.
inline constexpr int32_t kFirstCustomSlot = 9;

// One chunk: as read from the store, as saved by the editor (the wire record
// "MapChunkWire", whose lengths the store checks), and as imported.
struct MapChunk {
  int32_t cx = 0;
  int32_t cy = 0;
  std::vector<int16_t> heights;  // 1024 when stored
  std::vector<uint8_t> overlay;  // as stored (1024 when written by this store)

  bool operator==(const MapChunk&) const = default;

  static constexpr auto json =
      json_record("MapChunkWire", json_field("cx", &MapChunk::cx), json_field("cy", &MapChunk::cy),
                  json_field("heights", &MapChunk::heights), json_field("overlay", &MapChunk::overlay));
};
using MapChunkWire = MapChunk;

// A chunk's column and row, [cx, cy] on the wire.
using ChunkCoord = std::pair<int32_t, int32_t>;

// Two bytes per value, low byte first (two's complement).
std::string heights_to_le_bytes(std::span<const int16_t> heights);
// Consecutive byte pairs, low byte first; an odd trailing byte is ignored.
std::vector<int16_t> heights_from_le_bytes(std::string_view bytes);

inline std::string_view as_bytes(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A validation failure of the store: its text is exactly the message.
inline std::unexpected<std::string> map_conversion_error(std::string message) {
  return std::unexpected(std::move(message));
}

// The chunk row reader for "cx, cy, heights, overlay": cx and cy as 32-bit
// integers, both columns as BLOBs; a heights BLOB of any length but 2048 fails
// with map_text::kBadHeightsBlob.  The overlay is kept as stored.
std::expected<MapChunk, std::string> read_chunk_row(const Statement& stmt);

// Fails with "Query returned no rows" unless a map has that id: the writers of a
// map's chunks, palette and pins call it inside their transaction, so no row is
// ever stored for a map that does not exist.
std::expected<void, std::string> require_map(Connection& conn, std::string_view map_id);

// Runs a prepared chunk write whose parameters are (map id, cx, cy, heights,
// overlay) for one chunk, the heights encoded with heights_to_le_bytes.
std::expected<void, std::string> run_chunk_write(Statement& stmt, std::string_view map_id, const MapChunk& chunk);

// "#" and six ASCII hex digits of either case, exactly 7 bytes.
bool is_hex_color(std::string_view color);

bool chunk_coord_in_range(int32_t cx, int32_t cy);

// 0.01 <= cell_km <= 1000 (NaN fails).
bool cell_km_in_range(double cell_km);

// The first rule a custom brush breaks, in the order the store checks them.
enum class BrushFault { none, slot, color, label };
BrushFault check_brush(int32_t slot, std::string_view color, std::string_view label);

// What the store writes: the label trimmed and cut to 20 characters, the pin
// name trimmed and cut to 30, the note untrimmed and cut to 200.
std::string stored_brush_label(std::string_view label);
std::string stored_pin_name(std::string_view name);
std::string stored_pin_note(std::string_view note);

// A brush and a pin of an imported map.
struct AssetBrush {
  int32_t slot = 0;
  std::string color;
  std::string label;

  static constexpr auto json =
      json_record("AssetBrush", json_field("slot", &AssetBrush::slot), json_field("color", &AssetBrush::color),
                  json_field("label", &AssetBrush::label));
};

struct AssetPin {
  int32_t cell_x = 0;
  int32_t cell_y = 0;
  std::string name;
  std::string note;

  static constexpr auto json =
      json_record("AssetPin", json_field("cell_x", &AssetPin::cell_x), json_field("cell_y", &AssetPin::cell_y),
                  json_field("name", &AssetPin::name), json_field("note", &AssetPin::note));
};

struct MapScaleValues {
  double cell_km = 0.1;
  double hypso_scale = 1.0;
  double height_scale_3d = 0.35;
};

// cell_km in range, the two other scales finite and above 0.
bool map_scales_valid(const MapScaleValues& scales);

// Replaces the map's chunks, palette and pins, and sets its three scales, in one
// transaction.  Checked first, in this order, each failure with its map_text
// message: the scales (kBadScales), the chunk lengths (kBadChunkLength), the
// brushes (kBadPalette), the pin names (kBlankPinName).  Pins get new ids and no
// owner; the realize backup is left alone.  A repeated chunk coordinate or slot,
// or a map without a row ("Query returned no rows"), rolls everything back.
std::expected<void, std::string> replace_map_content(const std::filesystem::path& db, std::string_view map_id,
                                                     std::span<const MapChunk> chunks,
                                                     std::span<const AssetBrush> palette,
                                                     std::span<const AssetPin> pins, const MapScaleValues& scales);

}  // namespace mirelo
