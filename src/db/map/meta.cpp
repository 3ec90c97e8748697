/*
 * Finds or creates a world's map row, reads its scales, palette and chunks, and replaces or
 * deletes what belongs to it. The functions that take a path open their own connection, while the
 * helpers that take a Connection run on the caller's and can be combined. The whole-map loads
 * first obtain the map through get_or_create_map and then use its id for the remaining reads.
 * Input is checked before the database is opened, and the palette replacement and the path-based
 * deletion each run in one transaction.
 */
#include "db/map/meta.h"

#include <fmt/core.h>

#include "base/random.h"
#include "db/map/map_texts.h"
#include "db/query.h"

namespace mirelo {

namespace {

// The world's row, or none.
std::expected<std::optional<WorldMap>, std::string> find_map(Connection& conn, std::string_view world_id) {
  auto stmt = prepare_bound(conn, "SELECT map_id, cell_km, hypso_scale, height_scale_3d FROM maps WHERE world_id = ?1",
                            world_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // A missing row is a value, not an error: get_or_create_map relies on the difference to decide
  // whether to insert.
  if (!*row) return std::optional<WorldMap>{};
  WorldMap m;
  auto id = read_text(*stmt, 0, "map_id");
  if (!id) return std::unexpected(id.error());
  m.map_id = std::move(*id);
  m.world_id = std::string(world_id);
  // Targets and column names run in parallel and must follow the order of the SELECT. Column 0 is
  // the id, so entry i is read from column i + 1: hypso_scale is entry 1 and column 2.
  double* scales[] = {&m.cell_km, &m.hypso_scale, &m.height_scale_3d};
  static constexpr const char* kNames[] = {"cell_km", "hypso_scale", "height_scale_3d"};
  for (int i = 0; i < 3; ++i) {
    auto v = read_double(*stmt, i + 1, kNames[i]);
    if (!v) return std::unexpected(v.error());
    *scales[i] = *v;
  }
  return std::optional<WorldMap>(std::move(m));
}

// Selects the coordinates alone, so that load_map_meta can tell which chunks exist without
// fetching their BLOBs.
std::expected<std::vector<ChunkCoord>, std::string> list_chunk_coords(Connection& conn, std::string_view map_id) {
  auto stmt = prepare_bound(conn, "SELECT cx, cy FROM map_chunks WHERE map_id = ?1 ORDER BY cy ASC, cx ASC", map_id);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<ChunkCoord>(*stmt, [](const Statement& s) -> std::expected<ChunkCoord, std::string> {
    auto cx = read_int32(s, 0, "cx");
    if (!cx) return std::unexpected(cx.error());
    auto cy = read_int32(s, 1, "cy");
    if (!cy) return std::unexpected(cy.error());
    return ChunkCoord{*cx, *cy};
  });
}

// The column order is the one read_chunk_row expects, since it reads by position.
std::expected<std::vector<MapChunk>, std::string> list_chunks(Connection& conn, std::string_view map_id) {
  auto stmt = prepare_bound(
      conn, "SELECT cx, cy, heights, overlay FROM map_chunks WHERE map_id = ?1 ORDER BY cy ASC, cx ASC", map_id);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<MapChunk>(*stmt, read_chunk_row);
}

// Turns the first fault found into its message, going brush by brush in list order. A bad label in
// the first brush is therefore reported before a bad slot in the second. An empty list passes.
std::expected<void, std::string> check_brushes(const std::vector<PaletteBrush>& brushes) {
  for (const PaletteBrush& b : brushes) {
    switch (check_brush(b.slot, b.color, b.label)) {
      case BrushFault::none: break;
      case BrushFault::slot: return map_conversion_error(fmt::format(map_text::kBrushSlotTooLow, kFirstCustomSlot));
      case BrushFault::color: return map_conversion_error(std::string(map_text::kBadBrushColor));
      case BrushFault::label: return map_conversion_error(std::string(map_text::kBlankBrushLabel));
    }
  }
  return {};
}

}  // namespace

std::expected<WorldMap, std::string> get_or_create_map(const std::filesystem::path& db, std::string_view world_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // Looking first means that a world which already has a map is served without any write.
  auto found = find_map(*conn, world_id);
  if (!found) return std::unexpected(found.error());
  if (*found) return std::move(**found);
  // Only three columns are given, so the two other scales are left to the table. That is one
  // reason the row is read back instead of being built here; the other is that an ignored insert
  // leaves the new id unused.
  auto inserted =
      exec_bound(*conn, "INSERT OR IGNORE INTO maps (map_id, world_id, cell_km) VALUES (?1, ?2, 0.1)", new_uuid_v4(),
                 world_id);
  if (!inserted) return std::unexpected(inserted.error());
  // Another connection may have won the insert: its map is the world's map.
  found = find_map(*conn, world_id);
  if (!found) return std::unexpected(found.error());
  // The row can be absent even now, for instance when another connection deletes the map between
  // the insert and this look-up.
  if (!*found) return std::unexpected(std::string(kNoRowsError));
  return std::move(**found);
}

// An unknown map gives an empty list, the same as a map without custom brushes. Callers that must
// tell the two apart have to look at the maps row, as get_map_scales does.
std::expected<std::vector<PaletteBrush>, std::string> list_map_palette(Connection& conn, std::string_view map_id) {
  auto stmt = prepare_bound(conn, "SELECT slot, color, label FROM map_palette WHERE map_id = ?1 ORDER BY slot ASC",
                            map_id);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<PaletteBrush>(*stmt, [](const Statement& s) -> std::expected<PaletteBrush, std::string> {
    auto slot = read_int32(s, 0, "slot");
    if (!slot) return std::unexpected(slot.error());
    auto color = read_text(s, 1, "color");
    if (!color) return std::unexpected(color.error());
    auto label = read_text(s, 2, "label");
    if (!label) return std::unexpected(label.error());
    return PaletteBrush{*slot, std::move(*color), std::move(*label)};
  });
}

std::expected<std::optional<MapScales>, std::string> get_map_scales(const std::filesystem::path& db,
                                                                    std::string_view map_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = prepare_bound(*conn, "SELECT cell_km, hypso_scale FROM maps WHERE map_id = ?1", map_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<MapScales>{};
  auto cell_km = read_double(*stmt, 0, "cell_km");
  if (!cell_km) return std::unexpected(cell_km.error());
  auto hypso = read_double(*stmt, 1, "hypso_scale");
  if (!hypso) return std::unexpected(hypso.error());
  // Drops the statement, still standing on its row, before the next query runs. Both scales have
  // to be read before this point.
  stmt = Statement();
  auto palette = list_map_palette(*conn, map_id);
  if (!palette) return std::unexpected(palette.error());
  return std::optional<MapScales>(MapScales{*cell_km, *hypso, std::move(*palette)});
}

std::expected<void, std::string> update_map_cell_km(const std::filesystem::path& db, std::string_view map_id,
                                                    double cell_km) {
  // Rejected values never reach the database, so a bad size for an unknown map reports the range
  // and not the missing row.
  if (!cell_km_in_range(cell_km)) return map_conversion_error(std::string(map_text::kCellKmOutOfRange));
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto changed = exec_bound(*conn, "UPDATE maps SET cell_km = ?1 WHERE map_id = ?2", cell_km, map_id);
  if (!changed) return std::unexpected(changed.error());
  // SQLite counts a matched row as changed even when the new value equals the old one. Zero
  // therefore means that no map has this id, and setting 0.1 over 0.1 succeeds.
  if (*changed == 0) return std::unexpected(std::string(kNoRowsError));
  return {};
}

// Counts rows whatever their BLOBs hold, and gives 0 for an unknown map.
std::expected<int64_t, std::string> count_map_chunks(const std::filesystem::path& db, std::string_view map_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return query_int(*conn, "SELECT COUNT(*) FROM map_chunks WHERE map_id = ?1", map_id);
}

// The query looks for one row with unusable heights. The type is tested along with the length
// because length() counts characters, not bytes, for text. NULL heights are caught too: their type
// is 'null', so the inner condition is false and NOT makes it true.
std::expected<int64_t, std::string> count_readable_map_chunks(const std::filesystem::path& db,
                                                              std::string_view map_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // typeof() and length() read the record header, not the BLOB itself.  The one
  // failing row goes through the chunk row reader for the same error text.
  auto bad = prepare_bound(*conn,
                           "SELECT cx, cy, heights, overlay FROM map_chunks WHERE map_id = ?1 "
                           "AND NOT (typeof(heights) = 'blob' AND length(heights) = 2048) "
                           "ORDER BY cy ASC, cx ASC LIMIT 1",
                           map_id);
  if (!bad) return std::unexpected(bad.error());
  auto row = bad->step();
  if (!row) return std::unexpected(row.error());
  if (*row) {
    auto chunk = read_chunk_row(*bad);
    if (!chunk) return std::unexpected(chunk.error());
  }
  // Reached when the search found no row with bad heights, so a plain count of all the map's rows
  // will do.
  return query_int(*conn, "SELECT COUNT(*) FROM map_chunks WHERE map_id = ?1", map_id);
}

std::expected<MapMeta, std::string> load_map_meta(const std::filesystem::path& db, std::string_view world_id) {
  auto map = get_or_create_map(db, world_id);
  if (!map) return std::unexpected(map.error());
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto palette = list_map_palette(*conn, map->map_id);
  if (!palette) return std::unexpected(palette.error());
  auto pins = list_map_pins(*conn, map->map_id);
  if (!pins) return std::unexpected(pins.error());
  auto coords = list_chunk_coords(*conn, map->map_id);
  if (!coords) return std::unexpected(coords.error());
  // The map is moved out only here, because its id is needed by each of the queries above.
  return MapMeta{std::move(*map), std::move(*palette), std::move(*pins), std::move(*coords)};
}

std::expected<MapFull, std::string> load_map_full(const std::filesystem::path& db, std::string_view world_id) {
  auto map = get_or_create_map(db, world_id);
  if (!map) return std::unexpected(map.error());
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // Chunks are read first, so an unreadable one ends the load before the palette and the pins are
  // queried.
  auto chunks = list_chunks(*conn, map->map_id);
  if (!chunks) return std::unexpected(chunks.error());
  auto palette = list_map_palette(*conn, map->map_id);
  if (!palette) return std::unexpected(palette.error());
  auto pins = list_map_pins(*conn, map->map_id);
  if (!pins) return std::unexpected(pins.error());
  return MapFull{std::move(*map), std::move(*chunks), std::move(*palette), std::move(*pins)};
}

std::expected<void, std::string> replace_map_palette(const std::filesystem::path& db, std::string_view map_id,
                                                     const std::vector<PaletteBrush>& brushes) {
  // One bad brush rejects the whole list while the stored palette is still untouched.
  if (auto r = check_brushes(brushes); !r) return r;
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // The write lock is taken at the start because the transaction reads, in require_map, before it
  // writes.
  return in_transaction(*conn, TxMode::kImmediate, [&](Connection& c) -> std::expected<void, std::string> {
    // Without this check an empty list for an unknown map would delete nothing, insert nothing and
    // report success.
    if (auto r = require_map(c, map_id); !r) return r;
    // The old rows go first, so a slot that appears in both the old and the new palette does not
    // collide on the primary key. With an empty list the map ends up without custom brushes.
    if (auto r = exec_bound(c, "DELETE FROM map_palette WHERE map_id = ?1", map_id); !r)
      return std::unexpected(r.error());
    for (const PaletteBrush& b : brushes) {
      // The colour is stored as received, and only the label is reshaped.
      auto r = exec_bound(c, "INSERT INTO map_palette (map_id, slot, color, label) VALUES (?1, ?2, ?3, ?4)", map_id,
                          b.slot, b.color, stored_brush_label(b.label));
      if (!r) return std::unexpected(r.error());
    }
    return {};
  });
}

std::expected<void, std::string> delete_world_map_on(Connection& conn, std::string_view world_id) {
  auto stmt = prepare_bound(conn, "SELECT map_id FROM maps WHERE world_id = ?1", world_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // Nothing to delete counts as success, so deleting twice is harmless.
  if (!*row) return {};
  auto map_id = read_text(*stmt, 0, "map_id");
  if (!map_id) return std::unexpected(map_id.error());
  // Closes the look-up on maps before rows of that same table are deleted. The id must have been
  // read by then.
  stmt = Statement();
  // The maps row goes last, so no step leaves pins, brushes or chunks pointing at a map that is
  // already gone.
  for (std::string_view sql : {"DELETE FROM map_pins WHERE map_id = ?1", "DELETE FROM map_palette WHERE map_id = ?1",
                               "DELETE FROM map_chunks WHERE map_id = ?1",
                               "DELETE FROM map_chunks_backup WHERE map_id = ?1",
                               "DELETE FROM maps WHERE map_id = ?1"}) {
    // Stops at the first failure with the earlier deletions already made; undoing them is up to
    // the surrounding transaction.
    if (auto r = exec_bound(conn, sql, *map_id); !r) return std::unexpected(r.error());
  }
  return {};
}

std::expected<void, std::string> delete_world_map(const std::filesystem::path& db, std::string_view world_id) {
  // The look-up comes before the deletions: the write lock is taken first, as a
  // deferred read lock could not be upgraded while another connection writes.
  return write_transaction(db, [&](Connection& c) { return delete_world_map_on(c, world_id); });
}

}  // namespace mirelo
