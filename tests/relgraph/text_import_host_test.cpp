// Relations from text through the headless host, against the fake cloud.
#include <gtest/gtest.h>

#include "db/relgraph_texts.h"
#include "deepseek/client.h"
#include "relgraph_host.h"

namespace mirelo::test {
namespace {

using TextImportHost = RelGraphHost;

// Covers the two steps from free text to stored relations. parse_relations_text sends the text to
// the model and returns the screened result without the loose types being corrected;
// apply_relations_import takes relations, reads them strictly, resolves names to nodes of the
// world and writes light nodes and edges. The fake cloud supplies the model's replies, so each
// parse call is preceded by the reply it should receive.
TEST_F(TextImportHost, ParseSendsTheExtractionRequestAndScreensTheResult) {
  ASSERT_NO_FATAL_FAILURE(login());
  // The object is found inside prose and a code fence. Among the roles, the number and the AI
  // phrase are dropped while the repeated name stays. The second relation goes because of its
  // summary, matched without regard to case. Relations of odd shape, even the bare 7, pass
  // through.
  model_replies(
      "好的：\n```json\n"
      R"({"roles":["阿岚",5,"作为AI，我不能","路人甲","阿岚"],"relations":[)"
      R"({"src":"阿岚","dst":"路人甲","label":"朋友","summary":"常一起吃饭","reverse_label":"","reverse_summary":"","bidirectional":1},)"
      R"({"src":"甲","dst":"乙","label":"l","summary":"AS AN AI language model"},)"
      R"({"zeta":1,"src":"丙","alpha":[2,1],"bidirectional":"yes","dst":5},7]})"
      "\n```\n");
  const std::string text = "  阿岚和路人甲是朋友。\n";
  Json parsed = ok("parse_relations_text", {{"text", text}});
  // The answer is a JSON string holding the document, not an object, so it is compared as text.
  // Object keys come out sorted.
  EXPECT_EQ(
      parsed,
      R"({"relations":[{"bidirectional":1,"dst":"路人甲","label":"朋友","reverse_label":"","reverse_summary":"",)"
      R"("src":"阿岚","summary":"常一起吃饭"},{"alpha":[2,1],"bidirectional":"yes","dst":5,"src":"丙","zeta":1},7],)"
      R"("roles":["阿岚","路人甲","阿岚"]})");
  auto sent = chat_requests();
  ASSERT_EQ(sent.size(), 1u);
  // Comparing the whole body pins the prompts, the numbers and the message order. The text is sent
  // with its leading blanks and line break.
  EXPECT_EQ(sent[0].body, chat_request_body({{"system", std::string(relgraph_text::kParseSystemPrompt)},
                                             {"user", std::string(relgraph_text::kParseUserHead) + text}},
                                            0.3, 800, RequestKind::Life));

  model_replies("[1,2]");  // JSON, but no object
  EXPECT_EQ(ok("parse_relations_text", {{"text", "x"}}), R"({"relations":[],"roles":[]})");
  // Fields of the wrong type count as empty lists, not as an error.
  model_replies(R"({"roles":"阿岚","relations":{}})");
  EXPECT_EQ(ok("parse_relations_text", {{"text", "x"}}), R"({"relations":[],"roles":[]})");
  // A brace that opens no valid object is an error, unlike valid JSON of another shape.
  model_replies("没有找到 {关系");
  EXPECT_EQ(err("parse_relations_text", {{"text", "x"}}), "解析结果不是合法JSON");

  ok("set_app_meta_cmd", {{"key", "ai_enabled"}, {"value", "false"}});
  EXPECT_EQ(err("parse_relations_text", {{"text", "x"}}), "API 调用失败: AI 已被关闭");
  // Four replies were fetched above; the call with AI switched off failed before any request went
  // out.
  EXPECT_EQ(chat_requests().size(), 4u);
}

TEST_F(TextImportHost, ApplyMakesLightNodesForUnknownNamesAndOneEdgePerRelation) {
  exec(db(), "INSERT INTO rel_light_nodes (node_id, world_id, name) VALUES ('l-old', 'w-lan', '旧人')");
  const std::string long_name = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十多";  // 31
  const std::string label25 = "一二三四五六七八九十一二三四五六七八九十一二三四五";
  // Names are trimmed and cut to 30 characters before the lookup, so the long name, with and
  // without a leading blank, is one node. An empty name and an ideographic space both become
  // 未命名角色. The inactive 阿三 is not matched as an NPC and gets a light node. These three relations
  // thus join a node to itself: the node is made, the edge is not. "Aa" and "aa" stay two nodes.
  // That leaves six new nodes, and six edges out of nine relations.
  Json relations = Json::array({
      {{"src", " 阿岚 "}, {"dst", "新人"}, {"label", label25}, {"summary", "s"}, {"bidirectional", false}},
      {{"src", "新人"},
       {"dst", "阿一"},
       {"label", "l"},
       {"summary", ""},
       {"reverse_summary", "rs"},
       {"bidirectional", false}},
      {{"src", "阿三"}, {"dst", "阿三"}, {"label", "自己"}, {"summary", ""}, {"bidirectional", true}},  // inactive NPC
      {{"src", ""}, {"dst", "\u3000"}, {"label", "无名"}, {"summary", ""}, {"bidirectional", false}},
      {{"src", long_name}, {"dst", " " + long_name}, {"label", "长"}, {"summary", ""}, {"bidirectional", false}},
      {{"src", "Aa"}, {"dst", "aa"}, {"label", "大小写"}, {"summary", ""}, {"bidirectional", false}},
      {{"src", "旧人"}, {"dst", "白"}, {"label", "l"}, {"summary", ""}, {"bidirectional", false}},
      Json::array({"白", "阿岚", "同学", "", "", "", true}),
      Json::array({"白", "阿岚", "同学", "", "", "", true}),
  });
  EXPECT_EQ(write_json(ok("apply_relations_import", {{"worldId", "w-lan"}, {"relations", relations}})),
            R"({"new_light_nodes":6,"new_edges":6})");
  EXPECT_EQ(query_column(db(), "SELECT name FROM rel_light_nodes WHERE node_id != 'l-old' ORDER BY rowid"),
            (std::vector<std::string>{"新人", "阿三", "未命名角色", long_name.substr(0, 90), "Aa", "aa"}));
  const std::string newcomer = one("SELECT node_id FROM rel_light_nodes WHERE name = '新人'");
  // The second relation came with bidirectional false but is stored as 1, since it has a reverse
  // summary. The two equal relations at the end give two rows: repeats are not skipped here as
  // they are in the file import.
  EXPECT_EQ(query_column(db(),
                         "SELECT src_type || ':' || src_id || '>' || dst_type || ':' || dst_id || '|' || label || '|' "
                         "|| reverse_summary || '|' || bidirectional || '|' || IFNULL(color, 'NULL') || '|' || "
                         "affinity FROM rel_edges ORDER BY rowid"),
            (std::vector<std::string>{
                "oc:oc-a>light:" + newcomer + "|" + label25.substr(0, 60) + "||0|NULL|50.0",
                "light:" + newcomer + ">npc:npc-a1|l|rs|1|NULL|50.0",
                "light:" + one("SELECT node_id FROM rel_light_nodes WHERE name = 'Aa'") +
                    ">light:" + one("SELECT node_id FROM rel_light_nodes WHERE name = 'aa'") + "|大小写||0|NULL|50.0",
                "light:l-old>oc:oc-b|l||0|NULL|50.0",
                "oc:oc-b>oc:oc-a|同学||1|NULL|50.0",
                "oc:oc-b>oc:oc-a|同学||1|NULL|50.0",
            }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_edges WHERE world_id != 'w-lan'"), 0);

  // One relation the reader refuses refuses the call before anything is written.
  const std::string before = graph_rows();
  // The first relation is valid and would create 丁 and 戊, so writing while still reading would
  // leave rows behind. The integer 1, which the parse step lets through, is refused as a boolean
  // here.
  Json bad = Json::array({{{"src", "丁"}, {"dst", "戊"}, {"label", "l"}, {"summary", ""}, {"bidirectional", false}},
                          {{"src", "丁"}, {"dst", "戊"}, {"label", "l"}, {"summary", ""}, {"bidirectional", 1}}});
  EXPECT_EQ(err("apply_relations_import", {{"worldId", "w-lan"}, {"relations", bad}}),
            "invalid args `relations` for command `apply_relations_import`: invalid type: integer `1`, expected a "
            "boolean");
  EXPECT_EQ(write_json(ok("apply_relations_import", {{"worldId", "w-lan"}, {"relations", Json::array()}})),
            R"({"new_light_nodes":0,"new_edges":0})");
  // Holds for both calls above: the refused one and the one with an empty list.
  EXPECT_EQ(graph_rows(), before);
}

}  // namespace
}  // namespace mirelo::test
