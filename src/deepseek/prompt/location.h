// The OC's sense of place (【方位感知】): where it is on its world's map, the land
// around it by compass direction, the marked places nearby, the places today's
// schedule passes through and the size of the world; or, when no place can be
// taken as its position, a shorter description of the map.  Reads stored data
// only.  Reading a world's map creates its empty map row when it has none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirelo {

// The block, ending in a line break, or nothing (no world, no map content, or a
// failed read).  Never fails.
std::optional<std::string> build_location_block(const std::filesystem::path& db, std::string_view oc_id);

// The compass word index (0 east, counter-clockwise) of an offset in cells;
// y grows to the south.
int compass_sector(int64_t dx, int64_t dy);

// Kilometres as the block prints them: one decimal below 10, else the nearest
// whole number (halves away from zero).
std::string distance_text(double km);

}  // namespace mirelo
