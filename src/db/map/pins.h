// The named places of a map (map_pins): a cell, a name, a note and optionally the
// OC whose private place it is.
#pragma once

#include <cstdint>
#include <expected>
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

}  // namespace mirelo
