// Reading and saving a map's chunks (map_chunks).  Geometry and the chunk
// record are in map.h.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/map/map.h"

namespace mirelo {

inline constexpr size_t kMaxChunkBatch = 256;

// A chunk of a batch: its two BLOBs exactly as stored (2048 and 1024 bytes).
struct ChunkBlobs {
  std::string heights;
  std::string overlay;
};

// One entry per requested coordinate, in request order (duplicates answered
// twice): the BLOBs, or none for a missing chunk and for a stored one whose
// lengths are wrong (logged under "[map]", map_text::kBatchBadChunk).  More than
// 256 coordinates fail with map_text::kBatchTooLarge before the database is opened.
std::expected<std::vector<std::optional<ChunkBlobs>>, std::string> get_chunk_batch(
    const std::filesystem::path& db, std::string_view map_id, std::span<const ChunkCoord> coords);

// The map's chunks with cx and cy within the bounds (both included), ascending cy,
// then cx.  A stored heights BLOB that is not 2048 bytes long fails the whole
// list; the overlay is kept as stored.
std::expected<std::vector<MapChunk>, std::string> list_chunks_in_box(const std::filesystem::path& db,
                                                                     std::string_view map_id, int64_t cx_min,
                                                                     int64_t cx_max, int64_t cy_min, int64_t cy_max);

// Checks every chunk first, in order (1024 heights: kHeightsCount; 1024 overlay
// values: kOverlayCount; coordinates in range: kChunkCoordOutOfRange), then
// inserts or replaces them all in one transaction, an unknown map failing with
// "Query returned no rows"; a coordinate given twice ends with the later chunk.
std::expected<void, std::string> upsert_map_chunks(const std::filesystem::path& db, std::string_view map_id,
                                                   std::span<const MapChunk> chunks);

}  // namespace mirelo
