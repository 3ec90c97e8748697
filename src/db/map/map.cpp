/*
 * Converts chunk heights between 16-bit values and the stored bytes, reads and writes single chunk
 * rows, and holds the input rules shared by the map's writers. Heights leave through
 * run_chunk_write and come back through read_chunk_row, so the two codec functions must stay exact
 * inverses. The checks only judge their input, while the stored_ functions shape text for writing.
 */
#include "db/map/map.h"

#include <cmath>

#include <fmt/core.h>

#include "base/text.h"
#include "db/map/map_texts.h"
#include "db/query.h"

namespace mirelo {

std::string heights_to_le_bytes(std::span<const int16_t> heights) {
  std::string out(heights.size() * 2, '\0');
  for (size_t i = 0; i < heights.size(); ++i) {
    // Split as unsigned bits: -2 becomes 0xFFFE and is stored as FE, then FF.
    auto v = static_cast<uint16_t>(heights[i]);
    out[2 * i] = static_cast<char>(v & 0xFF);
    out[2 * i + 1] = static_cast<char>(v >> 8);
  }
  return out;
}

std::vector<int16_t> heights_from_le_bytes(std::string_view bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended, which
    // would fill the high half with ones.
    auto lo = static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i]));
    auto hi = static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i + 1]));
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
  }
  return out;
}

std::expected<MapChunk, std::string> read_chunk_row(const Statement& stmt) {
  auto cx = read_int32(stmt, 0, "cx");
  if (!cx) return std::unexpected(cx.error());
  auto cy = read_int32(stmt, 1, "cy");
  if (!cy) return std::unexpected(cy.error());
  auto heights = read_blob(stmt, 2, "heights");
  if (!heights) return std::unexpected(heights.error());
  auto overlay = read_blob(stmt, 3, "overlay");
  if (!overlay) return std::unexpected(overlay.error());
  // The decoder accepts any length, so a wrong one has to be caught before it runs.
  if (heights->size() != kHeightsBlobBytes)
    return map_conversion_error(fmt::format(map_text::kBadHeightsBlob, heights->size(), kHeightsBlobBytes));
  return MapChunk{*cx, *cy, heights_from_le_bytes(*heights), std::vector<uint8_t>(overlay->begin(), overlay->end())};
}

std::expected<void, std::string> require_map(Connection& conn, std::string_view map_id) {
  // EXISTS yields a row of 0 or 1 even for an unknown map, so absence shows as 0 and is turned
  // into an error below.
  auto exists = query_int(conn, "SELECT EXISTS(SELECT 1 FROM maps WHERE map_id = ?1)", map_id);
  if (!exists) return std::unexpected(exists.error());
  if (*exists == 0) return std::unexpected(std::string(kNoRowsError));
  return {};
}

std::expected<void, std::string> run_chunk_write(Statement& stmt, std::string_view map_id, const MapChunk& chunk) {
  // Lets one prepared statement serve chunk after chunk. After a failed step the later ones are
  // skipped, so the first error is returned.
  stmt.reset();
  std::expected<void, std::string> r = stmt.bind(1, map_id);
  if (r) r = stmt.bind(2, chunk.cx);
  if (r) r = stmt.bind(3, chunk.cy);
  if (r) r = stmt.bind_blob(4, heights_to_le_bytes(chunk.heights));
  if (r) r = stmt.bind_blob(5, as_bytes(chunk.overlay));
  if (r) r = stmt.run();
  return r;
}

bool is_hex_color(std::string_view color) {
  if (color.size() != 7 || color[0] != '#') return false;
  for (char c : color.substr(1)) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The limits are -2^26 and 2^26 - 1: 67108863 * 32 + 31 = 2147483647, the largest 32-bit cell
// coordinate.
bool chunk_coord_in_range(int32_t cx, int32_t cy) {
  return cx >= kMinChunkCoord && cx <= kMaxChunkCoord && cy >= kMinChunkCoord && cy <= kMaxChunkCoord;
}

bool cell_km_in_range(double cell_km) { return cell_km >= 0.01 && cell_km <= 1000.0; }

bool map_scales_valid(const MapScaleValues& s) {
  auto positive = [](double v) { return std::isfinite(v) && v > 0; };
  return cell_km_in_range(s.cell_km) && positive(s.hypso_scale) && positive(s.height_scale_3d);
}

BrushFault check_brush(int32_t slot, std::string_view color, std::string_view label) {
  if (slot < kFirstCustomSlot) return BrushFault::slot;
  if (!is_hex_color(color)) return BrushFault::color;
  if (trim_ws(label).empty()) return BrushFault::label;
  return BrushFault::none;
}

std::string stored_brush_label(std::string_view label) {
  // Trimming comes first, so leading blanks do not use up the character limit.
  return std::string(cut_chars(trim_ws(label), kMaxBrushLabelChars));
}

std::string stored_pin_name(std::string_view name) { return std::string(cut_chars(trim_ws(name), kMaxPinNameChars)); }

std::string stored_pin_note(std::string_view note) { return std::string(cut_chars(note, kMaxPinNoteChars)); }

}  // namespace mirelo
