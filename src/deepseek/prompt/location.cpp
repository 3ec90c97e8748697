/*
 * Describes where an OC is as a short prompt text, built from the map of its world. The persona's
 * schedule and the map pins pick the current place; the terrain around it, the nearest pins,
 * today's places and the world's size then follow in that order. Without a current place a shorter
 * text about the map takes over. Database reads that the text depends on end in no block at all,
 * while a failed chunk count or owner lookup only weakens a sentence.
 */
#include "deepseek/prompt/location.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <fmt/core.h>

#include "base/text.h"
#include "base/time.h"
#include "db/connection.h"
#include "db/map/chunks.h"
#include "db/map/meta.h"
#include "db/map/pins.h"
#include "db/oc_registry.h"
#include "db/persona.h"
#include "db/worlds.h"
#include "deepseek/prompt/location_texts.h"
#include "schedule/daily_schedule.h"

namespace mirelo {

namespace {

using namespace location_text;

// In cells. The chunk box loaded by build_location_block and the disc walked by survey must both
// use this radius, since a cell whose chunk was not loaded reads as sea.
constexpr int64_t kSurveyRadius = 24;
constexpr size_t kMaxChars = 220;

// Offsets and squared distances of outside coordinates: a squared difference of
// two 32-bit cells does not fit in 64 bits.
using Square = unsigned __int128;

Square squared_distance(int64_t dx, int64_t dy) {
  auto sq = [](int64_t v) {
    // Widened before negating, because the negative of the smallest 64-bit value does not fit in
    // 64 bits.
    auto m = static_cast<Square>(v < 0 ? -static_cast<__int128>(v) : v);
    return m * m;
  };
  return sq(dx) + sq(dy);
}

double cell_distance(int64_t dx, int64_t dy) { return std::sqrt(static_cast<double>(squared_distance(dx, dy))); }

// Zero and below is sea whatever the scale. Above that the height is divided by the scale and
// rounded to the nearest whole number before the bands apply: with scale 2, height 88 gives 44 and
// is plain, 89 gives 44.5, rounds to 45 and is hills. A scale that is not positive counts as 1.
std::string_view height_label(int16_t h, double hypso_scale) {
  if (h <= 0) return kSea;
  double s = hypso_scale > 0 ? hypso_scale : 1.0;
  double r = std::floor(h / s + 0.5);
  // Clamped to the 32-bit range as the bands are read; infinities clamp too.
  r = std::clamp(r, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max()));
  if (r < 45) return kPlain;
  if (r < 70) return kHills;
  if (r < 112) return kMountains;
  return kSnowPeaks;
}

// Borrows the chunk list and the scales, so both must outlive it and the labels it returns.
struct Terrain {
  const std::vector<MapChunk>& chunks;
  const MapScales& scales;

  std::string_view label_at(int64_t x, int64_t y) const {
    // Chunks are 32 cells wide. The shift rounds down for negative cells as well, and the mask
    // below matches it: x = -1 lies in chunk -1 at column 31. Cells are stored row by row, so x =
    // 33, y = 2 is chunk (1, 0), index 2 * 32 + 1 = 65.
    int64_t cx = x >> 5;
    int64_t cy = y >> 5;
    const MapChunk* chunk = nullptr;
    for (const MapChunk& c : chunks)
      if (c.cx == cx && c.cy == cy) chunk = &c;
    if (chunk == nullptr) return kSea;
    size_t index = static_cast<size_t>((y & 31) * 32 + (x & 31));
    // A short overlay BLOB (stored as it came) reads as no brush past its end.
    unsigned overlay = index < chunk->overlay.size() ? static_cast<unsigned char>(chunk->overlay[index]) : 0;
    int16_t h = chunk->heights[index];
    if (overlay == 0) return height_label(h, scales.hypso_scale);
    // Overlay 0 means no brush, 1 to 8 index the fixed labels from 0, and higher values are looked
    // up in the map's own palette. A slot the palette lacks falls back to the height.
    if (overlay <= 8) return kBrushLabels[overlay - 1];
    for (const PaletteBrush& b : scales.palette)
      if (b.slot == static_cast<int32_t>(overlay)) return b.label;
    return height_label(h, scales.hypso_scale);
  }
};

// Label counts of one compass sector; a sector sees only a handful of labels.
struct SectorCounts {
  std::vector<std::pair<std::string_view, int>> counts;

  void add(std::string_view label) {
    for (auto& [l, n] : counts) {
      if (l == label) {
        ++n;
        return;
      }
    }
    counts.emplace_back(label, 1);
  }
  // The most frequent label; on a tie the smaller one in byte order.
  std::optional<std::string_view> most_frequent() const {
    std::optional<std::string_view> best;
    int best_count = 0;
    // Counts start at 1, so the first entry always sets best before a tie can read it.
    for (const auto& [l, n] : counts)
      if (n > best_count || (n == best_count && l < *best)) best = l, best_count = n;
    return best;
  }
};

// The terrain sentence around cell (x, y), or "" when every kept sector is plain.
std::string survey(const Terrain& terrain, int64_t x, int64_t y) {
  std::array<SectorCounts, 8> sectors;
  for (int64_t dy = -kSurveyRadius; dy <= kSurveyRadius; ++dy) {
    for (int64_t dx = -kSurveyRadius; dx <= kSurveyRadius; ++dx) {
      // Keeps a disc, not the square: (24, 0) gives 576 and stays, (17, 17) gives 578 and is
      // skipped. The centre cell has no direction.
      if ((dx == 0 && dy == 0) || dx * dx + dy * dy > kSurveyRadius * kSurveyRadius) continue;
      sectors[compass_sector(dx, dy)].add(terrain.label_at(x + dx, y + dy));
    }
  }
  std::vector<std::string> phrases;
  // Plain sectors are skipped without using up one of the four phrases. Sectors are visited from 0
  // upwards, so a fifth one worth telling is lost by its number, not by its importance.
  for (int sector = 0; sector < 8 && phrases.size() < 4; ++sector) {
    std::optional<std::string_view> found = sectors[sector].most_frequent();
    if (!found || *found == kPlain) continue;
    std::string_view best = *found;
    std::string_view word = kCompass[sector];
    if (best == kSea) {
      phrases.push_back(fmt::format(kSeaSide, word));
    } else if (best == kHills || best == kMountains || best == kSnowPeaks) {
      phrases.push_back(fmt::format(kHighland, word, best));
    } else {
      phrases.push_back(fmt::format(kPlainLand, word, best));
    }
  }
  if (phrases.empty()) return "";
  std::string out;
  for (size_t i = 0; i < phrases.size(); ++i) {
    if (i > 0) out += kPhraseJoin;
    out += phrases[i];
  }
  out += kSentenceEnd;
  return out;
}

// Empty for an unowned pin or the OC's own. When the owner cannot be looked up, the pin is still
// marked as somebody's.
std::string owner_suffix(const std::filesystem::path& db, const MapPin& pin, std::string_view oc_id) {
  if (!pin.oc_id || *pin.oc_id == oc_id) return "";
  auto entry = get_oc_registry_entry(db, *pin.oc_id);
  if (!entry || !*entry) return fmt::format(kOwnedBy, kSomebody);
  return fmt::format(kOwnedBy, (*entry)->display_name);
}

bool usable_by(const MapPin& pin, std::string_view oc_id) { return !pin.oc_id || *pin.oc_id == oc_id; }

// Only the pin's name is trimmed here, so the caller must pass a trimmed name. The first usable
// match in list order wins.
const MapPin* find_by_name(const std::vector<MapPin>& pins, std::string_view name, std::string_view oc_id) {
  for (const MapPin& p : pins)
    if (trim_ws(p.name) == name && usable_by(p, oc_id)) return &p;
  return nullptr;
}

// Tries the sources from the most to the least specific: the slot's pin id, the slot's location by
// name, the first pin the OC owns, then the persona's location by name. A pin id that matches
// nothing falls through to the name. The result points into pins, which must stay alive and
// unchanged while it is used.
const MapPin* current_place(const std::vector<MapPin>& pins, const std::optional<ScheduleSlot>& slot,
                            const OcPersona& persona, std::string_view oc_id) {
  if (slot && slot->pin_id) {
    for (const MapPin& p : pins)
      if (p.pin_id == *slot->pin_id) return &p;
  }
  if (slot && !trim_ws(slot->location).empty()) {
    if (const MapPin* p = find_by_name(pins, trim_ws(slot->location), oc_id)) return p;
  }
  for (const MapPin& p : pins)
    if (p.oc_id && *p.oc_id == oc_id) return &p;
  if (!trim_ws(persona.oc_location).empty()) return find_by_name(pins, trim_ws(persona.oc_location), oc_id);
  return nullptr;
}

// The side of a square with the same area as the chunks, whatever their real outline. Taking 32 by
// 32 cells a chunk, 4 chunks make 4096 cells, a side of 64, and "32" at 0.5 km per cell.
std::string world_size(int64_t chunk_count, double cell_km) {
  return distance_text(std::sqrt(static_cast<double>(chunk_count) * kChunkCells) * cell_km);
}

std::string nearby_places(const std::filesystem::path& db, const std::vector<MapPin>& pins, const MapPin& here,
                          double cell_km, std::string_view oc_id) {
  struct Other {
    const MapPin* pin;
    int64_t dx, dy;
  };
  std::vector<Other> others;
  for (const MapPin& p : pins)
    if (p.pin_id != here.pin_id)
      others.push_back({&p, int64_t{p.cell_x} - here.cell_x, int64_t{p.cell_y} - here.cell_y});
  // Compares exact integer squares, and the stable sort keeps pins at equal distance in list
  // order, so the same map gives the same text.
  std::stable_sort(others.begin(), others.end(), [](const Other& a, const Other& b) {
    return squared_distance(a.dx, a.dy) < squared_distance(b.dx, b.dy);
  });
  std::string out;
  for (size_t i = 0; i < others.size() && i < 4; ++i) {
    const Other& o = others[i];
    // Two pins may share a cell; compass_sector(0, 0) would then return sector 0 as if it were a
    // real direction.
    std::string_view where = o.dx == 0 && o.dy == 0 ? kSamePlace : kCompass[compass_sector(o.dx, o.dy)];
    out += fmt::format(kNearby, where, distance_text(cell_distance(o.dx, o.dy) * cell_km), o.pin->name,
                       owner_suffix(db, *o.pin, oc_id));
  }
  return out;
}

// Each schedule entry is matched by pin id first and by trimmed name second; entries that match no
// pin are left out. The name match ignores who owns the pin, unlike find_by_name.
std::string todays_places(const std::vector<MapPin>& pins, std::string_view daily_schedule) {
  auto schedule = parse_daily_schedule(daily_schedule);
  if (!schedule) return "";
  std::vector<const MapPin*> found;
  for (const auto& [key, entry] : *schedule) {
    const MapPin* pin = nullptr;
    if (entry.pin_id) {
      for (const MapPin& p : pins)
        if (p.pin_id == *entry.pin_id) pin = &p;
    }
    if (pin == nullptr) {
      for (const MapPin& p : pins) {
        if (trim_ws(p.name) == trim_ws(entry.location)) {
          pin = &p;
          break;
        }
      }
    }
    if (pin == nullptr) continue;
    // A place visited several times in the day is named once, at its first appearance.
    bool seen = std::any_of(found.begin(), found.end(), [&](const MapPin* f) { return f->pin_id == pin->pin_id; });
    if (!seen) found.push_back(pin);
  }
  if (found.empty()) return "";
  std::string names;
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0) names += kNameJoin;
    names += found[i]->name;
  }
  return fmt::format(kTodayPlaces, names);
}

std::optional<std::string> no_place_variant(const std::filesystem::path& db, const WorldMap& map,
                                            const std::vector<MapPin>& pins, std::string_view oc_id) {
  // A failed count reads as 0, which drops the size sentence but keeps the text as long as there
  // are pins.
  int64_t chunks = count_map_chunks(db, map.map_id).value_or(0);
  if (pins.empty() && chunks == 0) return std::nullopt;
  auto scales = get_map_scales(db, map.map_id);
  if (!scales || !*scales) return std::nullopt;
  std::string out(kNoPlaceStart);
  if (chunks > 0) out += fmt::format(kNoPlaceSize, world_size(chunks, (*scales)->cell_km));
  if (!pins.empty()) {
    std::string names;
    for (size_t i = 0; i < pins.size() && i < 8; ++i) {
      if (i > 0) names += kNameJoin;
      names += pins[i].name + owner_suffix(db, pins[i], oc_id);
    }
    // The number is the full count of pins, while at most eight of them are named.
    out += fmt::format(kNoPlacePins, pins.size(), names);
  } else {
    out += kNoPlaceNoPins;
  }
  out += kNoPlaceEnd;
  return out;
}

}  // namespace

int compass_sector(int64_t dx, int64_t dy) {
  double theta = std::atan2(-static_cast<double>(dy), static_cast<double>(dx)) * 180.0 / std::numbers::pi;
  if (theta < 0) theta += 360.0;
  return static_cast<int>(std::floor((theta + 22.5) / 45.0)) & 7;
}

// Whole kilometres from 10 up, one decimal below: 10.4 gives "10", 3.25 km keeps a decimal, and
// 9.96 still takes the second branch and prints "10.0".
std::string distance_text(double km) {
  if (km >= 10) return fmt::format("{:.0f}", std::round(km));
  return fmt::format("{:.1f}", km);
}

std::optional<std::string> build_location_block(const std::filesystem::path& db, std::string_view oc_id) {
  auto world = get_oc_world_id(db, oc_id);
  if (!world || !*world) return std::nullopt;
  auto persona = load_persona(db, oc_id);
  if (!persona || !*persona) return std::nullopt;
  // The slot is chosen by local time, the clock the schedule is matched against.
  std::optional<ScheduleSlot> slot =
      current_schedule_slot((*persona)->daily_schedule, format_local(now(), kHourMinFmt));

  auto map = get_or_create_map(db, **world);
  if (!map) return std::nullopt;
  auto conn = open_db(db);
  if (!conn) return std::nullopt;
  auto pins = list_map_pins(*conn, map->map_id);
  if (!pins) return std::nullopt;

  const MapPin* here = current_place(*pins, slot, **persona, oc_id);
  if (here == nullptr) return no_place_variant(db, *map, *pins, oc_id);

  std::string out(kHeading);
  std::string_view note = trim_ws(here->note);
  out += note.empty() ? fmt::format(kHere, here->name) : fmt::format(kHereWithNote, here->name, note);

  auto scales = get_map_scales(db, map->map_id);
  if (!scales || !*scales) return std::nullopt;
  int64_t x = here->cell_x;
  int64_t y = here->cell_y;
  // The shift turns the survey's edges into chunk numbers: for x = 10 they are -14 and 34, so
  // chunks -1 to 1 are loaded.
  auto chunks = list_chunks_in_box(db, map->map_id, (x - kSurveyRadius) >> 5, (x + kSurveyRadius) >> 5,
                                   (y - kSurveyRadius) >> 5, (y + kSurveyRadius) >> 5);
  if (!chunks) return std::nullopt;
  out += survey(Terrain{*chunks, **scales}, x, y);
  out += nearby_places(db, *pins, *here, (*scales)->cell_km, oc_id);
  out += todays_places(*pins, (*persona)->daily_schedule);
  int64_t count = count_map_chunks(db, map->map_id).value_or(0);
  if (count >= 1) out += fmt::format(kWorldSize, world_size(count, (*scales)->cell_km), pins->size());

  // The cut takes from the end, so the world size and today's places go before the current place
  // does. The newline is added afterwards, so a shortened block still ends its line.
  if (char_count(out) > kMaxChars) out = std::string(cut_chars(out, kMaxChars));
  out += '\n';
  return out;
}

}  // namespace mirelo
