// The dispatcher of dispatch_fixture.h on a database at the current schema,
// with a world "w1" (named "One") whose OC "oc1" is the active OC, and helpers
// for the map tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/dispatch_fixture.h"
#include "base/hash.h"
#include "base/json_read.h"
#include "db/map/chunks.h"
#include "db/map/map.h"
#include "support/migrated_db.h"
#include "support/migration_db.h"

namespace mirelo::test {

class MapTest : public MigratedDb, public Dispatching {
 protected:
  MapTest() : Dispatching(db()) {
    sql("INSERT INTO worlds (world_id, name) VALUES ('w1', 'One'), ('w2', 'Two');"
        "INSERT INTO oc_registry (oc_id, display_name, world_id) VALUES ('oc1', 'A', 'w1'), ('oc2', 'B', 'w2'),"
        " ('loner', 'C', NULL);"
        "INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', 'oc1')");
  }

  // The value of a command that must succeed.
  Json ok(std::string_view name, Json args) {
    InvokeReply r = call(name, std::move(args));
    if (!r) {
      ADD_FAILURE() << name << ": " << write_json(r.error());
      return Json();
    }
    return *r;
  }
  Json parse(std::string_view text) const { return parse_json(text).value(); }

  bool upsert_chunks(const std::string& map_id, const std::vector<MapChunk>& chunks) const {
    auto r = upsert_map_chunks(db(), map_id, chunks);
    if (!r) ADD_FAILURE() << r.error();
    return r.has_value();
  }

  // The id of w1's map, created through get_map_meta.
  std::string map_w1() { return ok("get_map_meta", Json::object())["map_id"].get<std::string>(); }

  // Every row of the five map tables, for comparing before and after; BLOBs by
  // their digest.
  std::vector<std::string> map_tables() const {
    std::vector<std::string> rows;
    for (const char* q :
         {"SELECT quote(map_id)||quote(world_id)||quote(cell_km)||quote(hypso_scale)||quote(height_scale_3d) "
          "FROM maps ORDER BY map_id",
          "SELECT 'c'||quote(map_id)||quote(cx)||quote(cy)||hex(heights)||'/'||hex(overlay) FROM map_chunks "
          "ORDER BY map_id, cx, cy",
          "SELECT 'b'||quote(map_id)||quote(cx)||quote(cy)||hex(heights)||'/'||hex(overlay) FROM map_chunks_backup "
          "ORDER BY map_id, cx, cy",
          "SELECT quote(map_id)||quote(slot)||quote(color)||quote(label) FROM map_palette ORDER BY map_id, slot",
          "SELECT quote(pin_id)||quote(map_id)||quote(cell_x)||quote(cell_y)||quote(name)||quote(note)||"
          "quote(oc_id) FROM map_pins ORDER BY pin_id"}) {
      for (std::string row : query_column(db(), q)) {
        if (row[0] == 'c' || row[0] == 'b') row = row.substr(0, 60) + " sha256 " + sha256_hex(row);
        rows.push_back(std::move(row));
      }
    }
    return rows;
  }
};

// A chunk whose every height is `h` and every overlay value `o`.
inline MapChunk flat_chunk(int32_t cx, int32_t cy, int16_t h = 0, uint8_t o = 0) {
  return MapChunk{cx, cy, std::vector<int16_t>(kChunkCells, h), std::vector<uint8_t>(kOverlayBlobBytes, o)};
}

// Stores a chunk row as given, BLOB lengths included (hex of the bytes).
inline std::string chunk_row_sql(std::string_view map_id, int64_t cx, int64_t cy, size_t heights_bytes,
                                 size_t overlay_bytes, std::string_view table = "map_chunks") {
  return fmt::format("INSERT INTO {} (map_id, cx, cy, heights, overlay) VALUES ('{}', {}, {}, zeroblob({}), "
                     "zeroblob({}))",
                     table, map_id, cx, cy, heights_bytes, overlay_bytes);
}

}  // namespace mirelo::test
