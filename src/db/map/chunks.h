// A map's terrain in chunks of 32 x 32 cells: 1024 signed 16-bit heights
// (little-endian BLOB of 2048 bytes) and 1024 overlay bytes per chunk, cell
// (x, y) of a chunk at element y * 32 + x.  Global cell (X, Y) lies in chunk
// (X >> 5, Y >> 5) with an arithmetic shift.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

inline constexpr int kChunkSide = 32;
inline constexpr size_t kChunkCells = 1024;
inline constexpr size_t kHeightsBlobBytes = 2048;

struct MapChunk {
  int32_t cx = 0;
  int32_t cy = 0;
  std::vector<int16_t> heights;  // 1024 values
  std::string overlay;           // the bytes as stored: 0 none, 1..8 built-in, 9.. palette slot
};

// Consecutive byte pairs, low byte first; an odd trailing byte is ignored.
std::vector<int16_t> heights_from_le_bytes(std::string_view bytes);

// The map's chunks with cx and cy within the bounds (both included), ascending cy,
// then cx.  A stored heights BLOB that is not 2048 bytes long fails the whole list
// ("heights BLOB 长度异常：{len}，期望 2048").
std::expected<std::vector<MapChunk>, std::string> list_chunks_in_box(const std::filesystem::path& db,
                                                                     std::string_view map_id, int64_t cx_min,
                                                                     int64_t cx_max, int64_t cy_min, int64_t cy_max);

}  // namespace mirelo
