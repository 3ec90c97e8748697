// The graph view, light nodes and the layout through the headless host.
#include <gtest/gtest.h>

#include "relgraph_host.h"
#include "support/files.h"

namespace mirelo::test {
namespace {

using ViewHost = RelGraphHost;

// Seeds rows by SQL or through commands, calls the graph commands by name on the headless host and
// compares the JSON or error text that comes back. ok takes the answer of a call that must
// succeed, err the text of one that must be refused. Queries on the same database then show what a
// call stored, removed or left alone. World w-lan holds most of the rows, while w-hai shows that
// one world's data stays out of another's view.
TEST_F(ViewHost, ViewListsNodesInOrderAndOnlyEdgesWithBothEnds) {
  // Nodes and edges follow created_at, and equal times keep insertion order: l-2 comes before l-1
  // and e-2 before e-1, though the ids sort the other way. e-0 is inserted third but is a day
  // older, so it leads. Each x- edge has one end that matches no listed node: npc-a3 is not in the
  // view, l-gone does not exist, oc-c is in another world, and the kind 'OC' is not 'oc'.
  exec(db(), R"sql(
INSERT INTO rel_light_nodes (node_id, world_id, name, created_at) VALUES
  ('l-2', 'w-lan', '路人乙', '2024-02-01 00:00:00'), ('l-1', 'w-lan', '路人甲', '2024-02-01 00:00:00'),
  ('l-x', 'w-hai', '别处', '2024-02-01 00:00:00');
INSERT INTO rel_edges (edge_id, world_id, src_type, src_id, dst_type, dst_id, label, summary, bidirectional,
                       color, created_at, reverse_label, reverse_summary, affinity) VALUES
  ('e-2', 'w-lan', 'oc', 'oc-a', 'npc', 'npc-a1', '弟弟', '', 1, '#e06c75', '2024-02-02 00:00:00', '哥', '', 50),
  ('e-1', 'w-lan', 'light', 'l-2', 'oc', 'oc-b', '邻居', '隔壁', 0, NULL, '2024-02-02 00:00:00', '', '', 72.5),
  ('e-0', 'w-lan', 'oc', 'oc-b', 'npc', 'npc-b1', '同事', '', 0, NULL, '2024-02-01 00:00:00', '', '', 50),
  ('x-inactive', 'w-lan', 'oc', 'oc-a', 'npc', 'npc-a3', '旧识', '', 0, NULL, '2024-01-01', '', '', 50),
  ('x-gone', 'w-lan', 'light', 'l-gone', 'oc', 'oc-a', '?', '', 0, NULL, '2024-01-01', '', '', 50),
  ('x-other-world', 'w-lan', 'oc', 'oc-a', 'oc', 'oc-c', '?', '', 0, NULL, '2024-01-01', '', '', 50),
  ('x-kind', 'w-lan', 'OC', 'oc-a', 'oc', 'oc-b', '?', '', 0, NULL, '2024-01-01', '', '', 50);
)sql");
  Json view = ok("get_rel_graph", {{"worldId", "w-lan"}});
  // The whole text is compared, so key order, null against "" and number form all count: the
  // stored 50 reads back as 50.0, bidirectional 1 as true, a NULL color as null. Each OC is
  // followed by its NPCs, and the light nodes come after all of them.
  EXPECT_EQ(write_json(view),
            R"({"world_id":"w-lan","world_name":"青岚","nodes":[)"
            R"({"node_type":"oc","id":"oc-a","name":"阿岚"},{"node_type":"npc","id":"npc-a1","name":"阿一"},)"
            R"({"node_type":"npc","id":"npc-a2","name":"阿二"},{"node_type":"oc","id":"oc-b","name":"白"},)"
            R"({"node_type":"npc","id":"npc-b1","name":"白一"},{"node_type":"light","id":"l-2","name":"路人乙"},)"
            R"({"node_type":"light","id":"l-1","name":"路人甲"}],"edges":[)"
            R"({"edge_id":"e-0","world_id":"w-lan","src_type":"oc","src_id":"oc-b","dst_type":"npc",)"
            R"("dst_id":"npc-b1","label":"同事","summary":"","reverse_label":"","reverse_summary":"",)"
            R"("bidirectional":false,"color":null,"created_at":"2024-02-01 00:00:00","affinity":50.0},)"
            R"({"edge_id":"e-2","world_id":"w-lan","src_type":"oc","src_id":"oc-a","dst_type":"npc",)"
            R"("dst_id":"npc-a1","label":"弟弟","summary":"","reverse_label":"哥","reverse_summary":"",)"
            R"("bidirectional":true,"color":"#e06c75","created_at":"2024-02-02 00:00:00","affinity":50.0},)"
            R"({"edge_id":"e-1","world_id":"w-lan","src_type":"light","src_id":"l-2","dst_type":"oc",)"
            R"("dst_id":"oc-b","label":"邻居","summary":"隔壁","reverse_label":"","reverse_summary":"",)"
            R"("bidirectional":false,"color":null,"created_at":"2024-02-02 00:00:00","affinity":72.5}],)"
            R"("layout":null,"node_styles":[],)"
            R"("graph_style":{"world_id":"w-lan","bg_image_file":"","bg_frosted":true,"bg_blur":10}})");
  // Three edges shown plus four filtered ones make seven, so reading the graph cleans up nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_edges"), 7);  // left out, not deleted

  // A world no OC belongs to still shows its light nodes.
  exec(db(), "UPDATE oc_registry SET world_id = NULL WHERE oc_id = 'oc-c'");
  // w-hai is still a known world after its OC has left, so this is an answer and not the refusal
  // an unknown world id gets.
  EXPECT_EQ(write_json(ok("get_rel_graph", {{"worldId", "w-hai"}})["nodes"]),
            R"([{"node_type":"light","id":"l-x","name":"别处"}])");
}

// A missing or null worldId falls back to the active OC's world. A string, whatever it holds, is
// looked up as a world id.
TEST_F(ViewHost, WorldChoiceAndItsRefusals) {
  EXPECT_EQ(err("get_rel_graph"), "当前 OC 未挂靠任何世界");  // the active OC has no world
  EXPECT_EQ(err("get_rel_graph", {{"worldId", nullptr}}), "当前 OC 未挂靠任何世界");
  EXPECT_EQ(err("get_rel_graph", {{"worldId", "nowhere"}}), "世界不存在: nowhere");
  // An empty string counts as a given id: it does not fall back to the active OC, and the refusal
  // ends with nothing after the colon.
  EXPECT_EQ(err("get_rel_graph", {{"worldId", ""}}), "世界不存在: ");
  // The host is already running here, so the active OC must be read from the database on each call
  // and not kept from the start.
  exec(db(), "UPDATE app_meta SET value = 'oc-c' WHERE key = 'active_oc_id'");
  Json view = ok("get_rel_graph");
  EXPECT_EQ(view["world_id"], "w-hai");
  EXPECT_EQ(write_json(view["nodes"]), R"([{"node_type":"oc","id":"oc-c","name":"澄"}])");
}

TEST_F(ViewHost, LightNodesTrimCutAndRefuseBlankNames) {
  Json id = ok("add_rel_light_node", {{"worldId", "w-lan"}, {"name", "\u3000 路人 \u3000"}});
  ASSERT_TRUE(id.is_string());
  // 36 characters is the length of a UUID in text form: 32 hex digits and four hyphens.
  EXPECT_EQ(id.get<std::string>().size(), 36u);
  std::string name31;
  // The character takes three bytes in UTF-8, so name31 is 31 characters but 93 bytes.
  for (int i = 0; i < 31; ++i) name31 += "字";
  Json long_id = ok("add_rel_light_node", {{"worldId", "w-hai"}, {"name", name31}});
  EXPECT_EQ(one("SELECT name FROM rel_light_nodes WHERE node_id = '" + id.get<std::string>() + "'"), "路人");
  // 90 bytes are 30 of these characters, so the cut at 30 counts characters. A cut at 30 bytes
  // would leave only ten of them.
  EXPECT_EQ(
      one("SELECT world_id || '|' || name FROM rel_light_nodes WHERE node_id = '" + long_id.get<std::string>() + "'"),
      "w-hai|" + name31.substr(0, 90));
  // The ideographic space U+3000 is trimmed like ASCII white space. The rename names a node that
  // does not exist and still gets the blank-name text, so the name is checked before the node is
  // looked up.
  for (const char* blank : {"", "\u3000", " \t\n"}) {
    EXPECT_EQ(err("add_rel_light_node", {{"worldId", "w-lan"}, {"name", blank}}), "名字不能为空");
    EXPECT_EQ(err("rename_rel_light_node", {{"nodeId", "nope"}, {"name", blank}}), "名字不能为空");
  }
  // With a usable name the missing node is an error, whereas deleting a missing node succeeds.
  EXPECT_EQ(err("rename_rel_light_node", {{"nodeId", "nope"}, {"name", "x"}}), "Query returned no rows");
  EXPECT_EQ(ok("rename_rel_light_node", {{"nodeId", id}, {"name", " 新名 "}}), Json(nullptr));
  EXPECT_EQ(one("SELECT name FROM rel_light_nodes WHERE node_id = '" + id.get<std::string>() + "'"), "新名");
  // Two successful adds make two rows; the refused calls in between stored nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_light_nodes"), 2);
}

TEST_F(ViewHost, DeletingALightNodeTakesItsEdgesStyleAndPictureButNotTheLayout) {
  const std::string node = ok("add_rel_light_node", {{"worldId", "w-lan"}, {"name", "路人"}}).get<std::string>();
  const std::string other = ok("add_rel_light_node", {{"worldId", "w-lan"}, {"name", "旁人"}}).get<std::string>();
  // Adds an edge with fixed text, so the tests below tell edges apart by their kinds and insertion
  // order. The returned id is dropped.
  auto edge = [&](const std::string& st, const std::string& si, const std::string& dt, const std::string& di) {
    ok("add_rel_edge", {{"args",
                         {{"world_id", "w-lan"},
                          {"src_type", st},
                          {"src_id", si},
                          {"dst_type", dt},
                          {"dst_id", di},
                          {"label", "l"},
                          {"summary", ""},
                          {"bidirectional", false}}}});
  };
  // The node is the source of one edge and the destination of the next, and both must go with it.
  // The edge of the other light node must stay.
  edge("light", node, "oc", "oc-a");
  edge("oc", "oc-b", "light", node);
  edge("light", other, "oc", "oc-a");
  edge("npc", node, "oc", "oc-a");  // same id under another kind: not the node's
  const std::string picture = "0b1c2d3e-0000-4000-8000-000000000000.png";
  write_file(images_dir() / picture, "png");
  ASSERT_EQ(
      ok("set_rel_node_style",
         {{"worldId", "w-lan"}, {"nodeType", "light"}, {"nodeId", node}, {"imageFile", picture}, {"ringColor", ""}}),
      Json(nullptr));
  // A style row for the same node under a second world. The count of zero after the delete shows
  // that styles are removed by kind and id, whatever world they are filed under.
  exec(db(), "INSERT INTO rel_node_style (world_id, node_type, node_id) VALUES ('w-hai', 'light', '" + node + "')");
  // The layout text mentions the node by kind and id, yet must come back unchanged after the node
  // is deleted.
  const std::string layout = R"({"light:)" + node + R"(":{"x":1,"y":2}})";
  ASSERT_EQ(ok("save_relgraph_layout_cmd", {{"worldId", "w-lan"}, {"layout", layout}}), Json(nullptr));

  EXPECT_EQ(ok("delete_rel_light_node", {{"nodeId", node}}), Json(nullptr));
  // Of four edges, the third and fourth inserted remain: the other light node's, and the one whose
  // source has the same id but the kind npc.
  EXPECT_EQ(query_column(db(), "SELECT src_type || ':' || dst_type FROM rel_edges ORDER BY rowid"),
            (std::vector<std::string>{"light:oc", "npc:oc"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_node_style"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_light_nodes"), 1);
  EXPECT_FALSE(std::filesystem::exists(images_dir() / picture));
  EXPECT_EQ(ok("get_rel_graph", {{"worldId", "w-lan"}})["layout"], layout);
  EXPECT_EQ(ok("delete_rel_light_node", {{"nodeId", node}}), Json(nullptr));  // gone already

  // A picture that cannot be deleted is logged; the node goes all the same.
  std::filesystem::create_directories(images_dir() / "dir.png");
  // The style points at a directory, so deleting the picture as a file fails. The row is written
  // by SQL, past the command that normally sets a style.
  exec(db(), "INSERT INTO rel_node_style (world_id, node_type, node_id, image_file) VALUES ('w-lan', 'light', '" +
                 other + "', 'dir.png')");
  EXPECT_EQ(ok("delete_rel_light_node", {{"nodeId", other}}), Json(nullptr));
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_light_nodes"), 0);
  // Only the text up to the colon is searched for, since the reason after it comes from the
  // system.
  EXPECT_NE(read_file(root_ / "host.err").find("[delete_rel_light_node] 删除关系链图片失败 dir.png: "),
            std::string::npos);
}

// The layout is opaque to the host: valid JSON, plain words and the empty string all come back
// exactly as sent.
TEST_F(ViewHost, LayoutIsStoredAsSentAndReplacedWhole) {
  for (const char* text : {R"({"oc:oc-a":{"x":1.5,"y":-2}})", "not json", ""}) {
    ASSERT_EQ(ok("save_relgraph_layout_cmd", {{"worldId", "w-lan"}, {"layout", text}}), Json(nullptr));
    EXPECT_EQ(ok("get_rel_graph", {{"worldId", "w-lan"}})["layout"], text);
  }
  // Three saves leave one row, keyed by the world id, so a later save replaces the earlier one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_meta WHERE key = 'relgraph_layout:w-lan'"), 1);
  // A world with nothing saved answers null, which differs from a saved empty string.
  EXPECT_EQ(ok("get_rel_graph", {{"worldId", "w-hai"}})["layout"], Json(nullptr));
}

}  // namespace
}  // namespace mirelo::test
