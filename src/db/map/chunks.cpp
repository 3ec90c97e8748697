/*
 * Reads and writes the height and overlay blobs of a map's chunks, keyed by map id, cx and cy.
 * Reading goes either by a list of coordinates, where an absent or wrongly sized chunk becomes an
 * empty entry, or by a box of coordinates. Writing checks the whole input before the database is
 * opened, then stores it in one transaction that first requires the map.
 */
#include "db/map/chunks.h"

#include <fmt/core.h>

#include "base/log.h"
#include "db/connection.h"
#include "db/map/map_texts.h"
#include "db/query.h"

namespace mirelo {

namespace {

// Heights are counted in cells here but the overlay in bytes; get_chunk_batch compares raw blobs
// and so uses the byte size for both.
std::expected<void, std::string> check_chunk(const MapChunk& c) {
  if (c.heights.size() != kChunkCells)
    return map_conversion_error(fmt::format(map_text::kHeightsCount, kChunkCells, c.heights.size()));
  if (c.overlay.size() != kOverlayBlobBytes)
    return map_conversion_error(fmt::format(map_text::kOverlayCount, kOverlayBlobBytes, c.overlay.size()));
  if (!chunk_coord_in_range(c.cx, c.cy)) return map_conversion_error(std::string(map_text::kChunkCoordOutOfRange));
  return {};
}

}  // namespace

// The result has one entry per coordinate, in the order asked, so callers can pair them by index:
// for (0,0) and (5,5) with only the second stored, it is none, then the blobs. A repeated
// coordinate is looked up again.
std::expected<std::vector<std::optional<ChunkBlobs>>, std::string> get_chunk_batch(
    const std::filesystem::path& db, std::string_view map_id, std::span<const ChunkCoord> coords) {
  if (coords.size() > kMaxChunkBatch)
    return map_conversion_error(fmt::format(map_text::kBatchTooLarge, coords.size(), kMaxChunkBatch));
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // One read transaction for the batch: the file is locked once, not once per
  // coordinate, and the batch sees one state of the map.
  using Batch = std::vector<std::optional<ChunkBlobs>>;
  return in_transaction(*conn, TxMode::kDeferred, [&](Connection& c) -> std::expected<Batch, std::string> {
    auto stmt = prepare_bound(c, "SELECT heights, overlay FROM map_chunks WHERE map_id = ?1 AND cx = ?2 AND cy = ?3",
                              map_id);
    if (!stmt) return std::unexpected(stmt.error());
    Batch out;
    out.reserve(coords.size());
    for (const auto& [cx, cy] : coords) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
      // comes first. A reset keeps the bindings, which is why the map id is bound just once.
      stmt->reset();
      std::expected<void, std::string> bound = stmt->bind(2, cx);
      if (bound) bound = stmt->bind(3, cy);
      if (!bound) return std::unexpected(bound.error());
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) {
        out.emplace_back();
        continue;
      }
      auto heights = read_blob(*stmt, 0, "heights");
      if (!heights) return std::unexpected(heights.error());
      auto overlay = read_blob(*stmt, 1, "overlay");
      if (!overlay) return std::unexpected(overlay.error());
      // One damaged row costs only its own entry, while a failing bind, step or column read ends
      // the whole batch.
      if (heights->size() != kHeightsBlobBytes || overlay->size() != kOverlayBlobBytes) {
        log_error("map", map_text::kBatchBadChunk, map_id, cx, cy, heights->size(), overlay->size(),
                  kHeightsBlobBytes, kOverlayBlobBytes);
        out.emplace_back();
        continue;
      }
      out.emplace_back(ChunkBlobs{std::move(*heights), std::move(*overlay)});
    }
    return out;
  });
}

std::expected<std::vector<MapChunk>, std::string> list_chunks_in_box(const std::filesystem::path& db,
                                                                     std::string_view map_id, int64_t cx_min,
                                                                     int64_t cx_max, int64_t cy_min, int64_t cy_max) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // BETWEEN includes both ends: 0 to 1 on both axes gives (0,0), (1,0), (0,1), (1,1) in that
  // order. A minimum above its maximum matches nothing.
  auto stmt = prepare_bound(*conn,
                            "SELECT cx, cy, heights, overlay FROM map_chunks WHERE map_id = ?1 "
                            "AND cx BETWEEN ?2 AND ?3 AND cy BETWEEN ?4 AND ?5 ORDER BY cy ASC, cx ASC",
                            map_id, cx_min, cx_max, cy_min, cy_max);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<MapChunk>(*stmt, read_chunk_row);
}

std::expected<void, std::string> upsert_map_chunks(const std::filesystem::path& db, std::string_view map_id,
                                                   std::span<const MapChunk> chunks) {
  for (const MapChunk& c : chunks)
    if (auto r = check_chunk(c); !r) return r;
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // An immediate transaction takes the write lock at the start, so no other connection can delete
  // the map between require_map and the last chunk.
  return in_transaction(*conn, TxMode::kImmediate, [&](Connection& c) -> std::expected<void, std::string> {
    if (auto r = require_map(c, map_id); !r) return r;
    // A stored chunk is replaced in place, both blobs together; when the input names a coordinate
    // twice, the later one stays.
    auto stmt = c.prepare(
        "INSERT INTO map_chunks (map_id, cx, cy, heights, overlay) VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(map_id, cx, cy) DO UPDATE SET heights=excluded.heights, overlay=excluded.overlay");
    if (!stmt) return std::unexpected(stmt.error());
    for (const MapChunk& chunk : chunks)
      if (auto r = run_chunk_write(*stmt, map_id, chunk); !r) return r;
    return {};
  });
}

}  // namespace mirelo
