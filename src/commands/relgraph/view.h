// The graph view: everything the graph editor draws for one world in one
// answer.  The file export builds its document from the same view.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_record.h"
#include "db/relgraph.h"
#include "db/relgraph_style.h"

namespace mirelo {

struct RelNode {
  std::string node_type;
  std::string id;
  std::string name;

  static constexpr auto json = json_record("RelNode", json_field("node_type", &RelNode::node_type),
                                           json_field("id", &RelNode::id), json_field("name", &RelNode::name));
};

struct RelGraphView {
  std::string world_id;
  std::string world_name;
  std::vector<RelNode> nodes;
  std::vector<RelEdge> edges;
  std::optional<std::string> layout;  // the stored text, unparsed
  std::vector<RelNodeStyle> node_styles;
  RelGraphStyle graph_style;

  static constexpr auto json = json_record(
      "RelGraphView", json_field("world_id", &RelGraphView::world_id),
      json_field("world_name", &RelGraphView::world_name), json_field("nodes", &RelGraphView::nodes),
      json_field("edges", &RelGraphView::edges), json_field("layout", &RelGraphView::layout),
      json_field("node_styles", &RelGraphView::node_styles), json_field("graph_style", &RelGraphView::graph_style));
};

// A given world id as it is (not looked up); none: the active OC's world, or
// "当前 OC 未挂靠任何世界".
std::expected<std::string, std::string> resolve_relgraph_world(const std::filesystem::path& db,
                                                               const std::optional<std::string>& world_id);

// Nodes: each OC of the world (registry order) followed by its active NPCs
// (most recently seen first), then the world's light nodes (oldest first).
// Edges: the world's edges whose two ends are among those nodes, oldest first.
// "世界不存在: {}" for an unknown world.  Read on one connection in one read
// transaction, so the view is one moment's graph.
std::expected<RelGraphView, std::string> get_rel_graph(const std::filesystem::path& db,
                                                       const std::optional<std::string>& world_id);

}  // namespace mirelo
