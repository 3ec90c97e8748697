// Map chunks for the benchmarks: terrain that varies from cell to cell and
// chunk to chunk, with some brushes.
#pragma once

#include <cstdint>
#include <vector>

#include "db/map/chunks.h"

namespace mirelo::bench {

inline MapChunk terrain_chunk(int cx, int cy) {
  MapChunk c{cx, cy, std::vector<int16_t>(kChunkCells), std::vector<uint8_t>(kOverlayBlobBytes)};
  for (size_t i = 0; i < kChunkCells; ++i) {
    c.heights[i] = static_cast<int16_t>(((cx * 37 + cy * 11 + static_cast<int>(i) * 7) % 200) - 60);
    c.overlay[i] = static_cast<uint8_t>(i % 13 == 0 ? (i % 26 == 0 ? 3 : 9) : 0);
  }
  return c;
}

// The chunks of a w x h block from (x0, y0), row by row.
inline std::vector<MapChunk> chunk_block(int x0, int y0, int w, int h) {
  std::vector<MapChunk> out;
  for (int cy = y0; cy < y0 + h; ++cy)
    for (int cx = x0; cx < x0 + w; ++cx) out.push_back(terrain_chunk(cx, cy));
  return out;
}

}  // namespace mirelo::bench
