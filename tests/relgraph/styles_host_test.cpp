// Node and canvas styles through the headless host.
#include <gtest/gtest.h>

#include "relgraph_host.h"
#include "support/files.h"

namespace mirelo::test {
namespace {

// Sets node and canvas styles through the host's commands and checks the stored rows together with
// the picture files on disk. A style refers to its picture by file name, and replacing or clearing
// that name deletes the old file. The picture test is one long sequence in which each call depends
// on the style left by the call before it.
class StylesHost : public RelGraphHost {
 protected:
  Json node_style(const std::string& type, const std::string& id, const std::string& image, const std::string& ring) {
    return {{"worldId", "w-lan"}, {"nodeType", type}, {"nodeId", id}, {"imageFile", image}, {"ringColor", ring}};
  }
  Json graph_style(const std::string& bg, bool frosted, int blur) {
    return {{"worldId", "w-lan"}, {"bgImageFile", bg}, {"bgFrosted", frosted}, {"bgBlur", blur}};
  }
  bool picture(const std::string& name) { return std::filesystem::exists(images_dir() / name); }
};

TEST_F(StylesHost, NodeStyleChecksKindThenRing) {
  struct Case {
    const char* type;
    const char* ring;
    const char* error;  // "" when stored
  };
  // Kinds are case sensitive. A ring is exactly seven characters: "#12345" is one short, "1234567"
  // has the length but no '#', and a trailing blank is not trimmed. Hex digits of either case pass
  // and are stored as given.
  const Case cases[] = {
      {"OC", "#12", "节点类型非法"},  // the kind is tested first
      {"friend", "", "节点类型非法"},
      {"oc", "#12345", "色环必须是 #rrggbb 或空串"},
      {"oc", "1234567", "色环必须是 #rrggbb 或空串"},
      {"oc", "#aabbcc ", "色环必须是 #rrggbb 或空串"},
      {"oc", "#aabbcg", "色环必须是 #rrggbb 或空串"},
      {"oc", "#aAbB0f", ""},
      {"npc", "", ""},
  };
  for (const Case& c : cases) {
    std::string got = err("set_rel_node_style", node_style(c.type, "n", "", c.ring));
    EXPECT_EQ(got, *c.error ? c.error : "<ok>") << c.type << " " << c.ring;
  }
  // Two rows, so the refused calls wrote nothing. The id "n" belongs to no seeded node, and its
  // style is stored all the same.
  EXPECT_EQ(query_column(db(), "SELECT node_type || '|' || ring_color FROM rel_node_style ORDER BY node_type"),
            (std::vector<std::string>{"npc|", "oc|#aAbB0f"}));
}

TEST_F(StylesHost, PicturesGoWhenAStyleStopsNamingThem) {
  // The style commands take file names only, so the pictures are put in place by hand.
  for (const char* f : {"a.png", "b.png", "bg1.png", "bg2.png"}) write_file(images_dir() / f, "x");

  ASSERT_EQ(ok("set_rel_node_style", node_style("oc", "oc-a", "a.png", "")), Json(nullptr));
  ASSERT_EQ(ok("set_rel_node_style", node_style("oc", "oc-a", "a.png", "#e06c75")), Json(nullptr));  // rewritten
  EXPECT_TRUE(picture("a.png"));
  ASSERT_EQ(ok("set_rel_node_style", node_style("oc", "oc-a", "b.png", "#e06c75")), Json(nullptr));  // replaced
  EXPECT_FALSE(picture("a.png"));
  // A refused write deletes nothing.
  EXPECT_EQ(err("set_rel_node_style", node_style("oc", "oc-a", "", "red")), "色环必须是 #rrggbb 或空串");
  EXPECT_TRUE(picture("b.png"));
  ASSERT_EQ(ok("set_rel_node_style", node_style("oc", "oc-a", "", "")), Json(nullptr));  // cleared
  EXPECT_FALSE(picture("b.png"));
  // Clearing a style empties the row and does not delete it, which is why the view at the end
  // still lists it.
  EXPECT_EQ(one("SELECT image_file || '|' || ring_color FROM rel_node_style WHERE node_id = 'oc-a'"), "|");

  // A stored name that is no plain picture name: the new style stands, the
  // deletion's refusal is the answer, and the next identical call succeeds.
  exec(db(), "UPDATE rel_node_style SET image_file = '../mirelo.db' WHERE node_id = 'oc-a'");
  EXPECT_EQ(err("set_rel_node_style", node_style("oc", "oc-a", "", "")), "关系链图片文件名非法");
  // Succeeds because the call before had already replaced the stored name with an empty one, so no
  // deletion is left to refuse.
  EXPECT_EQ(ok("set_rel_node_style", node_style("oc", "oc-a", "", "")), Json(nullptr));
  EXPECT_TRUE(std::filesystem::exists(db()));

  EXPECT_EQ(err("set_rel_graph_style", graph_style("bg1.png", true, 21)), "磨砂力度必须在 0 到 20 之间");
  EXPECT_EQ(err("set_rel_graph_style", graph_style("bg1.png", true, -1)), "磨砂力度必须在 0 到 20 之间");
  // Both ends of the range, 0 and 20, are accepted. The second call names the same picture again,
  // so the file must stay.
  ASSERT_EQ(ok("set_rel_graph_style", graph_style("bg1.png", true, 0)), Json(nullptr));
  ASSERT_EQ(ok("set_rel_graph_style", graph_style("bg1.png", false, 20)), Json(nullptr));
  EXPECT_TRUE(picture("bg1.png"));
  std::filesystem::remove(images_dir() / "bg1.png");  // removed by hand meanwhile
  // The old picture is already gone from the disk, and its deletion still counts as done: a
  // missing file is no error.
  ASSERT_EQ(ok("set_rel_graph_style", graph_style("bg2.png", false, 20)), Json(nullptr));
  EXPECT_TRUE(picture("bg2.png"));

  Json view = ok("get_rel_graph", {{"worldId", "w-lan"}});
  // The blur of 20 is kept although frosting is off.
  EXPECT_EQ(write_json(view["graph_style"]),
            R"({"world_id":"w-lan","bg_image_file":"bg2.png","bg_frosted":false,"bg_blur":20})");
  EXPECT_EQ(write_json(view["node_styles"]),
            R"([{"world_id":"w-lan","node_type":"oc","node_id":"oc-a","image_file":"","ring_color":""}])");
}

}  // namespace
}  // namespace mirelo::test
