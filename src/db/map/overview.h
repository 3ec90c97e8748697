// The overview raster of a map: at level L every chunk becomes 2^L x 2^L pixels,
// each the mean colour of the cells it covers.  A cell's colour comes from its
// height (divided by the map's hypso_scale) read against fixed height bands,
// mixed with the colour of the brush painted on it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirelo {

// The largest raster drawn (w * h pixels); a larger one is refused before its
// buffer is allocated.
inline constexpr uint64_t kMaxOverviewPixels = 4194304;

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

struct MapOverview {
  int32_t origin_cx = 0;  // smallest cx of the map's chunks (0 without chunks)
  int32_t origin_cy = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  std::string rgb;  // w * h * 3 bytes, rows from the smallest cy, pixels from the smallest cx
};

// Level outside 0..3: map_text::kOverviewLevel before the database is opened.
// Chunks whose heights or overlay BLOB has the wrong length are logged and drawn
// with the colour of the missing chunks; the raster covers the bounding box of
// every chunk row.  Over kMaxOverviewPixels: map_text::kOverviewTooLarge.
std::expected<MapOverview, std::string> compute_overview(const std::filesystem::path& db, std::string_view map_id,
                                                         int32_t level);

// A palette colour "#rrggbb": each pair read as an unsigned hexadecimal number
// (a leading "+" reads the digit after it); none when it does not parse.
std::optional<Rgb> parse_palette_color(std::string_view color);

}  // namespace mirelo
