// get_map, get_map_meta, save_map_palette and set_map_cell_km through the
// dispatcher.
#include <gtest/gtest.h>

#include <cmath>

#include "base/random.h"
#include "commands/map/map_texts.h"
#include "db/map/map_texts.h"
#include "db/map/meta.h"
#include "map_fixture.h"

namespace mirelo::test {
namespace {

using MapMeta = MapTest;

// Runs the map metadata commands by name and compares their replies, often as whole JSON text, so
// that key order and number format count as well as values. Reads go by world: get_map and
// get_map_meta take a worldId or fall back to the active OC's world, and create the map on first
// use. Writes go by map: a test takes the id from map_w1 or from a read, passes it as mapId, and
// then reads back or counts rows in SQL. update_map_cell_km and delete_world_map are called
// directly on the database.
TEST_F(MapMeta, ANewWorldGetsItsMapOnce) {
  Json first = ok("get_map_meta", Json::object());
  std::string id = first["map_id"].get<std::string>();
  EXPECT_TRUE(parse_uuid(id));
  EXPECT_EQ(write_json(first), fmt::format(R"({{"map_id":"{}","world_id":"w1","world_name":"One","cell_km":0.1,)"
                                           R"("hypso_scale":1.0,"height_scale_3d":0.35,"palette":[],"pins":[],)"
                                           R"("chunk_coords":[]}})",
                                           id));
  EXPECT_EQ(ok("get_map_meta", parse(R"({"worldId":"w1"})"))["map_id"], id);
  EXPECT_EQ(ok("get_map", Json::object())["map_id"], id);
  // Three reads, with and without a worldId, must share one row; the count would show a second row
  // that equal ids alone could hide.
  EXPECT_EQ(count("SELECT COUNT(*) FROM maps"), 1);
  // Another world, another map.
  EXPECT_NE(ok("get_map", parse(R"({"worldId":"w2"})"))["map_id"], id);
}

TEST_F(MapMeta, WorldResolutionFailuresMakeNoMap) {
  const std::string not_found = fmt::format(map_cmd_text::kWorldNotFoundId, "nosuch");
  const std::string no_world(map_cmd_text::kNoWorldForOc);
  for (const char* command : {"get_map", "get_map_meta"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(error_text(command, parse(R"({"worldId":"nosuch"})")), not_found);
    // An empty worldId is a given id that matches no world, whereas null, further down, counts as
    // absent and falls back to the active OC.
    EXPECT_EQ(error_text(command, parse(R"({"worldId":""})")), fmt::format(map_cmd_text::kWorldNotFoundId, ""));
    sql("UPDATE app_meta SET value = 'loner' WHERE key = 'active_oc_id'");  // an OC without a world
    EXPECT_EQ(error_text(command, Json::object()), no_world);
    sql("UPDATE app_meta SET value = 'ghost' WHERE key = 'active_oc_id'");  // no registry row
    EXPECT_EQ(error_text(command, parse(R"({"worldId":null})")), no_world);
    sql("UPDATE app_meta SET value = 'oc1' WHERE key = 'active_oc_id'");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM maps"), 0);
}

TEST_F(MapMeta, WholeMapViewInOrderWithPinsWithoutMapId) {
  std::string map = map_w1();
  // Stored as (1,0), (0,1), (0,0) and expected back as (0,0), (1,0), (0,1): chunks sort by cy
  // first, then cx.
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(1, 0, 7, 2), flat_chunk(0, 1), flat_chunk(0, 0)}));
  // A brush may be an array of slot, color and label or an object with those keys, and one list
  // may mix both forms.
  ok("save_map_palette", Json{{"mapId", map}, {"brushes", parse(R"([[12,"#AbCdEf","b"],{"slot":9,"color":"#000000","label":"a"}])")}});
  // Neither coordinate has to fall inside a stored chunk: this cell lies far outside the three
  // saved above.
  ok("add_map_pin", Json{{"mapId", map}, {"cellX", -5}, {"cellY", 99999}, {"name", "p"}, {"note", ""}, {"ocId", "oc1"}});

  Json view = ok("get_map", Json::object());
  std::vector<std::string> keys;
  for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"map_id", "world_id", "world_name", "cell_km", "hypso_scale",
                                            "height_scale_3d", "chunks", "palette", "pins"}));
  ASSERT_EQ(view["chunks"].size(), 3u);
  EXPECT_EQ(view["chunks"][0]["cx"], 0);
  EXPECT_EQ(view["chunks"][1]["cx"], 1);
  EXPECT_EQ(view["chunks"][2]["cy"], 1);
  EXPECT_EQ(view["chunks"][1], to_json(flat_chunk(1, 0, 7, 2)));
  EXPECT_EQ(write_json(view["palette"]),
            R"([{"slot":9,"color":"#000000","label":"a"},{"slot":12,"color":"#AbCdEf","label":"b"}])");
  ASSERT_EQ(view["pins"].size(), 1u);
  Json pin = view["pins"][0];
  EXPECT_TRUE(parse_uuid(pin["pin_id"].get<std::string>()));
  // The id differs from run to run, so it is checked as a UUID and removed before the rest is
  // compared as text.
  pin.erase("pin_id");
  EXPECT_EQ(write_json(pin), R"({"cell_x":-5,"cell_y":99999,"name":"p","note":"","oc_id":"oc1"})");

  Json meta = ok("get_map_meta", Json::object());
  EXPECT_EQ(write_json(meta["chunk_coords"]), "[[0,0],[1,0],[0,1]]");
  EXPECT_EQ(meta["pins"], view["pins"]);
}

TEST_F(MapMeta, PaletteChecksEveryBrushBeforeWriting) {
  std::string map = map_w1();
  // This palette must survive each refusal below; the last line of the test reads it back.
  ok("save_map_palette", Json{{"mapId", map}, {"brushes", parse(R"([[10,"#101010","old"]])")}});
  const std::string slot = fmt::format(map_text::kBrushSlotTooLow, 9);
  const std::string color(map_text::kBadBrushColor);
  // Blank covers the empty label, ASCII spaces and U+3000, which parse decodes from its JSON
  // escape.
  const std::string label(map_text::kBlankBrushLabel);
  const struct {
    const char* brushes;
    // A reference to one of the three strings above, which outlive the array.
    const std::string& error;
  } cases[] = {
      {R"([[8,"#000000","x"]])", slot},
      {R"([[-1,"#zzzzzz",""]])", slot},  // the slot is checked first
      {R"([[9,"#12345G","x"]])", color},
      {R"([[9,"12345678","x"]])", color},
      {R"([[9,"#1234567","x"]])", color},
      {R"([[9,"#abc","x"]])", color},
      {R"([[9,"#000000","   "]])", label},
      {R"([[9,"#000000","\u3000"]])", label},
      {R"([[9,"#000000","ok"],[10,"#000000",""]])", label},  // the first is not written either
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text("save_map_palette", Json{{"mapId", map}, {"brushes", parse(c.brushes)}}), c.error)
        << c.brushes;
  }
  // A slot given twice fails on the table's key and keeps the old palette.
  EXPECT_EQ(error_text("save_map_palette", Json{{"mapId", map}, {"brushes", parse(R"([[9,"#000000","a"],[9,"#000000","b"]])")}}),
            "UNIQUE constraint failed: map_palette.map_id, map_palette.slot");
  EXPECT_EQ(write_json(ok("get_map_meta", Json::object())["palette"]), R"([{"slot":10,"color":"#101010","label":"old"}])");
}

TEST_F(MapMeta, PaletteStoresTrimmedCutLabelsAndAnySlotFromNine) {
  std::string map = map_w1();
  std::string long_label = "  ";
  for (int i = 0; i < 25; ++i) long_label += "\xE5\xB1\xB1";  // U+5C71, 3 bytes each
  long_label += "  ";
  Json brushes = Json::array({Json::array({300, "#abcdef", long_label}), Json::array({9, "#AbCdEf", " x "})});
  ok("save_map_palette", Json{{"mapId", map}, {"brushes", brushes}});
  Json palette = ok("get_map_meta", Json::object())["palette"];
  ASSERT_EQ(palette.size(), 2u);
  // Slot 9 was given second but comes first, because the palette is read in slot order; the letter
  // case of the colour is kept.
  EXPECT_EQ(palette[0], parse(R"({"slot":9,"color":"#AbCdEf","label":"x"})"));
  EXPECT_EQ(palette[1]["slot"], 300);
  // Trimming comes before cutting, and the cut counts characters: skip 2 spaces, then take 20 * 3
  // = 60 of the 75 bytes. Cutting first would leave only 18 characters.
  EXPECT_EQ(palette[1]["label"], long_label.substr(2, 20 * 3));
  // An empty list clears the palette.
  ok("save_map_palette", Json{{"mapId", map}, {"brushes", Json::array()}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM map_palette"), 0);
}

TEST_F(MapMeta, CellSizeRange) {
  std::string map = map_w1();
  // Both ends of the range are accepted. 5.0 comes last so that the final check knows which value
  // the refusals must leave.
  for (double v : {0.01, 1000.0, 5.0}) {
    ok("set_map_cell_km", Json{{"mapId", map}, {"cellKm", v}});
    EXPECT_EQ(ok("get_map_meta", Json::object())["cell_km"], v);
  }
  for (double v : {0.009, 1000.5, -1.0}) {
    EXPECT_EQ(error_text("set_map_cell_km", Json{{"mapId", map}, {"cellKm", v}}), map_text::kCellKmOutOfRange) << v;
  }
  // JSON text has no NaN, so the function is called directly. NaN compares false with everything,
  // so a test of the form v < low || v > high would let it through.
  EXPECT_EQ(update_map_cell_km(db(), map, std::nan("")).error(), map_text::kCellKmOutOfRange);
  EXPECT_EQ(error_text("set_map_cell_km", Json{{"mapId", "nope"}, {"cellKm", 1}}), "Query returned no rows");
  EXPECT_EQ(ok("get_map_meta", Json::object())["cell_km"], 5.0);  // the refusals changed nothing
}

TEST_F(MapMeta, DeletingAWorldMapRemovesEveryRowOfIt) {
  std::string map = map_w1();
  std::string other = ok("get_map_meta", parse(R"({"worldId":"w2"})"))["map_id"].get<std::string>();
  for (const std::string& m : {map, other}) {
    // The chunk must be stored before the backup is made, since the backup table is expected to
    // hold one row per map.
    ASSERT_TRUE(upsert_chunks(m, {flat_chunk(0, 0)}));
    ok("realize_backup_create", Json{{"mapId", m}});
    ok("save_map_palette", Json{{"mapId", m}, {"brushes", parse(R"([[9,"#000000","a"]])")}});
    ok("add_map_pin", Json{{"mapId", m}, {"cellX", 0}, {"cellY", 0}, {"name", "p"}, {"note", ""}});
  }
  ASSERT_TRUE(delete_world_map(db(), "w1"));
  for (const char* table : {"maps", "map_chunks", "map_chunks_backup", "map_palette", "map_pins"}) {
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {} WHERE map_id = '{}'", table, map)), 0) << table;
    // The second map has the same rows, so a delete that ignored map_id would show here.
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {} WHERE map_id = '{}'", table, other)), 1) << table;
  }
  EXPECT_TRUE(delete_world_map(db(), "w1"));  // nothing left: no error
}

}  // namespace
}  // namespace mirelo::test
