// Edge commands through the headless host.
#include <gtest/gtest.h>

#include <regex>

#include "relgraph_host.h"

namespace mirelo::test {
namespace {

using EdgesHost = RelGraphHost;

// Builds valid arguments and replaces them key by key. An override of nullptr stores a JSON null
// and does not remove the key. No colour or reverse text is included, so tests that need them must
// add them.
Json edge_args(Json overrides = Json::object()) {
  Json a = {{"world_id", "w-lan"}, {"src_type", "oc"},    {"src_id", "oc-a"},          {"dst_type", "npc"},
            {"dst_id", "npc-a1"},  {"label", "青梅竹马"}, {"summary", "从小一起长大"}, {"bidirectional", false}};
  for (auto& [k, v] : overrides.items()) a[k] = v;
  return a;
}

// The third group must start with 4 and the fourth with 8, 9, a or b. regex_match has to cover the
// whole string, and uppercase digits fail.
bool is_v4_uuid(const std::string& id) {
  static const std::regex re("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, re);
}

TEST_F(EdgesHost, AddStoresTheRowWithCutTextsAndDefaults) {
  // Twenty-five characters, or 75 UTF-8 bytes. The stored label keeps the first 20, so the cut
  // counts characters and never splits one.
  const std::string label25 = "一二三四五六七八九十一二三四五六七八九十一二三四五";
  Json id = ok("add_rel_edge", {{"args", edge_args({{"label", label25}, {"color", ""}})}});
  ASSERT_TRUE(id.is_string());
  EXPECT_TRUE(is_v4_uuid(id.get<std::string>())) << id;
  const std::string where = " FROM rel_edges WHERE edge_id = '" + id.get<std::string>() + "'";
  EXPECT_EQ(one("SELECT label" + where), "一二三四五六七八九十一二三四五六七八九十");
  // In SQL, joining with NULL gives NULL, so "text:" proves that the colour was stored as an empty
  // string.
  EXPECT_EQ(one("SELECT typeof(color) || ':' || color" + where), "text:");
  // The arguments leave out the reverse texts. They must be stored as empty strings, because a
  // single NULL would turn the whole joined value into NULL.
  EXPECT_EQ(one("SELECT reverse_label || '|' || reverse_summary || '|' || bidirectional" + where), "||0");
  EXPECT_EQ(one("SELECT typeof(affinity) || ':' || affinity" + where), "real:50.0");
  EXPECT_NE(one("SELECT created_at" + where), "<null>");

  // No colour is NULL; the same ends twice make two edges; the same id under
  // two kinds is no self-edge; neither world nor ends are looked up.
  Json second = ok("add_rel_edge", {{"args", edge_args({{"color", nullptr}})}});
  Json third = ok(
      "add_rel_edge",
      {{"args",
        edge_args(
            {{"world_id", "nowhere"}, {"src_type", "npc"}, {"src_id", "x"}, {"dst_type", "light"}, {"dst_id", "x"}})}});
  EXPECT_NE(second, id);
  EXPECT_EQ(one("SELECT typeof(color) FROM rel_edges WHERE edge_id = '" + second.get<std::string>() + "'"), "null");
  EXPECT_TRUE(third.is_string());
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_edges"), 3);
}

TEST_F(EdgesHost, RefusalsAndDecoderTexts) {
  struct Case {
    Json args;
    std::string error;
  };
  const std::string decode = "invalid args `args` for command `add_rel_edge`: ";
  // The kind must match exactly: capitals, a leading space and an empty string are all refused.
  // The base source is oc-a of kind oc, so giving the target the same pair makes a self-edge. The
  // last three fail while the arguments are decoded and carry the command prefix.
  const Case cases[] = {
      // Kinds are tested before the self-edge rule.
      {edge_args({{"src_type", "OC"}, {"dst_type", "OC"}, {"dst_id", "oc-a"}}), "无效的节点类型"},
      {edge_args({{"src_type", " oc"}}), "无效的节点类型"},
      {edge_args({{"dst_type", ""}}), "无效的节点类型"},
      {edge_args({{"dst_type", "oc"}, {"dst_id", "oc-a"}}), "不能连接自己"},
      {edge_args({{"reverse_label", nullptr}}), decode + "invalid type: null, expected a string"},
      {edge_args({{"bidirectional", 1}}), decode + "invalid type: integer `1`, expected a boolean"},
      {Json::array({"w", "oc", "a", "npc", "b", "l", "s", "", "", false}),
       decode + "invalid length 10, expected struct AddRelEdgeArgs with 11 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(err("add_rel_edge", {{"args", c.args}}), c.error) << write_json(c.args);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_edges"), 0);
  // The struct may also arrive as an array in field order, here with all 11 elements and a null
  // colour at the end. Both ends have the id a, but their kinds differ, so this is no self-edge.
  EXPECT_TRUE(
      ok("add_rel_edge", {{"args", Json::array({"w", "oc", "a", "npc", "a", "l", "s", "", "", false, nullptr})}})
          .is_string());
}

TEST_F(EdgesHost, UpdatesRewriteTheirColumnsAndNeedTheEdge) {
  // The edge starts two-way with a reverse label and a colour, so that the first update has
  // something to clear.
  const std::string id =
      ok("add_rel_edge",
         {{"args", edge_args({{"reverse_label", "哥哥"}, {"color", "#e06c75"}, {"bidirectional", true}})}})
          .get<std::string>();
  const std::string where = " FROM rel_edges WHERE edge_id = '" + id + "'";
  // Queries the row afresh on each call. IFNULL keeps a missing colour from turning the whole
  // joined text into NULL.
  auto row = [&] {
    return one(
        "SELECT label || '|' || summary || '|' || reverse_label || '|' || reverse_summary || '|' || "
        "bidirectional || '|' || IFNULL(color, 'NULL')" +
        where);
  };

  // A reverse side written alone makes the edge two-way and leaves the rest.
  EXPECT_EQ(ok("update_rel_edge",
               {{"args", {{"edge_id", id}, {"label", "邻居"}, {"summary", "s"}, {"bidirectional", false}}}}),
            Json(nullptr));
  EXPECT_EQ(row(), "邻居|s|||0|NULL");  // absent reverse texts and colour are cleared
  // Writing the reverse side flips bidirectional from 0 to 1. This command takes edgeId directly,
  // whereas update_rel_edge expects edge_id inside args.
  EXPECT_EQ(ok("update_rel_edge_side", {{"edgeId", id}, {"side", "reverse"}, {"label", "妹妹"}, {"summary", "r"}}),
            Json(nullptr));
  EXPECT_EQ(row(), "邻居|s|妹妹|r|1|NULL");
  // Writing the forward side replaces only label and summary; the reverse texts and the two-way
  // flag stay.
  EXPECT_EQ(ok("update_rel_edge_side", {{"edgeId", id}, {"side", "forward"}, {"label", "朋友"}, {"summary", "f"}}),
            Json(nullptr));
  EXPECT_EQ(row(), "朋友|f|妹妹|r|1|NULL");
  EXPECT_EQ(one("SELECT affinity" + where), "50.0");

  EXPECT_EQ(err("update_rel_edge_side", {{"edgeId", id}, {"side", "Forward"}, {"label", "x"}, {"summary", "y"}}),
            "关系视角必须是 forward 或 reverse");
  // Both the side and the edge are wrong here, and the side is what gets reported, so it is
  // checked before the edge is looked up.
  EXPECT_EQ(err("update_rel_edge_side", {{"edgeId", "nope"}, {"side", "up"}, {"label", "x"}, {"summary", "y"}}),
            "关系视角必须是 forward 或 reverse");
  EXPECT_EQ(row(), "朋友|f|妹妹|r|1|NULL");
  // With a valid side, the unknown edge is reported. An update that matches no row is an error,
  // not a silent success.
  EXPECT_EQ(err("update_rel_edge_side", {{"edgeId", "nope"}, {"side", "forward"}, {"label", "x"}, {"summary", "y"}}),
            "Query returned no rows");
  EXPECT_EQ(err("update_rel_edge",
                {{"args", {{"edge_id", "nope"}, {"label", "x"}, {"summary", "y"}, {"bidirectional", true}}}}),
            "Query returned no rows");

  EXPECT_EQ(ok("delete_rel_edge", {{"edgeId", id}}), Json(nullptr));
  // Deleting an edge that is already gone succeeds, unlike updating one.
  EXPECT_EQ(ok("delete_rel_edge", {{"edgeId", id}}), Json(nullptr));
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_edges"), 0);
}

}  // namespace
}  // namespace mirelo::test
