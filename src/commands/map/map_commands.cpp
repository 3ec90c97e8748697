/*
 * Shapes map data from the store into the JSON the front-end reads. The two views of a whole map
 * go through existing_world, which settles the world id and proves the world exists, and then
 * share map_head and pins_json. Chunk batches and overviews take a map id instead and go straight
 * to the store. Binary data travels as Base64, since JSON text cannot carry raw bytes.
 */
#include "commands/map/map_commands.h"

#include <fmt/core.h>

#include "base/encoding.h"
#include "commands/map/map_texts.h"
#include "db/map/chunks.h"
#include "db/map/meta.h"
#include "db/map/overview.h"
#include "db/meta.h"
#include "db/worlds.h"

namespace mirelo {

namespace {

// The world's record, for its name; an unknown world is refused before any map
// row could be made for it.
std::expected<World, std::string> existing_world(const std::filesystem::path& db,
                                                 const std::optional<std::string>& world_id) {
  // Three outcomes are kept apart: no id could be settled, the database failed, or the query
  // worked and found no world. Only the last gets the not-found text.
  auto id = resolve_map_world_id(db, world_id);
  if (!id) return std::unexpected(id.error());
  auto world = get_world(db, *id);
  if (!world) return std::unexpected(world.error());
  if (!*world) return std::unexpected(fmt::format(map_cmd_text::kWorldNotFoundId, *id));
  return std::move(**world);
}

// The members every view of a map starts with.
Json map_head(const WorldMap& map, const World& world) {
  // Returns an object that the callers extend with their own members, so a member added here shows
  // up in both get_map and get_map_meta.
  return Json{{"map_id", map.map_id},           {"world_id", world.world_id},
              {"world_name", world.name},       {"cell_km", map.cell_km},
              {"hypso_scale", map.hypso_scale}, {"height_scale_3d", map.height_scale_3d}};
}

// A pin as the front-end sees it: without its map id, no owner as null.
Json pins_json(const std::vector<MapPin>& pins) {
  // Starts as an explicit array so that a map without pins yields [] and not null.
  Json out = Json::array();
  for (const MapPin& p : pins)
    out.push_back(Json{{"pin_id", p.pin_id},
                       {"cell_x", p.cell_x},
                       {"cell_y", p.cell_y},
                       {"name", p.name},
                       {"note", p.note},
                       {"oc_id", p.oc_id ? Json(*p.oc_id) : Json(nullptr)}});
  return out;
}

}  // namespace

std::expected<std::string, std::string> resolve_map_world_id(const std::filesystem::path& db,
                                                             const std::optional<std::string>& world_id) {
  // A given id is returned without a lookup; callers that need the world to exist must check that
  // themselves, as existing_world does.
  if (world_id) return *world_id;
  auto world = get_oc_world_id(db, get_active_oc_id(db));
  if (!world) return std::unexpected(world.error());
  if (!*world) return std::unexpected(std::string(map_cmd_text::kNoWorldForOc));
  return std::move(**world);
}

std::expected<Json, std::string> get_map(const std::filesystem::path& db, const std::optional<std::string>& world_id) {
  auto world = existing_world(db, world_id);
  if (!world) return std::unexpected(world.error());
  // Must follow the world check, because loading makes the map row when there is none yet.
  auto map = load_map_full(db, world->world_id);
  if (!map) return std::unexpected(map.error());
  Json view = map_head(map->world_map, *world);
  view["chunks"] = to_json(map->chunks);
  view["palette"] = to_json(map->palette);
  view["pins"] = pins_json(map->pins);
  return view;
}

std::expected<Json, std::string> get_map_meta(const std::filesystem::path& db,
                                              const std::optional<std::string>& world_id) {
  auto world = existing_world(db, world_id);
  if (!world) return std::unexpected(world.error());
  auto meta = load_map_meta(db, world->world_id);
  if (!meta) return std::unexpected(meta.error());
  Json view = map_head(meta->world_map, *world);
  view["palette"] = to_json(meta->palette);
  view["pins"] = pins_json(meta->pins);
  // The coordinates tell the front-end which chunks exist, so it can fetch their contents in
  // portions through get_map_chunk_batch.
  view["chunk_coords"] = to_json(meta->chunk_coords);
  return view;
}

std::expected<Json, std::string> get_map_chunk_batch(const std::filesystem::path& db, std::string_view map_id,
                                                     const std::vector<ChunkCoord>& coords) {
  auto batch = get_chunk_batch(db, map_id, coords);
  if (!batch) return std::unexpected(batch.error());
  // The reader needs both members together: it walks `present` and takes the next 3072 bytes (2048
  // of heights, 1024 of overlay) for each 1. Asking for A, B and C with B absent gives [1,0,1] and
  // 6144 bytes, A's then C's.
  Json present = Json::array();
  std::string data;
  // An upper bound, reached when every requested chunk is present.
  data.reserve(batch->size() * (kHeightsBlobBytes + kOverlayBlobBytes));
  for (const auto& chunk : *batch) {
    present.push_back(chunk ? 1 : 0);
    // The 0 is already recorded; an absent chunk adds no filler bytes, so later chunks move up.
    if (!chunk) continue;
    data += chunk->heights;
    data += chunk->overlay;
  }
  // Encoded once over the joined bytes, so padding can occur only at the very end.
  return Json{{"present", std::move(present)}, {"data_b64", base64_encode(data)}};
}

std::expected<Json, std::string> get_map_overview(const std::filesystem::path& db, std::string_view map_id,
                                                  int32_t level) {
  auto overview = compute_overview(db, map_id, level);
  if (!overview) return std::unexpected(overview.error());
  // The origin and size come from the computed raster, not from the request, so the front-end
  // needs them to place the pixels.
  return Json{{"level", level},        {"origin_cx", overview->origin_cx}, {"origin_cy", overview->origin_cy},
              {"w", overview->w},      {"h", overview->h},                 {"rgb_b64", base64_encode(overview->rgb)}};
}

}  // namespace mirelo
