#include "db/map/meta.h"

#include "base/random.h"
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
  if (!*row) return std::optional<WorldMap>{};
  WorldMap m;
  auto id = read_text(*stmt, 0, "map_id");
  if (!id) return std::unexpected(id.error());
  m.map_id = std::move(*id);
  m.world_id = std::string(world_id);
  double* scales[] = {&m.cell_km, &m.hypso_scale, &m.height_scale_3d};
  static constexpr const char* kNames[] = {"cell_km", "hypso_scale", "height_scale_3d"};
  for (int i = 0; i < 3; ++i) {
    auto v = read_double(*stmt, i + 1, kNames[i]);
    if (!v) return std::unexpected(v.error());
    *scales[i] = *v;
  }
  return std::optional<WorldMap>(std::move(m));
}

}  // namespace

std::expected<WorldMap, std::string> get_or_create_map(const std::filesystem::path& db, std::string_view world_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto found = find_map(*conn, world_id);
  if (!found) return std::unexpected(found.error());
  if (*found) return std::move(**found);
  auto inserted =
      exec_bound(*conn, "INSERT OR IGNORE INTO maps (map_id, world_id, cell_km) VALUES (?1, ?2, 0.1)", new_uuid_v4(),
                 world_id);
  if (!inserted) return std::unexpected(inserted.error());
  // Another connection may have won the insert: its map is the world's map.
  found = find_map(*conn, world_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string(kNoRowsError));
  return std::move(**found);
}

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
  stmt = Statement();
  auto palette = list_map_palette(*conn, map_id);
  if (!palette) return std::unexpected(palette.error());
  return std::optional<MapScales>(MapScales{*cell_km, *hypso, std::move(*palette)});
}

std::expected<int64_t, std::string> count_map_chunks(const std::filesystem::path& db, std::string_view map_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return query_int(*conn, "SELECT COUNT(*) FROM map_chunks WHERE map_id = ?1", map_id);
}

}  // namespace mirelo
