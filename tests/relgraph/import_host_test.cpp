// The relation-graph file import through the headless host.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "relgraph_host.h"
#include "support/files.h"

namespace mirelo::test {
namespace {

using namespace std::string_literals;

// Imports exported and handwritten graph files through import_relgraph and checks the answered
// counters against the rows in the database. Nodes of a file are matched to the target world by
// name, and a name without a match becomes a light node, so a second import of the same file adds
// nothing. The refusal test compares a dump of the graph before and after each bad file. The tests
// share the host's seeded database, and two of them add the small graph first.
class ImportHost : public RelGraphHost {
 protected:
  // Goes through ok(), so a refused import fails the test and yields a null value, which matches
  // none of the expected counters.
  Json import(const std::string& path, const std::string& world) {
    return ok("import_relgraph", {{"path", path}, {"worldId", world}});
  }
  std::string file(const std::string& name, const std::string& text) {
    write_file(root_ / name, text);
    return (root_ / name).string();
  }
};

TEST_F(ImportHost, RoundTripSkipsEveryEdgeAndMergesTheLayout) {
  seed_small_world();
  const std::string exported = ok("export_relgraph", {{"worldId", "w-lan"}}).get<std::string>();
  const std::string edges_before = graph_rows();

  // The blanks and the line break around the path are trimmed by the command. The file holds two
  // of the three stored edges: e-3 ends at the inactive NPC a3 and is not exported, so two are
  // skipped here while three remain in the table.
  EXPECT_EQ(write_json(import("  " + exported + "\n", "w-lan")), R"({"new_nodes":0,"new_edges":0,"skipped":2})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_edges"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_light_nodes"), 2);
  // Stored positions stay (reduced to x and y); the file's are written again.
  EXPECT_EQ(one("SELECT value FROM app_meta WHERE key = 'relgraph_layout:w-lan'"),
            R"({"light:gone":{"x":3.0,"y":4.0},"light:l-1":{"x":0.1,"y":1e21},"npc:npc-a3":{"x":1.0,"y":2.0},)"
            R"("oc:oc-a":{"x":120.0,"y":-35.5}})");
}

TEST_F(ImportHost, IntoAnotherWorldCreatesLightNodesOnceThenAddsNothing) {
  seed_small_world();
  const std::string exported = ok("export_relgraph", {{"worldId", "w-lan"}}).get<std::string>();
  // The w-lan view has seven nodes: two OCs, three active NPCs and two light nodes. The light node
  // l-2 shares the name 阿一 with NPC a1, so the file's seven nodes become six in w-hai, where none
  // of the names exists yet.
  EXPECT_EQ(write_json(import(exported, "w-hai")), R"({"new_nodes":6,"new_edges":2,"skipped":0})");
  EXPECT_EQ(query_column(db(), "SELECT name FROM rel_light_nodes WHERE world_id = 'w-hai' ORDER BY rowid"),
            (std::vector<std::string>{"阿岚", "阿一", "阿二", "白", "白一", "路人:甲"}));
  // Light nodes get their ids during the import, so the expected rows have to look them up by
  // name.
  auto id_of = [&](const std::string& name) {
    return one("SELECT node_id FROM rel_light_nodes WHERE world_id = 'w-hai' AND name = '" + name + "'");
  };
  EXPECT_EQ(query_column(db(),
                         "SELECT src_type || ':' || src_id || '>' || dst_type || ':' || dst_id || '|' || label || '|' "
                         "|| bidirectional || '|' || IFNULL(color, 'NULL') || '|' || affinity FROM rel_edges "
                         "WHERE world_id = 'w-hai' ORDER BY rowid"),
            (std::vector<std::string>{"light:" + id_of("阿岚") + ">light:" + id_of("阿一") + "|弟弟|1|#e06c75|50.0",
                                      "light:" + id_of("路人:甲") + ">light:" + id_of("白") + "|邻居|0|NULL|50.0"}));
  // Entries stand in no particular order.
  EXPECT_EQ(nlohmann::json::parse(one("SELECT value FROM app_meta WHERE key = 'relgraph_layout:w-hai'")),
            nlohmann::json::parse(R"({"light:)" + id_of("路人:甲") + R"(":{"x":0.1,"y":1e21},"light:)" + id_of("阿岚") +
                                  R"(":{"x":120.0,"y":-35.5}})"));

  // The light nodes made by the first import are now found by name, and both edges then match
  // stored ones.
  EXPECT_EQ(write_json(import(exported, "w-hai")), R"({"new_nodes":0,"new_edges":0,"skipped":2})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_light_nodes WHERE world_id = 'w-hai'"), 6);
}

TEST_F(ImportHost, NamesDecideNotKindsAndLabelsAreCut) {
  const std::string label25 = "一二三四五六七八九十一二三四五六七八九十一二三四五";
  // The kind in a ref and the "name" field are both ignored: npc:阿岚 and light:白 resolve to the OCs
  // oc-a and oc-b. Only the first colon splits a ref, so "?:a:b" names "a:b". Labels are cut to 20
  // characters, 60 bytes here, before comparing. The second edge therefore equals the first and is
  // skipped although its bidirectional flag differs; the third runs the other way and is stored.
  // The fourth, written as an array, joins a node to itself and is skipped, though its light node
  // is still created.
  const std::string doc = R"({"format":"mirelorel","version":1,"world_name":"x","nodes":[)"
                          R"({"ref":"npc:阿岚","name":"?"},{"ref":"light:白","name":"?"},{"ref":"?:a:b","name":"?"}],)"
                          R"("edges":[{"src":"npc:阿岚","dst":"light:白","label":")" +
                          label25 + R"(","summary":"s","bidirectional":false},)"
                          R"({"src":"npc:阿岚","dst":"light:白","label":")" +
                          label25.substr(0, 60) + R"(但不同","summary":"s","bidirectional":true},)"
                          R"({"src":"light:白","dst":"npc:阿岚","label":")" +
                          label25 + R"(","summary":"s","bidirectional":false},)"
                          R"(["?:a:b","?:a:b","自己","","","",false,null]],"layout":{}})";
  EXPECT_EQ(write_json(import(file("names.json", doc), "w-lan")), R"({"new_nodes":1,"new_edges":2,"skipped":2})");
  EXPECT_EQ(query_column(db(), "SELECT src_id || '>' || dst_id || '|' || label FROM rel_edges ORDER BY rowid"),
            (std::vector<std::string>{"oc-a>oc-b|" + label25.substr(0, 60), "oc-b>oc-a|" + label25.substr(0, 60)}));
  EXPECT_EQ(one("SELECT name FROM rel_light_nodes"), "a:b");
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_meta WHERE key = 'relgraph_layout:w-lan'"), 0);  // empty layout: untouched

  // Positions only for references that are no node of the file still rewrite
  // the stored layout: an unreadable one becomes an empty object.
  ok("save_relgraph_layout_cmd", {{"worldId", "w-lan"}, {"layout", "not json"}});
  const std::string stray = R"({"format":"mirelorel","version":1,"world_name":"x","nodes":[],"edges":[],)"
                            R"("layout":{"oc:阿岚":{"x":1,"y":2}}})";
  EXPECT_EQ(write_json(import(file("stray.json", stray), "w-lan")), R"({"new_nodes":0,"new_edges":0,"skipped":0})");
  // The world does have an OC named 阿岚, but the file lists no such node, so its position is not
  // taken over.
  EXPECT_EQ(one("SELECT value FROM app_meta WHERE key = 'relgraph_layout:w-lan'"), "{}");
}

TEST_F(ImportHost, RefusedFilesAnswerAtOnceAndLeaveTheGraphAsItWas) {
  seed_small_world();
  const std::string valid = R"({"format":"mirelorel","version":1,"world_name":"x","nodes":[],"edges":[]})";
  // Trailing spaces are valid JSON whitespace, so the padding brings the file to exactly 4194304
  // bytes without changing its meaning.
  const std::string big = file("big.json", valid + std::string(4194304 - valid.size(), ' '));
  const std::string fifo = (root_ / "fifo").string();
  // A plain blocking open of a FIFO for reading waits until a writer appears. None ever does here,
  // so an import that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(root_ / "folder");

  struct Case {
    // A std::string, because one path carries a NUL byte at which a C string would end; cut there,
    // it would name the valid big file.
    std::string path;
    const char* world;
    std::string error;
  };
  const std::string read_failed = "读取关系链文件失败: ";
  // Columns count from 1 and point at the last byte read: 35 is the end of `1.0`, 42 the closing
  // quote of the second "format", 74 the brace that closes the node without a name. In colon.json
  // and src.json a valid new node comes before the fault, so a light node written too early would
  // show up in the row check. Both ends of the last edge in src.json are unknown, and the source
  // is reported first.
  const Case cases[] = {
      {(root_ / "missing.json").string(), "w-lan", read_failed + "No such file or directory"},
      {(root_ / "folder").string(), "w-lan", read_failed + "not a regular file"},
      {fifo, "w-lan", read_failed + "not a regular file"},
      {"/dev/zero", "w-lan", read_failed + "not a regular file"},
      {big + "\0.json"s, "w-lan", read_failed + "path contains a NUL byte"},
      {file("over.json", valid + std::string(4194305 - valid.size(), ' ')), "w-lan", "关系链文件超过 4MB"},
      {file("bom.json", "\xef\xbb\xbf" + valid), "w-lan", "关系链 JSON 无效: expected value at line 1 column 1"},
      {file("float.json", R"({"format":"mirelorel","version":1.0,"world_name":"x","nodes":[],"edges":[]})"), "w-lan",
       "关系链 JSON 无效: invalid type: floating point `1.0`, expected u32 at line 1 column 35"},
      {file("twice.json", R"({"format":"mirelorel","version":1,"format":"mirelorel","world_name":"x","nodes":[],)"
                          R"("edges":[]})"),
       "w-lan", "关系链 JSON 无效: duplicate field `format` at line 1 column 42"},
      {file("noname.json", R"({"format":"mirelorel","version":1,"world_name":"x","nodes":[{"ref":"oc:a"}],"edges":[]})"),
       "w-lan", "关系链 JSON 无效: missing field `name` at line 1 column 74"},
      {file("case.json", R"({"format":"Mirelorel","version":1,"world_name":"x","nodes":[],"edges":[]})"), "w-lan",
       "不是受支持的 mirelorel v1 文件"},
      {file("v2.json", R"({"format":"mirelorel","version":2,"world_name":"x","nodes":[],"edges":[]})"), "w-lan",
       "不是受支持的 mirelorel v1 文件"},
      {file("colon.json", R"({"format":"mirelorel","version":1,"world_name":"x","nodes":[{"ref":"light:新人","name":"新人"},)"
                          R"({"ref":"无冒号","name":"x"}],"edges":[{"src":"a","dst":"b","label":"","summary":"",)"
                          R"("bidirectional":false}],"layout":{"light:新人":{"x":1,"y":1}}})"),
       "w-lan", "节点 ref 格式无效"},
      {file("src.json", R"({"format":"mirelorel","version":1,"world_name":"x","nodes":[{"ref":"light:新人","name":"新人"}],)"
                        R"("edges":[{"src":"light:新人","dst":"light:新人","label":"","summary":"","bidirectional":false},)"
                        R"({"src":"x:?","dst":"y:?","label":"","summary":"","bidirectional":false}]})"),
       "w-lan", "边引用了不存在的源节点"},
      {big, "nowhere", "目标世界不存在"},
  };
  const std::string before = graph_rows();
  for (const Case& c : cases) {
    EXPECT_EQ(err("import_relgraph", {{"path", c.path}, {"worldId", c.world}}), c.error) << c.path;
    // Compared after each case, so a failure names the file that changed something.
    EXPECT_EQ(graph_rows(), before) << c.path;
  }
  // Exactly 4 MiB is read.
  EXPECT_EQ(write_json(import(big, "w-lan")), R"({"new_nodes":0,"new_edges":0,"skipped":0})");
}

}  // namespace
}  // namespace mirelo::test
