/*
 * Builds the fixed-size chunk records of a map package and words its I/O errors.
 */
#include "commands/map/package.h"

#include <fmt/core.h>

#include "commands/map/map_texts.h"

namespace mirelo {

void append_chunk_record(std::string& out, const MapChunk& chunk) {
  // The unsigned cast keeps the bit pattern of negative coordinates: -2 is written as FE FF FF FF,
  // whatever the machine's byte order.
  for (int32_t v : {chunk.cx, chunk.cy}) {
    auto u = static_cast<uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((u >> shift) & 0xFF));
  }
  out += heights_to_le_bytes(chunk.heights);
  out += as_bytes(chunk.overlay);
}

std::string map_asset_io_error(std::string_view text) { return fmt::format(map_cmd_text::kAssetIo, text); }

}  // namespace mirelo
