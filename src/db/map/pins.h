// The named places of a map (map_pins): a cell, a name, a note and optionally the
// OC whose place it is.  Names are stored trimmed and cut to 30 characters,
// notes untrimmed and cut to 200.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace mirelo {

struct MapPin {
  std::string pin_id;
  std::string map_id;
  int32_t cell_x = 0;  // grows to the east
  int32_t cell_y = 0;  // grows to the south
  std::string name;
  std::string note;
  std::optional<std::string> oc_id;  // the owner; none for a pin without one

  bool operator==(const MapPin&) const = default;
};

// Oldest first (pins created in the same second keep the database's order).
std::expected<std::vector<MapPin>, std::string> list_map_pins(Connection& conn, std::string_view map_id);

// A new pin with a new v4 id, which it returns.  A blank name fails with
// map_text::kBlankPinName; an owner must pass check_pin_owner_world, and then an
// unknown map fails with "Query returned no rows".  The cell is not checked.
std::expected<std::string, std::string> insert_map_pin(const std::filesystem::path& db, std::string_view map_id,
                                                       int32_t cell_x, int32_t cell_y, std::string_view name,
                                                       std::string_view note,
                                                       const std::optional<std::string>& owner);

// New name and note under the same rules; an unknown pin fails with "Query
// returned no rows".  Cell and owner stay.
std::expected<void, std::string> update_pin_row(const std::filesystem::path& db, std::string_view pin_id,
                                                std::string_view name, std::string_view note);

// Succeeds whether or not the pin exists.
std::expected<void, std::string> delete_pin_row(const std::filesystem::path& db, std::string_view pin_id);

// Gives the pin an owner (checked like insert_map_pin's) or, with none, clears
// it; an unknown pin fails with "Query returned no rows".
std::expected<void, std::string> set_pin_owner_row(const std::filesystem::path& db, std::string_view pin_id,
                                                   const std::optional<std::string>& owner);

// The map must have a row and the OC a world (its registry row, read on a
// connection of its own), and the two worlds must be the same; otherwise
// map_text::kPinOwnerMismatch naming the OC.
std::expected<void, std::string> check_pin_owner_world(Connection& conn, const std::filesystem::path& db,
                                                       std::string_view map_id, std::string_view oc_id);

}  // namespace mirelo
