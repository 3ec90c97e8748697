// Commands on single edges of a world's relationship graph.  They trust the
// caller as to the world and the nodes: only the two node kinds and the
// self-edge rule of a new edge are checked.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.h"

namespace mirelo {

// The `args` record of add_rel_edge (snake_case keys, or an array of 11).
struct AddRelEdgeArgs {
  std::string world_id;
  std::string src_type;
  std::string src_id;
  std::string dst_type;
  std::string dst_id;
  std::string label;
  std::string summary;
  std::string reverse_label;
  std::string reverse_summary;
  bool bidirectional = false;
  std::optional<std::string> color;

  static constexpr auto json = json_record(
      "AddRelEdgeArgs", json_field("world_id", &AddRelEdgeArgs::world_id),
      json_field("src_type", &AddRelEdgeArgs::src_type), json_field("src_id", &AddRelEdgeArgs::src_id),
      json_field("dst_type", &AddRelEdgeArgs::dst_type), json_field("dst_id", &AddRelEdgeArgs::dst_id),
      json_field("label", &AddRelEdgeArgs::label), json_field("summary", &AddRelEdgeArgs::summary),
      json_field_or_default("reverse_label", &AddRelEdgeArgs::reverse_label),
      json_field_or_default("reverse_summary", &AddRelEdgeArgs::reverse_summary),
      json_field("bidirectional", &AddRelEdgeArgs::bidirectional), json_field("color", &AddRelEdgeArgs::color));
};

// The `args` record of update_rel_edge (snake_case keys, or an array of 7).
struct UpdateRelEdgeArgs {
  std::string edge_id;
  std::string label;
  std::string summary;
  std::string reverse_label;
  std::string reverse_summary;
  bool bidirectional = false;
  std::optional<std::string> color;

  static constexpr auto json = json_record(
      "UpdateRelEdgeArgs", json_field("edge_id", &UpdateRelEdgeArgs::edge_id),
      json_field("label", &UpdateRelEdgeArgs::label), json_field("summary", &UpdateRelEdgeArgs::summary),
      json_field_or_default("reverse_label", &UpdateRelEdgeArgs::reverse_label),
      json_field_or_default("reverse_summary", &UpdateRelEdgeArgs::reverse_summary),
      json_field("bidirectional", &UpdateRelEdgeArgs::bidirectional), json_field("color", &UpdateRelEdgeArgs::color));
};

// Checks the kinds ("无效的节点类型") before the self-edge rule ("不能连接自己"),
// then stores the edge with its texts cut to 20 / 200 characters; answers its id.
std::expected<std::string, std::string> add_rel_edge(const std::filesystem::path& db, const AddRelEdgeArgs& args);

// Rewrites the four texts, the direction and the colour (an absent reverse text
// or colour clears it); an unknown edge gives the no-rows error.
std::expected<void, std::string> update_rel_edge(const std::filesystem::path& db, const UpdateRelEdgeArgs& args);

// Rewrites one side's label and summary: "forward", or "reverse", which also
// makes the edge two-way.  Another side is refused before the database is opened.
std::expected<void, std::string> update_rel_edge_side(const std::filesystem::path& db, std::string_view edge_id,
                                                      std::string_view side, std::string_view label,
                                                      std::string_view summary);

// Deleting a missing edge succeeds.
std::expected<void, std::string> delete_rel_edge(const std::filesystem::path& db, std::string_view edge_id);

}  // namespace mirelo
