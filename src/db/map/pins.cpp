#include "db/map/pins.h"

#include "db/query.h"

namespace mirelo {

std::expected<std::vector<MapPin>, std::string> list_map_pins(Connection& conn, std::string_view map_id) {
  auto stmt = prepare_bound(
      conn, "SELECT pin_id, map_id, cell_x, cell_y, name, note, oc_id FROM map_pins WHERE map_id = ?1 ORDER BY created_at ASC",
      map_id);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<MapPin>(*stmt, [](const Statement& s) -> std::expected<MapPin, std::string> {
    MapPin p;
    auto id = read_text(s, 0, "pin_id");
    if (!id) return std::unexpected(id.error());
    auto map = read_text(s, 1, "map_id");
    if (!map) return std::unexpected(map.error());
    auto x = read_int32(s, 2, "cell_x");
    if (!x) return std::unexpected(x.error());
    auto y = read_int32(s, 3, "cell_y");
    if (!y) return std::unexpected(y.error());
    auto name = read_text(s, 4, "name");
    if (!name) return std::unexpected(name.error());
    auto note = read_text(s, 5, "note");
    if (!note) return std::unexpected(note.error());
    return MapPin{std::move(*id), std::move(*map), *x, *y, std::move(*name), std::move(*note), read_optional_text(s, 6)};
  });
}

}  // namespace mirelo
