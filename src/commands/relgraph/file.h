// The relation-graph file ".mirelorel.json": a world's graph that names its
// people by kind and display name ("npc:阿一") instead of ids, so it can be
// read into another world or installation.  Exported here; read back by
// import.h.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/app_data.h"
#include "base/json_record.h"

namespace mirelo {

struct PortablePoint {
  double x = 0;
  double y = 0;

  static constexpr auto json =
      json_record("PortablePoint", json_field("x", &PortablePoint::x), json_field("y", &PortablePoint::y));
};

struct PortableNode {
  std::string ref;  // "{kind}:{name}"
  std::string name;

  static constexpr auto json =
      json_record("PortableNode", json_field("ref", &PortableNode::ref), json_field("name", &PortableNode::name));
};

struct PortableEdge {
  std::string src;  // node references
  std::string dst;
  std::string label;
  std::string summary;
  std::string reverse_label;
  std::string reverse_summary;
  bool bidirectional = false;
  std::optional<std::string> color;

  static constexpr auto json =
      json_record("PortableEdge", json_field("src", &PortableEdge::src), json_field("dst", &PortableEdge::dst),
                  json_field("label", &PortableEdge::label), json_field("summary", &PortableEdge::summary),
                  json_field_or_default("reverse_label", &PortableEdge::reverse_label),
                  json_field_or_default("reverse_summary", &PortableEdge::reverse_summary),
                  json_field("bidirectional", &PortableEdge::bidirectional), json_field("color", &PortableEdge::color));
};

// Position by node reference.  Read from text, a key given twice keeps the later.
using PortableLayout = std::map<std::string, PortablePoint>;

struct PortableRelGraph {
  std::string format;
  uint32_t version = 0;
  std::string world_name;
  std::vector<PortableNode> nodes;
  std::vector<PortableEdge> edges;
  PortableLayout layout;

  static constexpr auto json = json_record(
      "PortableRelGraph", json_field("format", &PortableRelGraph::format),
      json_field("version", &PortableRelGraph::version), json_field("world_name", &PortableRelGraph::world_name),
      json_field("nodes", &PortableRelGraph::nodes), json_field("edges", &PortableRelGraph::edges),
      json_field_or_default("layout", &PortableRelGraph::layout));
};

inline constexpr std::string_view kRelGraphFormat = "mirelorel";

// A stored layout text read by the file's rules (node key to {x, y}); none when
// it does not read so as a whole.
std::optional<PortableLayout> read_layout_text(std::string_view text);

// Writes the world's graph (the view of get_rel_graph) as a file named
// "关系链_{world}_{%Y%m%d_%H%M%S}.mirelorel.json" into `target_dir` (checked by
// validate_export_dir) or the data folder's "exports", and answers its path.
// Pretty JSON, no final line break; written under a temporary name and renamed,
// so a failure leaves an earlier file of the name as it was.
std::expected<std::string, std::string> export_relgraph(const AppDataDir& data_dir, const std::filesystem::path& db,
                                                        const std::optional<std::string>& world_id,
                                                        const std::optional<std::string>& target_dir);

}  // namespace mirelo
