// The map package (".dorarudar"): a ZIP of "manifest.json" (the MapManifest,
// pretty-printed) and "chunks.bin" (chunk records of 3080 bytes back to back:
// cx and cy as signed 32-bit little-endian, the 1024 heights as in the store, the
// 1024 overlay bytes).  The export writes it, the import reads it back.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"
#include "db/map/map.h"

namespace mirelo {

inline constexpr std::string_view kPackageFormat = "dorarudar";
inline constexpr uint32_t kPackageVersion = 1;
inline constexpr std::string_view kPackageApp = "mirelo";
inline constexpr std::string_view kManifestEntry = "manifest.json";
inline constexpr std::string_view kChunksEntry = "chunks.bin";
inline constexpr uint64_t kChunkRecordBytes = 8 + kHeightsBlobBytes + kOverlayBlobBytes;

// What an import accepts at most (a package is outside input).
inline constexpr uint64_t kMaxPackageFileBytes = uint64_t{256} << 20;
inline constexpr uint64_t kMaxPackageEntries = 64;
inline constexpr uint64_t kMaxManifestBytes = uint64_t{16} << 20;
// Parsing costs about 120 bytes per JSON value: 16 MiB of "0," would take a
// gigabyte.  A million values still hold some 200 000 pins.
inline constexpr uint64_t kMaxManifestValues = uint64_t{1} << 20;
inline constexpr uint64_t kMaxPackageChunks = 65536;

struct MapManifest {
  std::string format;
  uint32_t version = 0;
  std::string app;
  std::string exported_at;  // RFC 3339, UTC
  std::string world_name;   // as stored; not used on import
  double cell_km = 0;
  double hypso_scale = 0;
  double height_scale_3d = 0;
  int32_t chunk = 0;  // side of a chunk in cells
  uint64_t chunk_count = 0;
  std::vector<AssetBrush> palette;  // ascending slot
  std::vector<AssetPin> pins;       // in creation order

  static constexpr auto json = json_record(
      "MapManifest", json_field("format", &MapManifest::format), json_field("version", &MapManifest::version),
      json_field("app", &MapManifest::app), json_field("exported_at", &MapManifest::exported_at),
      json_field("world_name", &MapManifest::world_name), json_field("cell_km", &MapManifest::cell_km),
      json_field("hypso_scale", &MapManifest::hypso_scale),
      json_field("height_scale_3d", &MapManifest::height_scale_3d), json_field("chunk", &MapManifest::chunk),
      json_field("chunk_count", &MapManifest::chunk_count), json_field("palette", &MapManifest::palette),
      json_field("pins", &MapManifest::pins));
};

// One chunk record; the chunk holds 1024 heights and 1024 overlay bytes.
void append_chunk_record(std::string& out, const MapChunk& chunk);

// An I/O, archive or database failure of the export or the import, under
// map_cmd_text::kAssetIo.
std::string map_asset_io_error(std::string_view text);

}  // namespace mirelo
