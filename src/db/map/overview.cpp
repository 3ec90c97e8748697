#include "db/map/overview.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/core.h>

#include "base/log.h"
#include "db/connection.h"
#include "db/map/map.h"
#include "db/map/map_texts.h"
#include "db/read_ahead.h"
#include "db/query.h"

namespace mirelo {

namespace {

struct HeightBand {
  int32_t from;  // lowest display height of the band
  Rgb color;
};

#include "db/map/overview_colors.inc"

// Display heights are clamped to -128..127: the bands and the brush fading
// (brush below 61, blend from 61 to 99, band from 100) cannot tell more apart.
constexpr int kMinDisplay = -128;
constexpr int kMaxDisplay = 127;
constexpr int kBrushBelow = 61;
constexpr int kBandFrom = 100;

Rgb band_color(int64_t d) {
  for (const HeightBand& band : kHeightBands)
    if (d >= band.from) return band.color;
  return kHeightBands[std::size(kHeightBands) - 1].color;
}

// floor(v + 0.5) as a 32-bit integer, saturating; NaN gives 0.
int32_t round_display(double v) {
  double f = std::floor(v + 0.5);
  if (std::isnan(f)) return 0;
  if (f <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (f >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(f);
}

uint8_t blend_channel(uint8_t band, uint8_t brush, double t) {
  double v = std::round((static_cast<double>(band) - brush) * t + brush);
  return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

// A colour with its channels 21 bits apart, so the colours of up to 8192 cells
// (a chunk has 1024) add up in one integer without a carry between channels.
using PackedRgb = uint64_t;
constexpr int kChannelBits = 21;
constexpr PackedRgb kChannelMask = (PackedRgb{1} << kChannelBits) - 1;

constexpr PackedRgb pack(Rgb c) {
  return PackedRgb{c.r} | PackedRgb{c.g} << kChannelBits | PackedRgb{c.b} << (2 * kChannelBits);
}

constexpr size_t kDisplayLevels = kMaxDisplay - kMinDisplay + 1;
using ColorRow = std::array<PackedRgb, kDisplayLevels>;  // colour by display height - kMinDisplay

// The band colour of every display height: the same for every map, built once.
const ColorRow& band_row() {
  static const ColorRow row = [] {
    ColorRow r{};
    for (int d = kMinDisplay; d <= kMaxDisplay; ++d) r[d - kMinDisplay] = pack(band_color(d));
    return r;
  }();
  return row;
}

// The colour of every display height under one brush: the brush below 61, the
// band from 100, a blend of the two between.
ColorRow brush_row(Rgb brush) {
  const ColorRow& bands = band_row();
  ColorRow r{};
  for (int d = kMinDisplay; d <= kMaxDisplay; ++d) {
    const size_t i = static_cast<size_t>(d - kMinDisplay);
    Rgb band = band_color(d);
    if (d < kBrushBelow) {
      r[i] = pack(brush);
    } else if (d >= kBandFrom) {
      r[i] = bands[i];
    } else {
      double t = (d - 60) / 40.0;
      r[i] = pack({blend_channel(band.r, brush.r, t), blend_channel(band.g, brush.g, t),
                   blend_channel(band.b, brush.b, t)});
    }
  }
  return r;
}

// Everything a cell's colour depends on, prepared once per call: the display
// height (index into a colour row) of every 16-bit value, and the colour row of
// every overlay value (the band row where the value has no brush).
class CellColors {
 public:
  CellColors(double divisor, const std::array<std::optional<Rgb>, 256>& brushes) {
    fill_levels(divisor);
    size_t used = 0;
    for (const auto& b : brushes) used += b.has_value();
    brush_rows_.reserve(used);  // rows_ points into it
    for (size_t o = 0; o < 256; ++o) {
      rows_[o] = &band_row();
      if (o == 0 || !brushes[o]) continue;
      brush_rows_.push_back(brush_row(*brushes[o]));
      rows_[o] = &brush_rows_.back();
    }
  }

  // One cell without a brush.
  PackedRgb plain(const unsigned char* height) const { return (*rows_[0])[level_[height[0] | height[1] << 8]]; }

  // The colours of the four cells from `cell` on, added up; their heights and
  // overlay values are read in one load each (the stored order is the machine's).
  PackedRgb plain4(const unsigned char* heights, int cell) const {
    const uint64_t h = load<uint64_t>(heights + 2 * cell);
    const ColorRow& bands = *rows_[0];
    return (bands[level_[h & 0xffff]] + bands[level_[h >> 16 & 0xffff]]) +
           (bands[level_[h >> 32 & 0xffff]] + bands[level_[h >> 48]]);
  }
  PackedRgb at4(const unsigned char* heights, const unsigned char* overlay, int cell) const {
    const uint64_t h = load<uint64_t>(heights + 2 * cell);
    const uint32_t o = load<uint32_t>(overlay + cell);
    return (at(h, o) + at(h >> 16, o >> 8)) + (at(h >> 32, o >> 16) + at(h >> 48, o >> 24));
  }

 private:
  // The level never falls as the height rises (division by a positive number,
  // rounding and clamping all keep order), so the heights fall into at most
  // 256 runs of one level, whose ends bisection finds.
  void fill_levels(double divisor) {
    auto level_of = [divisor](int h) {
      const int32_t d = divisor == 1.0 ? h : round_display(h / divisor);
      return static_cast<uint8_t>(std::clamp(d, kMinDisplay, kMaxDisplay) - kMinDisplay);
    };
    for (int h = INT16_MIN; h <= INT16_MAX;) {
      const uint8_t level = level_of(h);
      int last = h;  // the run's last height lies in [last, top]
      for (int top = INT16_MAX; last < top;) {
        const int mid = last + (top - last + 1) / 2;
        if (level_of(mid) == level)
          last = mid;
        else
          top = mid - 1;
      }
      for (int v = h; v <= last; ++v) level_[static_cast<uint16_t>(v)] = level;
      h = last + 1;
    }
  }

  static_assert(std::endian::native == std::endian::little);
  template <class T>
  static T load(const unsigned char* bytes) {
    T v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
  }
  // The cell whose height and overlay value are the low bits.
  PackedRgb at(uint64_t height, uint32_t overlay) const { return (*rows_[overlay & 0xff])[level_[height & 0xffff]]; }

  std::array<uint8_t, 65536> level_{};
  std::array<const ColorRow*, 256> rows_{};
  std::vector<ColorRow> brush_rows_;
};

// The sums of the cells of each pixel of one chunk, then their rounded means.
// `four(cell)` gives the packed colours of four cells added up (a pixel is at
// least 4 cells wide).
template <class Four>
void sum_chunk(int level, uint8_t* out, Four four) {
  const int n = 1 << level;
  const int shift = 5 - level;  // cell to pixel: divide by s
  const uint32_t k = 1u << (2 * shift);
  std::array<PackedRgb, 64> sums{};
  for (int y = 0; y < kChunkSide; ++y) {
    PackedRgb* row = &sums[static_cast<size_t>((y >> shift) * n)];
    const int first = y * kChunkSide;
    if (n == 1) {  // level 0: one pixel, one running sum
      PackedRgb s = 0;
      for (int x = 0; x < kChunkSide; x += 4) s += four(first + x);
      row[0] += s;
      continue;
    }
    for (int x = 0; x < kChunkSide; x += 4) row[x >> shift] += four(first + x);
  }
  for (int i = 0; i < n * n; ++i)
    for (int c = 0; c < 3; ++c)
      out[i * 3 + c] = static_cast<uint8_t>((((sums[i] >> (c * kChannelBits)) & kChannelMask) + k / 2) / k);
}

// Whether any overlay value of a chunk is set, eight at a time.
bool any_overlay(const unsigned char* overlay) {
  uint64_t any = 0;
  for (size_t i = 0; i < kChunkCells; i += 8) {
    uint64_t eight;
    std::memcpy(&eight, overlay + i, sizeof eight);
    any |= eight;
  }
  return any != 0;
}

// The n x n pixels of one chunk (n = 2^level), each the rounded mean of the
// s x s cells it covers (s = 32 / n).  An unpainted chunk of one height (a new
// one is all 0) is that height's band colour throughout.
void draw_chunk(const CellColors& colors, std::string_view heights, std::string_view overlay, int level,
                uint8_t* out) {
  const auto* hb = reinterpret_cast<const unsigned char*>(heights.data());
  const auto* ob = reinterpret_cast<const unsigned char*>(overlay.data());
  if (any_overlay(ob)) {
    sum_chunk(level, out, [&](int i) { return colors.at4(hb, ob, i); });
  } else if (std::memcmp(hb, hb + 2, kHeightsBlobBytes - 2) == 0) {
    const PackedRgb color = colors.plain(hb);
    for (int i = 0; i < 1 << (2 * level); ++i)
      for (int c = 0; c < 3; ++c) out[i * 3 + c] = static_cast<uint8_t>((color >> (c * kChannelBits)) & kChannelMask);
  } else {
    sum_chunk(level, out, [&](int i) { return colors.plain4(hb, i); });
  }
}

struct Bounds {
  int64_t min_cx = 0, max_cx = 0, min_cy = 0, max_cy = 0;
  bool any = false;

  void add(int64_t cx, int64_t cy) {
    if (!any) {
      min_cx = max_cx = cx;
      min_cy = max_cy = cy;
      any = true;
      return;
    }
    min_cx = std::min(min_cx, cx);
    max_cx = std::max(max_cx, cx);
    min_cy = std::min(min_cy, cy);
    max_cy = std::max(max_cy, cy);
  }
  // Pixels of the raster at n pixels per chunk side (up to 2^70: 128 bits).
  unsigned __int128 pixels(int n) const {
    auto w = static_cast<unsigned __int128>(max_cx - min_cx + 1) * static_cast<unsigned>(n);
    auto h = static_cast<unsigned __int128>(max_cy - min_cy + 1) * static_cast<unsigned>(n);
    return w * h;
  }
};

std::expected<double, std::string> read_hypso(Connection& conn, std::string_view map_id) {
  auto stmt = prepare_bound(conn, "SELECT hypso_scale FROM maps WHERE map_id = ?1", map_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return 1.0;
  return read_double(*stmt, 0, "hypso_scale");
}

// Overlay value -> brush colour: the built-in ones, then for 9..255 the first
// palette row of that slot whose colour parses.
std::expected<std::array<std::optional<Rgb>, 256>, std::string> read_brushes(Connection& conn,
                                                                             std::string_view map_id) {
  std::array<std::optional<Rgb>, 256> brushes;
  for (size_t i = 0; i < std::size(kBuiltinBrushes); ++i) brushes[i + 1] = kBuiltinBrushes[i];
  auto stmt = prepare_bound(conn, "SELECT slot, color FROM map_palette WHERE map_id = ?1", map_id);
  if (!stmt) return std::unexpected(stmt.error());
  std::array<bool, 256> taken{};
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return brushes;
    auto slot = read_int32(*stmt, 0, "slot");
    if (!slot) return std::unexpected(slot.error());
    auto color = read_text(*stmt, 1, "color");
    if (!color) return std::unexpected(color.error());
    auto rgb = parse_palette_color(*color);
    if (!rgb || *slot < kFirstCustomSlot || *slot > 255 || taken[*slot]) continue;
    taken[*slot] = true;
    brushes[*slot] = *rgb;
  }
}

// The statement that reads the map's chunk rows, in rowid order (mostly file
// order).  Where the map's rows fill at least half the rowids between its
// first and last, the table is read straight through that range, skipping
// other maps' rows (at most as many as its own); otherwise each row is looked
// up from the sorted list of the map's rowids.
std::expected<Statement, std::string> prepare_chunk_scan(Connection& conn, std::string_view map_id) {
  auto span = prepare_bound(conn, "SELECT count(*), min(rowid), max(rowid) FROM map_chunks WHERE map_id = ?1",
                            map_id);
  if (!span) return std::unexpected(span.error());
  if (auto row = span->step(); !row) return std::unexpected(row.error());
  auto count = read_int64(*span, 0, "count");
  if (!count) return std::unexpected(count.error());
  if (*count > 0) {
    auto first = read_int64(*span, 1, "min");
    if (!first) return std::unexpected(first.error());
    auto last = read_int64(*span, 2, "max");
    if (!last) return std::unexpected(last.error());
    if (static_cast<uint64_t>(*last) - static_cast<uint64_t>(*first) < 2 * static_cast<uint64_t>(*count))
      return prepare_bound(conn,
                           "SELECT cx, cy, heights, overlay FROM map_chunks NOT INDEXED "
                           "WHERE rowid BETWEEN ?2 AND ?3 AND map_id = ?1",
                           map_id, *first, *last);
  }
  return prepare_bound(conn,
                       "SELECT cx, cy, heights, overlay FROM map_chunks "
                       "WHERE rowid IN (SELECT rowid FROM map_chunks WHERE map_id = ?1)",
                       map_id);
}

}  // namespace

std::optional<Rgb> parse_palette_color(std::string_view color) {
  if (color.size() != 7 || color[0] != '#') return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  uint8_t channel[3];
  for (int i = 0; i < 3; ++i) {
    char a = color[1 + 2 * i], b = color[2 + 2 * i];
    int hi = a == '+' ? 0 : digit(a);
    int lo = digit(b);
    if (hi < 0 || lo < 0) return std::nullopt;
    channel[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Rgb{channel[0], channel[1], channel[2]};
}

std::expected<MapOverview, std::string> compute_overview(const std::filesystem::path& db, std::string_view map_id,
                                                         int32_t level) {
  if (level < 0 || level > 3) return map_conversion_error(fmt::format(map_text::kOverviewLevel, level));
  const int n = 1 << level;
  const size_t block = static_cast<size_t>(n * n * 3);

  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto hypso = read_hypso(*conn, map_id);
  if (!hypso) return std::unexpected(hypso.error());
  const double divisor = *hypso > 0 ? *hypso : 1.0;  // NaN too
  auto brushes = read_brushes(*conn, map_id);
  if (!brushes) return std::unexpected(brushes.error());
  const auto colors = std::make_unique<CellColors>(divisor, *brushes);

  // One pass over the rows: each usable chunk is drawn into its own small block
  // at once, so no BLOB is kept.  Once the box outgrows the cap nothing more is
  // drawn, but the rows are still read for the exact size in the message.
  // The rows fill about a page each.  They are visited in rowid order, which
  // is mostly file order, through a connection of the overview's own that
  // reads the file in large windows (db/read_ahead.h); it is closed when the
  // scan is done.  Its two statements share one read transaction: they see the
  // same rows, and the windows last from one to the other.
  auto reader = open_db_read_ahead(db);
  if (!reader) return std::unexpected(reader.error());
  auto read = Transaction::begin(*reader, TxMode::kDeferred);
  if (!read) return std::unexpected(read.error());
  auto stmt = prepare_chunk_scan(*reader, map_id);
  if (!stmt) return std::unexpected(stmt.error());
  Bounds box;
  std::vector<ChunkCoord> drawn;
  std::string blocks;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto cx = read_int32(*stmt, 0, "cx");
    if (!cx) return std::unexpected(cx.error());
    auto cy = read_int32(*stmt, 1, "cy");
    if (!cy) return std::unexpected(cy.error());
    auto heights = read_blob_view(*stmt, 2, "heights");
    if (!heights) return std::unexpected(heights.error());
    auto overlay = read_blob_view(*stmt, 3, "overlay");
    if (!overlay) return std::unexpected(overlay.error());
    box.add(*cx, *cy);
    if (heights->size() != kHeightsBlobBytes) {
      log_error("map", map_text::kOverviewBadHeights, map_id, *cx, *cy,
                fmt::format(map_text::kBadHeightsBlob, heights->size(), kHeightsBlobBytes));
      continue;
    }
    if (overlay->size() != kOverlayBlobBytes) {
      log_error("map", map_text::kOverviewBadOverlay, map_id, *cx, *cy, overlay->size());
      continue;
    }
    if (box.pixels(n) > kMaxOverviewPixels) continue;
    drawn.emplace_back(*cx, *cy);
    blocks.resize(blocks.size() + block);
    draw_chunk(*colors, *heights, *overlay, level, reinterpret_cast<uint8_t*>(blocks.data() + blocks.size() - block));
  }

  MapOverview out;
  if (!box.any) return out;
  if (box.pixels(n) > kMaxOverviewPixels)
    return map_conversion_error(fmt::format(map_text::kOverviewTooLarge, box.pixels(n)));
  out.origin_cx = static_cast<int32_t>(box.min_cx);
  out.origin_cy = static_cast<int32_t>(box.min_cy);
  out.w = static_cast<uint32_t>((box.max_cx - box.min_cx + 1) * n);
  out.h = static_cast<uint32_t>((box.max_cy - box.min_cy + 1) * n);

  const int32_t missing_height = *hypso > 0 ? round_display(-8.0 / *hypso) : -8;
  const Rgb missing = band_color(missing_height);
  out.rgb.resize(static_cast<size_t>(out.w) * out.h * 3);
  for (size_t i = 0; i < out.rgb.size(); i += 3) {
    out.rgb[i] = static_cast<char>(missing.r);
    out.rgb[i + 1] = static_cast<char>(missing.g);
    out.rgb[i + 2] = static_cast<char>(missing.b);
  }
  for (size_t k = 0; k < drawn.size(); ++k) {
    const size_t col = static_cast<size_t>(drawn[k].first - box.min_cx) * n;
    const size_t top = static_cast<size_t>(drawn[k].second - box.min_cy) * n;
    const char* src = blocks.data() + k * block;
    for (int v = 0; v < n; ++v)
      std::copy_n(src + static_cast<size_t>(v * n) * 3, n * 3, out.rgb.data() + ((top + v) * out.w + col) * 3);
  }
  return out;
}

}  // namespace mirelo
