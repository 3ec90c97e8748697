// Writers of rows that belong to a world or a map refuse an id that names none,
// after their argument checks and before anything is stored.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/dispatch_fixture.h"
#include "db/connection.h"
#include "db/map/map_texts.h"
#include "db/relgraph_texts.h"
#include "support/migrated_db.h"

namespace mirelo::test {
namespace {

// The order of the bases matters: MigratedDb is built first, so db() is ready when it is passed to
// Dispatching.
class UnknownIds : public MigratedDb, public Dispatching {
 protected:
  UnknownIds() : Dispatching(db()) {
    // One world and one map exist, so 'w1' and 'm1' are known ids and 'nope' is not.
    sql("INSERT INTO worlds (world_id, name) VALUES ('w1', 'One');"
        "INSERT INTO maps (map_id, world_id) VALUES ('m1', 'w1')");
  }

  // The row count of every table of the schema.
  std::map<std::string, int64_t> row_counts() const {
    // The table names come from the schema itself, so a table added later is counted without a
    // change here. Only the number of rows is compared; a row changed in place would not show.
    std::map<std::string, int64_t> counts;
    for (const std::string& table :
         query_column(db(), "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))
      counts[table] = count("SELECT COUNT(*) FROM \"" + table + "\"");
    return counts;
  }
};

// The default blur is accepted, while 21 is used below as a value out of range.
Json graph_style(const char* world, int blur = 10) {
  return {{"worldId", world}, {"bgImageFile", ""}, {"bgFrosted", true}, {"bgBlur", blur}};
}
// The type is case-sensitive: "oc" passes and "OC" is refused.
Json node_style(const char* world, const char* type = "oc") {
  return {{"worldId", world}, {"nodeType", type}, {"nodeId", "oc1"}, {"imageFile", ""}, {"ringColor", ""}};
}
// A chunk needs 1024 heights; the refusal below passes 3 and expects both numbers in the message.
Json chunks(const char* map, size_t heights = 1024) {
  Json chunk = {{"cx", 0}, {"cy", 0}, {"heights", std::vector<int>(heights, 5)}, {"overlay", std::vector<int>(1024, 0)}};
  return {{"mapId", map}, {"chunks", Json::array({chunk})}};
}
// Slot 9 is the lowest one accepted for a brush, so 8 just misses it.
Json palette(const char* map, int slot = 9) {
  return {{"mapId", map}, {"brushes", Json::array({Json::array({slot, "#102030", "sea"})})}};
}
Json pin(const char* map, const char* name = "harbour") {
  return {{"mapId", map}, {"cellX", 1}, {"cellY", 2}, {"name", name}, {"note", ""}};
}

TEST_F(UnknownIds, AreRefusedAfterTheArgumentChecksAndNothingIsStored) {
  const std::string no_world = fmt::format(relgraph_text::kWorldMissing, "nope");
  // The map commands answer an unknown map with the general no-rows error, without the id, while
  // the world commands name the world.
  const std::string no_map(kNoRowsError);
  // Most commands appear twice with the unknown id, once with good arguments and once with a bad
  // one. The second expects the argument's error, which shows that the arguments are checked
  // before the id is looked up.
  const struct {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"set_rel_graph_style", graph_style("nope"), no_world},
      {"set_rel_graph_style", graph_style(""), fmt::format(relgraph_text::kWorldMissing, "")},
      {"set_rel_graph_style", graph_style("nope", 21), std::string(relgraph_text::kBadBlur)},
      {"set_rel_node_style", node_style("nope"), no_world},
      {"set_rel_node_style", node_style("nope", "OC"), std::string(relgraph_text::kBadStyleNodeType)},
      {"save_relgraph_layout_cmd", Json{{"worldId", "nope"}, {"layout", "{}"}}, no_world},
      {"add_rel_light_node", Json{{"worldId", "nope"}, {"name", "x"}}, no_world},
      {"add_rel_light_node", Json{{"worldId", "nope"}, {"name", " "}}, std::string(relgraph_text::kEmptyName)},
      {"save_map_chunks", chunks("nope"), no_map},
      {"save_map_chunks", chunks("nope", 3), fmt::format(map_text::kHeightsCount, 1024, 3)},
      {"save_map_palette", palette("nope"), no_map},
      {"save_map_palette", palette("nope", 8), fmt::format(map_text::kBrushSlotTooLow, 9)},
      {"add_map_pin", pin("nope"), no_map},
      {"add_map_pin", pin("nope", " "), std::string(map_text::kBlankPinName)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + write_json(c.args));
    // Taken anew for each case, so that a stored row is blamed on the command that stored it.
    const auto before = row_counts();
    EXPECT_EQ(error_text(c.command, c.args), c.error);
    EXPECT_EQ(row_counts(), before);
  }
}

TEST_F(UnknownIds, KnownIdsAreStored) {
  // Counterpart of the refusals: the same arguments with a known id must add one row to the table
  // named here. The layout has no table of its own and goes into app_meta.
  const struct {
    const char* command;
    Json args;
    const char* table;
  } cases[] = {
      {"set_rel_graph_style", graph_style("w1"), "rel_graph_style"},
      {"set_rel_node_style", node_style("w1"), "rel_node_style"},
      {"save_relgraph_layout_cmd", Json{{"worldId", "w1"}, {"layout", "{}"}}, "app_meta"},
      {"add_rel_light_node", Json{{"worldId", "w1"}, {"name", "x"}}, "rel_light_nodes"},
      {"save_map_chunks", chunks("m1"), "map_chunks"},
      {"save_map_palette", palette("m1"), "map_palette"},
      {"add_map_pin", pin("m1"), "map_pins"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto before = row_counts();
    InvokeReply r = call(c.command, c.args);
    ASSERT_TRUE(r) << write_json(r.error());
    auto after = row_counts();
    EXPECT_EQ(after[c.table], before.at(c.table) + 1);
    // With the one expected row taken back, the comparison proves that no other table gained or
    // lost a row.
    after[c.table] = before.at(c.table);
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace mirelo::test
