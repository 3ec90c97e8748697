// replace_map_content: the write step of a map package import.
#include <fmt/core.h>

#include "base/random.h"
#include "db/map/map.h"
#include "db/map/map_texts.h"
#include "db/query.h"

namespace mirelo {

namespace {

// Looks at the whole content before the database is opened, so refused input leaves the map
// untouched. The first fault decides the error, in the order scales, chunks, palette, pins; empty
// lists pass.
std::expected<void, std::string> check_content(std::span<const MapChunk> chunks, std::span<const AssetBrush> palette,
                                               std::span<const AssetPin> pins, const MapScaleValues& scales) {
  if (!map_scales_valid(scales)) return map_conversion_error(std::string(map_text::kBadScales));
  for (const MapChunk& c : chunks)
    if (c.heights.size() != kChunkCells || c.overlay.size() != kOverlayBlobBytes)
      return map_conversion_error(std::string(map_text::kBadChunkLength));
  for (const AssetBrush& b : palette)
    if (check_brush(b.slot, b.color, b.label) != BrushFault::none)
      return map_conversion_error(std::string(map_text::kBadPalette));
  // Tests the name in its stored form, the same one write_content inserts, so a name that is blank
  // only after trimming is caught here.
  for (const AssetPin& p : pins)
    if (stored_pin_name(p.name).empty()) return map_conversion_error(std::string(map_text::kBlankPinName));
  return {};
}

// Must run inside a transaction: the old rows go first, and an error in any later step has to
// bring them back. Expects content that check_content has passed, as it does not repeat those
// checks.
std::expected<void, std::string> write_content(Connection& conn, std::string_view map_id,
                                               std::span<const MapChunk> chunks, std::span<const AssetBrush> palette,
                                               std::span<const AssetPin> pins, const MapScaleValues& scales) {
  // A table name cannot be a bound parameter, so it is formatted into the SQL; the names come from
  // this fixed list, while map_id stays bound.
  for (std::string_view table : {"map_chunks", "map_palette", "map_pins"})
    if (auto r = exec_bound(conn, fmt::format("DELETE FROM {} WHERE map_id = ?1", table), map_id); !r)
      return std::unexpected(r.error());

  // Prepared once and reused for every chunk, instead of parsing the SQL again for each row.
  auto insert = conn.prepare("INSERT INTO map_chunks (map_id,cx,cy,heights,overlay) VALUES (?1,?2,?3,?4,?5)");
  if (!insert) return std::unexpected(insert.error());
  for (const MapChunk& c : chunks)
    if (auto r = run_chunk_write(*insert, map_id, c); !r) return r;

  for (const AssetBrush& b : palette) {
    auto r = exec_bound(conn, "INSERT INTO map_palette (map_id,slot,color,label) VALUES (?1,?2,?3,?4)", map_id,
                        b.slot, b.color, stored_brush_label(b.label));
    if (!r) return std::unexpected(r.error());
  }

  // Each pin gets a fresh id, so importing the same content into two maps yields separate pins.
  // The owner is written as NULL, which means owners of the replaced pins are not carried over.
  for (const AssetPin& p : pins) {
    auto r = exec_bound(conn,
                        "INSERT INTO map_pins (pin_id,map_id,cell_x,cell_y,name,note,oc_id) "
                        "VALUES (?1,?2,?3,?4,?5,?6,NULL)",
                        new_uuid_v4(), map_id, p.cell_x, p.cell_y, stored_pin_name(p.name), stored_pin_note(p.note));
    if (!r) return std::unexpected(r.error());
  }

  auto changed = exec_bound(conn, "UPDATE maps SET cell_km=?1,hypso_scale=?2,height_scale_3d=?3 WHERE map_id=?4",
                            scales.cell_km, scales.hypso_scale, scales.height_scale_3d, map_id);
  if (!changed) return std::unexpected(changed.error());
  // An UPDATE without a matching map is no SQL error, so the count is tested; returning an error
  // here makes the whole replacement fail, not just the scales.
  if (*changed != 1) return std::unexpected(std::string(kNoRowsError));
  return {};
}

}  // namespace

std::expected<void, std::string> replace_map_content(const std::filesystem::path& db, std::string_view map_id,
                                                     std::span<const MapChunk> chunks,
                                                     std::span<const AssetBrush> palette,
                                                     std::span<const AssetPin> pins, const MapScaleValues& scales) {
  if (auto r = check_content(chunks, palette, pins, scales); !r) return r;
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // The first statement is a DELETE, so the deferred transaction starts with a write and has no
  // earlier read to upgrade.
  return in_transaction(*conn, TxMode::kDeferred, [&](Connection& c) {
    return write_content(c, map_id, chunks, palette, pins, scales);
  });
}

}  // namespace mirelo
