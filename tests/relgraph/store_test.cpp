// Store functions that no command reaches: the group chats' affinity update and
// the prompt's edge views.
#include <gtest/gtest.h>

#include "db/relgraph.h"
#include "support/migrated_db.h"

namespace mirelo::test {
namespace {

// Calls the store directly on a migrated database, without a host or a command. The fixture seeds
// one world with three OCs, an active and an inactive NPC and a light node, and each test adds its
// own edges by SQL. One test follows an affinity value through successive updates, so its calls
// depend on their order; the other reads the edges as seen from one OC.
class RelStore : public MigratedDb {
 protected:
  void SetUp() override {
    sql("INSERT INTO worlds (world_id, name) VALUES ('w', '世界');"
        "INSERT INTO oc_registry (oc_id, display_name, world_id) VALUES ('a', '阿', 'w'), ('b', '白', 'w'), "
        "('c', '澄', 'w'), ('loner', '孤', NULL);"
        "INSERT INTO npc_profiles (id, user_id, npc_name, personality, role, active) VALUES "
        "('n1', 'a', '小一', 'p', 'r', 1), ('n2', 'a', '小二', 'p', 'r', 0);"
        "INSERT INTO rel_light_nodes (node_id, world_id, name) VALUES ('l1', 'w', '路人');");
  }
  // Nodes are written "kind:id" and split at the first colon. The reverse label is the label with
  // 反 in front. extra_cols and extra_vals are pasted in as they stand, so both must begin with a
  // comma and list the same number of columns. No argument is escaped: a quote in an id or label
  // would break the statement.
  void edge(const std::string& id, const std::string& src, const std::string& dst, const std::string& label,
            const std::string& extra_cols = "", const std::string& extra_vals = "") {
    auto split = [](const std::string& node) {
      return std::make_pair(node.substr(0, node.find(':')), node.substr(node.find(':') + 1));
    };
    auto [st, si] = split(src);
    auto [dt, di] = split(dst);
    sql("INSERT INTO rel_edges (edge_id, world_id, src_type, src_id, dst_type, dst_id, label, reverse_label" +
        extra_cols + ") VALUES ('" + id + "', 'w', '" + st + "', '" + si + "', '" + dt + "', '" + di + "', '" + label +
        "', '反" + label + "'" + extra_vals + ")");
  }
  std::string row(const std::string& id) {
    return text("SELECT affinity || '|' || summary FROM rel_edges WHERE edge_id = '" + id + "'").value_or("<none>");
  }
};

TEST_F(RelStore, AffinityMovesTheOlderOcEdgeOfThePairWithinBounds) {
  edge("npc-edge", "npc:a", "oc:b", "不算");  // same ids, other kind: not the pair's edge
  // Starts at 95 so that +10 passes the upper bound: 105 is stored as 100. Without a summary the
  // old text stays.
  edge("older", "oc:a", "oc:b", "旧", ", affinity, summary", ", 95, '原来'");
  edge("newer", "oc:b", "oc:a", "新", ", affinity", ", 95");

  ASSERT_TRUE(apply_oc_affinity_delta(db(), "w", "a", "b", 10, std::nullopt));
  EXPECT_EQ(row("older"), "100.0|原来");
  // The pair given the other way round finds the same edge; a summary replaces.
  const std::string long_summary(250, 'x');
  // Counts from the bounded value, 100 - 30 = 70, and not from 105. The summary is cut to 200
  // characters.
  ASSERT_TRUE(apply_oc_affinity_delta(db(), "w", "b", "a", -30, long_summary));
  EXPECT_EQ(row("older"), "70.0|" + std::string(200, 'x'));
  // 70 - 90 = -20 is stored as 0. An empty summary is still a summary and clears the text, unlike
  // std::nullopt.
  ASSERT_TRUE(apply_oc_affinity_delta(db(), "w", "a", "b", -90, ""));
  EXPECT_EQ(row("older"), "0.0|");
  // This edge joins the same two OCs, yet one call changes a single edge, so it keeps its 95.
  EXPECT_EQ(row("newer"), "95.0|");
  EXPECT_EQ(row("npc-edge"), "50.0|");

  // No edge for the pair: a new one from oc_a to oc_b at 50 + delta.
  ASSERT_TRUE(apply_oc_affinity_delta(db(), "w", "c", "a", -10, std::nullopt));
  EXPECT_EQ(text("SELECT src_id || '>' || dst_id || '|' || label || '|' || affinity || '|' || summary || '|' || "
                 "bidirectional || '|' || IFNULL(color, 'NULL') FROM rel_edges WHERE src_id = 'c'"),
            "c>a||40.0||0|NULL");
}

TEST_F(RelStore, EdgeViewsNameTheOtherEndAndSkipWhatIsGone) {
  edge("e1", "oc:a", "npc:n1", "朋友");
  edge("e2", "oc:b", "oc:a", "同学");
  edge("e3", "oc:a", "npc:n2", "旧识");  // inactive NPC: left out, still stored
  edge("e4", "oc:a", "light:l1", "路过");
  edge("e5", "oc:a", "light:gone", "消失");
  edge("e6", "oc:a", "oc:a", "自己");
  edge("e7", "oc:b", "oc:c", "无关");
  edge("e8", "oc:a", "ghost:x", "怪");
  sql("UPDATE rel_edges SET created_at = '2024-01-01 00:00:00'");  // one second: insertion order holds

  auto views = list_oc_edge_views(db(), "a");
  ASSERT_TRUE(views) << views.error();
  std::vector<std::string> seen;
  // The arrow shows which end the OC holds: e2 runs from b to a, so a sees it as "<". Its two
  // labels come back as stored, not swapped for the viewing side.
  for (const OcEdgeView& v : *views)
    seen.push_back(v.other_name + (v.oc_is_source ? ">" : "<") + v.label + "/" + v.reverse_label);
  // The edge from a to itself appears once, with a as the source. The missing light node and the
  // unknown kind "ghost" drop out without an error.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"小一>朋友/反朋友", "白<同学/反同学", "路人>路过/反路过", "阿>自己/反自己"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_edges"), 8);

  // An OC without edges and an id that does not exist both give an empty list, not an error.
  EXPECT_TRUE(list_oc_edge_views(db(), "loner").value().empty());
  EXPECT_TRUE(list_oc_edge_views(db(), "nobody").value().empty());
}

}  // namespace
}  // namespace mirelo::test
