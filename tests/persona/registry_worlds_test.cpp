/*
 * Covers the OC registry and the worlds its entries point to: listing, renaming, moving an OC, and
 * the cleanup when a world loses its last OC. Such a move has to reach rows in many tables and
 * image files on disk, so the Worlds fixture fills a world with add_graph and counts what is left
 * with world_rows. Later tests call parts of the cleanup separately: the graph purge removes rows
 * and hands back image names, and deleting the files is a step of its own.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "commands/persona/worlds.h"
#include "db/map/meta.h"
#include "db/oc_registry.h"
#include "db/relgraph.h"
#include "db/worlds.h"
#include "fixture.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

class Registry : public PersonaDb {};

TEST_F(Registry, ListsInCreationOrderThenIdWithNullsAsNoted) {
  EXPECT_EQ(list_ocs(db()).value(), Json::array());
  // The rows go in as b, a, c, n and must come out as n, c, a, b: the NULL time sorts first, then
  // the 2023 row, and a and b share a time, so the id decides.
  sql("INSERT INTO oc_registry (oc_id, display_name, created_at) VALUES "
      "('b', 'B', '2024-01-01 10:00:00'), ('a', 'A', '2024-01-01 10:00:00'), "
      "('c', 'C', '2023-12-31 23:59:59'), ('n', 'N', NULL)");
  sql("UPDATE oc_registry SET world_id = 'w1', last_active_at = '2024-02-02 02:02:02' WHERE oc_id = 'a'");
  auto list = list_ocs(db());
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->dump(),
            R"([{"oc_id":"n","display_name":"N","created_at":"","last_active_at":null,"world_id":null},)"
            R"({"oc_id":"c","display_name":"C","created_at":"2023-12-31 23:59:59","last_active_at":null,"world_id":null},)"
            R"({"oc_id":"a","display_name":"A","created_at":"2024-01-01 10:00:00","last_active_at":"2024-02-02 02:02:02","world_id":"w1"},)"
            R"({"oc_id":"b","display_name":"B","created_at":"2024-01-01 10:00:00","last_active_at":null,"world_id":null}])");
}

TEST_F(Registry, ANullNameFailsTheWholeList) {
  sql("INSERT INTO oc_registry (oc_id, display_name) VALUES ('a', 'A')");
  sql("DROP INDEX idx_oc_registry_display_name");
  // display_name is NOT NULL; rebuild the table without it to hold a bad row.
  sql("CREATE TABLE r2 AS SELECT * FROM oc_registry; DROP TABLE oc_registry; ALTER TABLE r2 RENAME TO oc_registry;"
      "INSERT INTO oc_registry (oc_id, display_name) VALUES ('b', NULL)");
  auto list = list_ocs(db());
  // One unreadable row makes the call fail instead of being skipped, and the error names the
  // column.
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().find("display_name"), std::string::npos) << list.error();
}

TEST_F(Registry, LookupAndTouch) {
  EXPECT_EQ(get_oc_registry_entry(db(), "nobody").value(), std::nullopt);
  EXPECT_TRUE(touch_oc_last_active(db(), "nobody"));
  std::string id = make_oc("阿离");
  auto entry = get_oc_registry_entry(db(), id).value();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->display_name, "阿离");
  EXPECT_FALSE(entry->last_active_at);
  ASSERT_TRUE(touch_oc_last_active(db(), id));
  entry = get_oc_registry_entry(db(), id).value();
  ASSERT_TRUE(entry->last_active_at);
  // The first ten characters are the date and are compared with the database clock. The rest is
  // copied from the entry itself, so seconds passing between the two calls make no difference.
  EXPECT_EQ(*entry->last_active_at, text("SELECT CURRENT_TIMESTAMP").value().substr(0, 10) +
                                        entry->last_active_at->substr(10));  // UTC date of today
}

class Worlds : public PersonaDb {
 protected:
  // Gives an existing world one of everything that has to vanish with it. The tag keeps ids apart
  // between worlds: tag a yields node lna, edge ea, map ma and the files nodea.png and bga.png.
  // Use a or b as the tag, because world_rows looks for the maps ma and mb by name.
  void add_graph(const std::string& world, const std::string& tag) {
    sql("INSERT INTO rel_light_nodes (node_id, world_id, name) VALUES ('ln" + tag + "', '" + world + "', 'x')");
    sql("INSERT INTO rel_edges (edge_id, world_id, src_type, src_id, dst_type, dst_id) VALUES ('e" + tag + "', '" +
        world + "', 'light', 'ln" + tag + "', 'light', 'ln" + tag + "')");
    // The second row has no image, so a purge that collected file names blindly would return an
    // empty one.
    sql("INSERT INTO rel_node_style (world_id, node_type, node_id, image_file) VALUES ('" + world +
        "', 'light', 'ln" + tag + "', 'node" + tag + ".png'), ('" + world + "', 'oc', 'o', '')");
    sql("INSERT INTO rel_graph_style (world_id, bg_image_file) VALUES ('" + world + "', 'bg" + tag + ".png')");
    sql("INSERT INTO app_meta (key, value) VALUES ('relgraph_layout:" + world + "', '{}')");
    sql("INSERT INTO maps (map_id, world_id) VALUES ('m" + tag + "', '" + world + "')");
    sql("INSERT INTO map_pins (pin_id, map_id, cell_x, cell_y, name) VALUES ('p" + tag + "', 'm" + tag + "', 1, 1, 'p')");
    sql("INSERT INTO map_palette (map_id, slot, color, label) VALUES ('m" + tag + "', 1, '#fff', 'x')");
    sql("INSERT INTO map_chunks (map_id, cx, cy, heights, overlay) VALUES ('m" + tag + "', 0, 0, x'00', x'00')");
    sql("INSERT INTO map_chunks_backup (map_id, cx, cy, heights, overlay) VALUES ('m" + tag + "', 0, 0, x'00', x'00')");
    std::filesystem::create_directories(data_dir() / "rel_images");
    std::ofstream(data_dir() / "rel_images" / ("node" + tag + ".png")) << "png";
    std::ofstream(data_dir() / "rel_images" / ("bg" + tag + ".png")) << "png";
  }
  // Adds up the rows across the tables, for a comparison before and after a call. One world filled
  // by add_graph gives 12: two node style rows and one row in each of the other ten places. The
  // pins, palette and chunk tables are counted by map id, whichever world is passed.
  int64_t world_rows(const std::string& world) {
    int64_t n = 0;
    for (const char* t : {"worlds", "rel_light_nodes", "rel_edges", "rel_node_style", "rel_graph_style", "maps"})
      n += count(std::string("SELECT COUNT(*) FROM ") + t + " WHERE world_id = '" + world + "'");
    n += count("SELECT COUNT(*) FROM app_meta WHERE key = 'relgraph_layout:" + world + "'");
    for (const char* t : {"map_pins", "map_palette", "map_chunks", "map_chunks_backup"})
      n += count(std::string("SELECT COUNT(*) FROM ") + t + " WHERE map_id IN ('ma', 'mb')");
    return n;
  }
};

TEST_F(Worlds, ListAndRename) {
  EXPECT_EQ(list_worlds(db()).value(), Json::array());
  sql("INSERT INTO worlds (world_id, name, created_at) VALUES ('w2', 'Two', '2024-01-01 00:00:00'), "
      "('w1', 'One', '2024-01-01 00:00:00'), ('w0', 'Zero', '2023-01-01 00:00:00')");
  sql("UPDATE worlds SET world_type = '奇幻', world_description = 'd', shared_setting = 's' WHERE world_id = 'w1'");
  EXPECT_EQ(list_worlds(db())->dump(),
            R"([{"world_id":"w0","name":"Zero","world_type":"现实","world_description":"","shared_setting":""},)"
            R"({"world_id":"w1","name":"One","world_type":"奇幻","world_description":"d","shared_setting":"s"},)"
            R"({"world_id":"w2","name":"Two","world_type":"现实","world_description":"","shared_setting":""}])");

  struct Case {
    std::string name;
    std::string error;   // "" for success
    std::string stored;  // name afterwards
  };
  // 60 characters take 180 bytes in UTF-8 and are cut to 50 characters, so the limit counts
  // characters, not bytes.
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "界";
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "界";
  // The cases run in order on the same row. The two refused names expect the 50 characters stored
  // by the case before them, and U+3000, the wide CJK space, is trimmed like an ASCII space.
  const Case cases[] = {
      {"  新世界\u3000", "", "新世界"},
      {sixty, "", fifty},
      {" \u3000 ", "世界名不能为空", fifty},
      {"", "世界名不能为空", fifty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = rename_world(db(), "w1", c.name);
    if (c.error.empty())
      EXPECT_EQ(r.value(), Json(nullptr));
    else
      EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(text("SELECT name FROM worlds WHERE world_id = 'w1'"), c.stored);
  }
  EXPECT_EQ(rename_world(db(), "nope", "x").error(), "Query returned no rows");
}

TEST_F(Worlds, MovingTheLastOcRemovesTheOldWorldWithGraphAndMap) {
  std::string a = make_oc("A");
  std::string b = make_oc("B");
  std::string wa = world_of(a), wb = world_of(b);
  // Both worlds get a full set, so a delete without the right world or map condition would show up
  // in world B.
  add_graph(wa, "a");
  add_graph(wb, "b");
  LogCapture logs;
  ASSERT_EQ(set_oc_world(db(), a, wb).value(), Json(nullptr));
  EXPECT_EQ(world_of(a), wb);
  EXPECT_EQ(count("SELECT COUNT(*) FROM worlds WHERE world_id = '" + wa + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_edges WHERE world_id = '" + wa + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM maps WHERE world_id = '" + wa + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM map_pins WHERE map_id = 'ma'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM map_chunks_backup WHERE map_id = 'ma'"), 0);
  // The layout belongs to the world through its key, not through a world_id column, so it needs
  // its own delete.
  EXPECT_FALSE(text("SELECT value FROM app_meta WHERE key = 'relgraph_layout:" + wa + "'"));
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "rel_images" / "nodea.png"));
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "rel_images" / "bga.png"));
  // World B and everything of it stay.
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "rel_images" / "nodeb.png"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM map_pins WHERE map_id = 'mb'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_edges WHERE world_id = '" + wb + "'"), 1);
  auto listed = list_worlds(db()).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["world_id"], wb);
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(Worlds, AWorldThatStillHasOcsStays) {
  std::string a = make_oc("A");
  std::string wa = world_of(a);
  // A2 joins A's world, so one OC remains there after A has moved away.
  std::string a2 = make_oc("A2", wa);
  std::string b = make_oc("B");
  add_graph(wa, "a");
  int64_t before = world_rows(wa);
  ASSERT_TRUE(set_oc_world(db(), a, world_of(b)));
  EXPECT_EQ(world_rows(wa), before);
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "rel_images" / "nodea.png"));
  (void)a2;
}

TEST_F(Worlds, MoveRefusalsAndNoOps) {
  std::string a = make_oc("A");
  std::string wa = world_of(a);
  add_graph(wa, "a");
  int64_t before = world_rows(wa);
  // A is the only OC here. Moving it to where it already lives must not make the world look
  // abandoned and remove it.
  EXPECT_EQ(set_oc_world(db(), a, wa).value(), Json(nullptr));  // its own world
  EXPECT_EQ(world_rows(wa), before);
  // A refused target leaves A in its world; the row count below shows that nothing was cleaned up
  // either.
  EXPECT_EQ(set_oc_world(db(), a, "missing").error(), "世界不存在: missing");
  EXPECT_EQ(world_of(a), wa);
  EXPECT_EQ(set_oc_world(db(), "ghost", wa).error(), "Query returned no rows");
  EXPECT_EQ(world_rows(wa), before);
}

TEST_F(Worlds, WorldOfTheActiveOc) {
  EXPECT_EQ(get_world_of_active_oc(db()).value(), Json(nullptr));  // "default" has no row
  std::string a = make_oc("A");
  set_active(a);
  auto w = get_world_of_active_oc(db()).value();
  EXPECT_EQ(w["name"], "A的世界");
  EXPECT_EQ(w["world_id"], world_of(a));
  sql("UPDATE oc_registry SET world_id = NULL");
  EXPECT_EQ(get_world_of_active_oc(db()).value(), Json(nullptr));
  // The id points to no world. get_oc_world_id returns it as stored, while get_world_of_active_oc
  // needs the world row and answers null.
  sql("UPDATE oc_registry SET world_id = 'gone'");
  EXPECT_EQ(get_oc_world_id(db(), a).value(), std::optional<std::string>("gone"));
  EXPECT_EQ(get_world_of_active_oc(db()).value(), Json(nullptr));
}

TEST_F(Worlds, DeleteWorldIfUnused) {
  std::string a = make_oc("A");
  std::string wa = world_of(a);
  EXPECT_EQ(delete_world_if_unused(db(), wa).value(), false);
  sql("UPDATE oc_registry SET world_id = NULL");
  EXPECT_EQ(get_oc_world_id(db(), a).value(), std::nullopt);
  // True means a world was removed: false came back while A still used it, and comes back again
  // once the row is gone.
  EXPECT_EQ(delete_world_if_unused(db(), wa).value(), true);
  EXPECT_EQ(delete_world_if_unused(db(), wa).value(), false);
}

TEST_F(Worlds, RelImageNamesAreCheckedBeforeDeleting) {
  std::filesystem::create_directories(data_dir() / "rel_images");
  std::ofstream(data_dir() / "outside.png") << "keep";
  std::ofstream(data_dir() / "rel_images" / "ok.png") << "x";
  // The name passes the check but belongs to an empty directory. A plain std::filesystem::remove
  // would delete that without complaint, so the error expected below needs a look at the file
  // type.
  std::filesystem::create_directories(data_dir() / "rel_images" / "dir.png");
  for (const char* bad : {"../outside.png", "/etc/passwd.png", "a/b.png", "a\\b.png", "x.jpg", ".png", "..", ""})
    EXPECT_EQ(delete_rel_image_file(data_dir(), bad).error(), "关系链图片文件名非法") << bad;
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "outside.png"));
  EXPECT_TRUE(delete_rel_image_file(data_dir(), "ok.png"));
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "rel_images" / "ok.png"));
  EXPECT_TRUE(delete_rel_image_file(data_dir(), "ok.png"));  // already gone
  auto dir = delete_rel_image_file(data_dir(), "dir.png");
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().starts_with("删除关系链图片失败: ")) << dir.error();
  EXPECT_TRUE(std::filesystem::is_directory(data_dir() / "rel_images" / "dir.png"));
}

TEST_F(Worlds, GraphPurgeReturnsImageNamesAndMapDeleteToleratesNoMap) {
  std::string a = make_oc("A");
  std::string wa = world_of(a);
  add_graph(wa, "a");
  auto names = purge_world_relgraph(db(), wa);
  ASSERT_TRUE(names) << names.error();
  // Node images come first, then the background; the style row with the empty image_file adds no
  // name.
  EXPECT_EQ(*names, (std::vector<std::string>{"nodea.png", "bga.png"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_node_style WHERE world_id = '" + wa + "'"), 0);
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "rel_images" / "nodea.png"));  // files are the caller's
  EXPECT_TRUE(delete_world_map(db(), wa));
  EXPECT_EQ(count("SELECT COUNT(*) FROM maps"), 0);
  EXPECT_TRUE(delete_world_map(db(), wa));  // no map: nothing to do
}

}  // namespace
}  // namespace mirelo::test
