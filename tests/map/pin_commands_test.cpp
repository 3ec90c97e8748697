// The pin commands through the dispatcher: name and note rules, the owner
// check, missing pins, order.
#include <gtest/gtest.h>

#include "base/random.h"
#include "db/map/map_texts.h"
#include "map_fixture.h"

namespace mirelo::test {
namespace {

using MapPins = MapTest;

// The cell is fixed at (3,-4) because these tests are about text and owners. A null owner adds a
// pin that belongs to no OC.
Json pin_args(const std::string& map, std::string name, std::string note, Json owner = Json(nullptr)) {
  return Json{{"mapId", map}, {"cellX", 3}, {"cellY", -4}, {"name", std::move(name)}, {"note", std::move(note)},
              {"ocId", std::move(owner)}};
}

TEST_F(MapPins, NamesAreTrimmedAndCutNotesOnlyCut) {
  std::string map = map_w1();
  // The name is trimmed, including the ideographic space, and its 35 letters are cut to 30. The
  // note has 250 characters and is cut to 200 without trimming: its two leading spaces stay,
  // followed by 198 x.
  Json id = ok("add_map_pin", pin_args(map, "  " + std::string(35, 'n') + "\u3000 ", "  " + std::string(248, 'x')));
  ASSERT_TRUE(id.is_string());
  EXPECT_TRUE(parse_uuid(id.get<std::string>()));
  Json pin = ok("get_map_meta", Json::object())["pins"][0];
  EXPECT_EQ(pin["pin_id"], id);
  EXPECT_EQ(pin["name"], std::string(30, 'n'));
  EXPECT_EQ(pin["note"], "  " + std::string(198, 'x'));
  EXPECT_EQ(pin["oc_id"], nullptr);

  // The update follows the same rules as the add: the name loses its spaces and the note keeps
  // them. The cell and the owner are not sent and must stay as they were.
  ok("update_map_pin", Json{{"pinId", id}, {"name", " new "}, {"note", " kept "}});
  pin = ok("get_map_meta", Json::object())["pins"][0];
  EXPECT_EQ(write_json(pin), fmt::format(R"({{"pin_id":{},"cell_x":3,"cell_y":-4,"name":"new","note":" kept ","oc_id":null}})",
                                         write_json(id)));
}

TEST_F(MapPins, BlankNamesAndMissingPins) {
  std::string map = map_w1();
  Json id = ok("add_map_pin", pin_args(map, "a", ""));
  const std::string blank(map_text::kBlankPinName);
  // A name of only tabs and ideographic spaces is empty once trimmed, so it is refused like "".
  EXPECT_EQ(error_text("add_map_pin", pin_args(map, " \t\u3000", "n")), blank);
  EXPECT_EQ(error_text("update_map_pin", Json{{"pinId", id}, {"name", ""}, {"note", "n"}}), blank);
  EXPECT_EQ(error_text("update_map_pin", Json{{"pinId", "nope"}, {"name", "x"}, {"note", ""}}), "Query returned no rows");
  EXPECT_EQ(error_text("set_map_pin_owner", Json{{"pinId", "nope"}, {"ocId", nullptr}}), "Query returned no rows");
  // 'oc1' is a real OC, yet the error is about the pin: a pin that does not exist is reported as
  // such with an owner as well as without.
  EXPECT_EQ(error_text("set_map_pin_owner", Json{{"pinId", "nope"}, {"ocId", "oc1"}}), "Query returned no rows");
  // Deleting is different from updating: an unknown id is no error and answers null. The count
  // after it shows that the existing pin was left alone.
  EXPECT_EQ(ok("delete_map_pin", Json{{"pinId", "nope"}}), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM map_pins WHERE name = 'a'"), 1);
  EXPECT_EQ(ok("delete_map_pin", Json{{"pinId", id}}), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM map_pins"), 0);
}

TEST_F(MapPins, AnOwnerMustBelongToTheMapsWorld) {
  std::string map = map_w1();
  // A second OC in w1, so that the owner can later change within the world.
  sql("INSERT INTO oc_registry (oc_id, display_name, world_id) VALUES ('oc1b', 'A2', 'w1')");
  Json id = ok("add_map_pin", pin_args(map, "home", "", "oc1"));
  for (const char* owner : {"oc2" /* another world */, "loner" /* no world */, "ghost" /* no registry row */,
                            "" /* an empty id is an OC too */}) {
    SCOPED_TRACE(owner);
    const std::string mismatch = fmt::format(map_text::kPinOwnerMismatch, owner);
    EXPECT_EQ(error_text("add_map_pin", pin_args(map, "x", "", owner)), mismatch);
    EXPECT_EQ(error_text("set_map_pin_owner", Json{{"pinId", id}, {"ocId", owner}}), mismatch);
  }
  // A map without a row has no world: every owner fails.
  EXPECT_EQ(error_text("add_map_pin", pin_args("no-such-map", "x", "", "oc1")),
            fmt::format(map_text::kPinOwnerMismatch, "oc1"));
  // The refused adds inserted nothing, and the refused owner changes left 'oc1' in place.
  EXPECT_EQ(count("SELECT COUNT(*) FROM map_pins"), 1);
  EXPECT_EQ(ok("get_map", Json::object())["pins"][0]["oc_id"], "oc1");

  ok("set_map_pin_owner", Json{{"pinId", id}, {"ocId", "oc1b"}});
  EXPECT_EQ(ok("get_map", Json::object())["pins"][0]["oc_id"], "oc1b");
  ok("set_map_pin_owner", Json{{"pinId", id}});  // no ocId: the owner goes
  EXPECT_EQ(ok("get_map", Json::object())["pins"][0]["oc_id"], nullptr);
  ok("set_map_pin_owner", Json{{"pinId", id}, {"ocId", "oc1"}});
  ok("set_map_pin_owner", Json{{"pinId", id}, {"ocId", nullptr}});
  // quote() writes SQL NULL as the text NULL and an empty string as '', so this tells a cleared
  // owner from an empty id.
  EXPECT_EQ(text("SELECT quote(oc_id) FROM map_pins"), "NULL");
}

TEST_F(MapPins, OldestFirstWhateverTheName) {
  std::string map = map_w1();
  for (const char* name : {"b", "a", "c"}) ok("add_map_pin", pin_args(map, name, ""));
  // The times put c first, then b, then a. The expected "cba" is neither the alphabetical order
  // "abc" nor the insertion order "bac", so only sorting by created_at can give it.
  sql("UPDATE map_pins SET created_at = '2026-01-01 00:02:00' WHERE name = 'b';"
      "UPDATE map_pins SET created_at = '2026-01-01 00:01:00' WHERE name = 'c';"
      "UPDATE map_pins SET created_at = '2026-01-01 00:03:00' WHERE name = 'a'");
  std::string names;
  const Json view = ok("get_map", Json::object());
  for (const Json& p : view["pins"]) names += p["name"].get<std::string>();
  EXPECT_EQ(names, "cba");
}

}  // namespace
}  // namespace mirelo::test
