/*
 * Keeps the rows of map_pins: listing, creating, renaming, deleting and giving an owner. Insert
 * and update put name and note into their stored form before a connection is opened, so a refused
 * name costs no database work. Insert and owner change send a given owner through the same world
 * check, and an absent owner is written as NULL. Listing and the world check work on the caller's
 * connection, while the writers start from the database path. Failures come back as error strings
 * from the step where they arise.
 */
#include "db/map/pins.h"

#include <fmt/core.h>

#include "base/random.h"
#include "db/map/map.h"
#include "db/map/map_texts.h"
#include "db/query.h"
#include "db/worlds.h"

namespace mirelo {

namespace {

// Name and note as they go into the row; pin_text builds it only with a non-empty name.
struct PinText {
  std::string name;
  std::string note;
};

// The blank test looks at the stored form rather than the input, so a name of three spaces, empty
// once trimmed, is refused. The note has no such test and may be empty.
std::expected<PinText, std::string> pin_text(std::string_view name, std::string_view note) {
  std::string stored = stored_pin_name(name);
  if (stored.empty()) return map_conversion_error(std::string(map_text::kBlankPinName));
  return PinText{std::move(stored), stored_pin_note(note)};
}

}  // namespace

std::expected<std::vector<MapPin>, std::string> list_map_pins(Connection& conn, std::string_view map_id) {
  auto stmt = prepare_bound(
      conn, "SELECT pin_id, map_id, cell_x, cell_y, name, note, oc_id FROM map_pins WHERE map_id = ?1 ORDER BY created_at ASC",
      map_id);
  if (!stmt) return std::unexpected(stmt.error());
  // The indexes 0 to 6 follow the column order of the SELECT, so both must change together. Only
  // oc_id goes through the optional reader, because NULL there means a pin without an owner.
  return collect_rows<MapPin>(*stmt, [](const Statement& s) -> std::expected<MapPin, std::string> {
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

std::expected<void, std::string> check_pin_owner_world(Connection& conn, const std::filesystem::path& db,
                                                       std::string_view map_id, std::string_view oc_id) {
  auto stmt = prepare_bound(conn, "SELECT world_id FROM maps WHERE map_id = ?1", map_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // Stays empty when the map has no row. An unknown map thus ends in the mismatch error below, not
  // in a "no rows" error.
  std::optional<std::string> map_world;
  if (*row) {
    auto w = read_text(*stmt, 0, "world_id");
    if (!w) return std::unexpected(w.error());
    map_world = std::move(*w);
  }
  // The SELECT was stepped once and not run to its end; replacing it ends its read before the OC's
  // world is looked up on another connection.
  stmt = Statement();
  auto oc_world = get_oc_world_id(db, oc_id);
  if (!oc_world) return std::unexpected(oc_world.error());
  // Both worlds must be present before they are compared: a missing map and an OC without a world
  // are a mismatch, not two equal absences.
  if (map_world && *oc_world && *map_world == **oc_world) return {};
  return map_conversion_error(fmt::format(map_text::kPinOwnerMismatch, oc_id));
}

std::expected<std::string, std::string> insert_map_pin(const std::filesystem::path& db, std::string_view map_id,
                                                       int32_t cell_x, int32_t cell_y, std::string_view name,
                                                       std::string_view note,
                                                       const std::optional<std::string>& owner) {
  auto text = pin_text(name, note);
  if (!text) return std::unexpected(text.error());
  std::string pin_id = new_uuid_v4();
  // The owner check runs inside the transaction that inserts, so the map's world is read in the
  // same transaction that stores the pin. With an owner, an unknown map fails in that check;
  // without one, require_map reports it.
  return write_transaction(db, [&](Connection& c) -> std::expected<std::string, std::string> {
    if (owner)
      if (auto r = check_pin_owner_world(c, db, map_id, *owner); !r) return std::unexpected(r.error());
    if (auto r = require_map(c, map_id); !r) return std::unexpected(r.error());
    // Binds ?1 to ?6 only; ?7 follows separately because it is either text or NULL.
    auto stmt = prepare_bound(c,
                              "INSERT INTO map_pins (pin_id, map_id, cell_x, cell_y, name, note, oc_id) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                              pin_id, map_id, cell_x, cell_y, text->name, text->note);
    if (!stmt) return std::unexpected(stmt.error());
    std::expected<void, std::string> bound = owner ? stmt->bind(7, *owner) : stmt->bind_null(7);
    if (!bound) return std::unexpected(bound.error());
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    return pin_id;
  });
}

std::expected<void, std::string> update_pin_row(const std::filesystem::path& db, std::string_view pin_id,
                                                std::string_view name, std::string_view note) {
  auto text = pin_text(name, note);
  if (!text) return std::unexpected(text.error());
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto changed =
      exec_bound(*conn, "UPDATE map_pins SET name = ?1, note = ?2 WHERE pin_id = ?3", text->name, text->note, pin_id);
  if (!changed) return std::unexpected(changed.error());
  // An UPDATE that matches nothing is no SQL error, so the count is what reveals an unknown pin.
  // Writing the same text again still counts the row and succeeds.
  if (*changed == 0) return std::unexpected(std::string(kNoRowsError));
  return {};
}

std::expected<void, std::string> delete_pin_row(const std::filesystem::path& db, std::string_view pin_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  if (auto r = exec_bound(*conn, "DELETE FROM map_pins WHERE pin_id = ?1", pin_id); !r)
    return std::unexpected(r.error());
  return {};
}

std::expected<void, std::string> set_pin_owner_row(const std::filesystem::path& db, std::string_view pin_id,
                                                   const std::optional<std::string>& owner) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = prepare_bound(*conn, "SELECT map_id FROM map_pins WHERE pin_id = ?1", pin_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string(kNoRowsError));
  auto map_id = read_text(*stmt, 0, "map_id");
  if (!map_id) return std::unexpected(map_id.error());
  // Ends the lookup's read before the owner check and the UPDATE use the connection.
  stmt = Statement();
  if (owner)
    if (auto r = check_pin_owner_world(*conn, db, *map_id, *owner); !r) return r;
  auto update = conn->prepare("UPDATE map_pins SET oc_id = ?1 WHERE pin_id = ?2");
  if (!update) return std::unexpected(update.error());
  // A later step runs only if the earlier ones succeeded, so r ends up holding the first error.
  std::expected<void, std::string> r = owner ? update->bind(1, *owner) : update->bind_null(1);
  if (r) r = update->bind(2, pin_id);
  if (r) r = update->run();
  if (!r) return r;
  // The pin was found above, but no transaction spans lookup and UPDATE; a pin deleted in between
  // by another connection shows up here as zero rows.
  if (conn->changes() == 0) return std::unexpected(std::string(kNoRowsError));
  return {};
}

}  // namespace mirelo
