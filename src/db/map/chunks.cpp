#include "db/map/chunks.h"

#include <fmt/core.h>

#include "db/connection.h"
#include "db/query.h"

namespace mirelo {

namespace {

#include "db/map/chunk_texts.inc"

std::expected<MapChunk, std::string> read_chunk_row(const Statement& stmt) {
  auto cx = read_int32(stmt, 0, "cx");
  if (!cx) return std::unexpected(cx.error());
  auto cy = read_int32(stmt, 1, "cy");
  if (!cy) return std::unexpected(cy.error());
  auto heights = read_blob(stmt, 2, "heights");
  if (!heights) return std::unexpected(heights.error());
  auto overlay = read_blob(stmt, 3, "overlay");
  if (!overlay) return std::unexpected(overlay.error());
  if (heights->size() != kHeightsBlobBytes)
    return std::unexpected(fmt::format(kBadHeightsBlob, heights->size(), kHeightsBlobBytes));
  return MapChunk{*cx, *cy, heights_from_le_bytes(*heights), std::move(*overlay)};
}

}  // namespace

std::vector<int16_t> heights_from_le_bytes(std::string_view bytes) {
  std::vector<int16_t> out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto lo = static_cast<uint16_t>(static_cast<unsigned char>(bytes[i]));
    auto hi = static_cast<uint16_t>(static_cast<unsigned char>(bytes[i + 1]));
    out.push_back(static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8))));
  }
  return out;
}

std::expected<std::vector<MapChunk>, std::string> list_chunks_in_box(const std::filesystem::path& db,
                                                                     std::string_view map_id, int64_t cx_min,
                                                                     int64_t cx_max, int64_t cy_min, int64_t cy_max) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = prepare_bound(*conn,
                            "SELECT cx, cy, heights, overlay FROM map_chunks WHERE map_id = ?1 "
                            "AND cx BETWEEN ?2 AND ?3 AND cy BETWEEN ?4 AND ?5 ORDER BY cy ASC, cx ASC",
                            map_id, cx_min, cx_max, cy_min, cy_max);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<MapChunk>(*stmt, read_chunk_row);
}

}  // namespace mirelo
