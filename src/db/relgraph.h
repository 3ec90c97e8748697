// The relationship graph's store: edges and light nodes of a world, the stored
// layout, the clean-up when a world goes away, and the readers other parts of
// the system use (the OC's edges for its prompt, the affinity the group chats
// move).
//
// Nodes are the pair (kind, id): "oc" (an OC of the world), "npc" (an active
// NPC of one of its OCs) or "light" (a person who exists only in the graph).
// Nothing here checks that a world or a node exists: readers leave out what has
// lost an end.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"
#include "db/connection.h"

namespace mirelo {

inline constexpr std::string_view kRelKindOc = "oc";
inline constexpr std::string_view kRelKindNpc = "npc";
inline constexpr std::string_view kRelKindLight = "light";

// Characters kept of an edge's texts and of a light node's name.
inline constexpr size_t kRelLabelChars = 20;
inline constexpr size_t kRelSummaryChars = 200;
inline constexpr size_t kRelNameChars = 30;

// "oc", "npc" or "light", byte for byte.
bool is_rel_node_kind(std::string_view kind);

// "{kind}:{id}", how layouts name a node.
std::string rel_node_key(std::string_view kind, std::string_view id);

// "relgraph_layout:{world_id}".
std::string relgraph_layout_key(std::string_view world_id);

// One row of rel_edges, as the front-end receives it.
struct RelEdge {
  std::string edge_id;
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
  std::string created_at;  // "" when NULL
  double affinity = 50;    // NULL reads as 50

  static constexpr auto json = json_record(
      "RelEdge", json_field("edge_id", &RelEdge::edge_id), json_field("world_id", &RelEdge::world_id),
      json_field("src_type", &RelEdge::src_type), json_field("src_id", &RelEdge::src_id),
      json_field("dst_type", &RelEdge::dst_type), json_field("dst_id", &RelEdge::dst_id),
      json_field("label", &RelEdge::label), json_field("summary", &RelEdge::summary),
      json_field("reverse_label", &RelEdge::reverse_label), json_field("reverse_summary", &RelEdge::reverse_summary),
      json_field("bidirectional", &RelEdge::bidirectional), json_field("color", &RelEdge::color),
      json_field("created_at", &RelEdge::created_at), json_field("affinity", &RelEdge::affinity));
};

struct RelLightNode {
  std::string node_id;
  std::string world_id;
  std::string name;
};

// One edge seen from one OC: the other end's name, whether the OC is the source,
// and the edge's four texts as stored.
struct OcEdgeView {
  std::string other_name;
  bool oc_is_source = false;
  std::string label;
  std::string summary;
  std::string reverse_label;
  std::string reverse_summary;

  bool operator==(const OcEdgeView&) const = default;
};

// The world's edges, oldest first (rows of one second in insertion order).  One
// unreadable row fails the list.
std::expected<std::vector<RelEdge>, std::string> list_rel_edges(Connection& conn, std::string_view world_id);
std::expected<std::vector<RelEdge>, std::string> list_rel_edges(const std::filesystem::path& db,
                                                                std::string_view world_id);

// The world's light nodes, oldest first.
std::expected<std::vector<RelLightNode>, std::string> list_rel_light_nodes(Connection& conn, std::string_view world_id);
std::expected<std::vector<RelLightNode>, std::string> list_rel_light_nodes(const std::filesystem::path& db,
                                                                           std::string_view world_id);

// The world's stored layout text, unchanged; none when it has none.
std::expected<std::optional<std::string>, std::string> load_relgraph_layout(Connection& conn,
                                                                            std::string_view world_id);
std::expected<std::optional<std::string>, std::string> load_relgraph_layout(const std::filesystem::path& db,
                                                                            std::string_view world_id);

// A new edge as the writers give it; created_at and affinity take the column
// defaults.  The four texts are cut to 20 / 200 characters when written.
struct NewRelEdge {
  std::string_view world_id;
  std::string_view src_type;
  std::string_view src_id;
  std::string_view dst_type;
  std::string_view dst_id;
  std::string_view label;
  std::string_view summary;
  std::string_view reverse_label;
  std::string_view reverse_summary;
  bool bidirectional = false;
  std::optional<std::string_view> color;  // none: NULL
};

// Writers that insert many rows prepare these once and reuse them.
std::expected<Statement, std::string> prepare_rel_edge_insert(Connection& conn);
std::expected<Statement, std::string> prepare_rel_light_node_insert(Connection& conn);

// Inserts under a new v4 UUID and returns it.
std::expected<std::string, std::string> insert_rel_edge(Statement& insert, const NewRelEdge& edge);
std::expected<std::string, std::string> insert_rel_light_node(Statement& insert, std::string_view world_id,
                                                              std::string_view name);

// Collects the non-empty node and canvas image names of the world's styles
// (node pictures first), then deletes its rows of the four graph tables and its
// stored layout, in one transaction.  Deletes no file: the caller removes the
// returned names after the commit.
std::expected<std::vector<std::string>, std::string> purge_world_relgraph(const std::filesystem::path& db,
                                                                          std::string_view world_id);

// The same collection of image names on a connection the caller holds, for
// callers that delete the styles inside their own transaction.
std::expected<std::vector<std::string>, std::string> collect_world_rel_images(Connection& conn,
                                                                              std::string_view world_id);

// Moves the affinity of the older OC-to-OC edge between the two OCs (either
// direction) by `delta`, kept within 0..100, and replaces its summary when one
// is given; without such an edge, inserts one from oc_a to oc_b at 50 + delta.
// Summaries are cut to 200 characters.  Read and write on the caller's
// connection, inside its transaction when it holds one.
std::expected<void, std::string> apply_oc_affinity_delta(Connection& conn, std::string_view world_id,
                                                         std::string_view oc_a, std::string_view oc_b, double delta,
                                                         std::optional<std::string_view> summary);
// The same on a connection of its own, without a transaction.
std::expected<void, std::string> apply_oc_affinity_delta(const std::filesystem::path& db, std::string_view world_id,
                                                         std::string_view oc_a, std::string_view oc_b, double delta,
                                                         std::optional<std::string_view> summary);

// Every edge of the OC's world with the OC at either end, oldest first, named by
// its other end; an edge whose other end is gone, inactive or of another kind
// is left out.  An OC without a world has none.
std::expected<std::vector<OcEdgeView>, std::string> list_oc_edge_views(const std::filesystem::path& db,
                                                                       std::string_view oc_id);

// A node's display name: an OC's registry name, an active NPC's name, a light
// node's name; none for a missing node or another kind.
std::expected<std::optional<std::string>, std::string> resolve_rel_node_name(Connection& conn, std::string_view kind,
                                                                             std::string_view id);

// The picture file of a light node's style, if any.
std::expected<std::optional<std::string>, std::string> light_node_image_file(Connection& conn,
                                                                             std::string_view node_id);

// Deletes `file_name` from rel_images under the data folder.  Only one plain
// file name ending in ".png" is taken: no separator, no drive prefix, not "." or
// "..", no NUL.  A missing file counts as deleted; a rel_images that is a link
// is refused (it would lead outside the data folder).
std::expected<void, std::string> delete_rel_image_file(const std::filesystem::path& data_dir,
                                                       std::string_view file_name);

}  // namespace mirelo
