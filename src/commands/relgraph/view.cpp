/*
 * Gathers all that is needed to show one world's graph. The world is chosen first, then nodes,
 * edges, layout and styles are read in a single transaction so that they belong to one state of
 * the database. Nodes are collected before edges because the edges are filtered against them.
 */
#include "commands/relgraph/view.h"

#include <fmt/core.h>

#include <unordered_set>

#include "db/meta.h"
#include "db/npc.h"
#include "db/oc_registry.h"
#include "db/relgraph_texts.h"
#include "db/worlds.h"

namespace mirelo {

std::expected<std::string, std::string> resolve_relgraph_world(const std::filesystem::path& db,
                                                               const std::optional<std::string>& world_id) {
  // A given id is returned without a check that the world exists; get_rel_graph and
  // import_relgraph each look it up afterwards.
  if (world_id) return *world_id;
  auto world = get_oc_world_id(db, get_active_oc_id(db));
  if (!world) return std::unexpected(std::move(world.error()));
  // An active OC without a world is a successful lookup with an empty optional, reported apart
  // from a database error.
  if (!*world) return std::unexpected(std::string(relgraph_text::kNoWorldForOc));
  return std::move(**world);
}

std::expected<RelGraphView, std::string> get_rel_graph(const std::filesystem::path& db,
                                                       const std::optional<std::string>& world_id) {
  auto id = resolve_relgraph_world(db, world_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // Deferred suits a transaction that just reads: SQLite takes no write lock, and the reads share
  // one snapshot.
  return in_transaction(*conn, TxMode::kDeferred, [&](Connection& c) -> std::expected<RelGraphView, std::string> {
    auto world = get_world(c, *id);
    if (!world) return std::unexpected(std::move(world.error()));
    if (!*world) return std::unexpected(fmt::format(relgraph_text::kWorldMissing, *id));
    RelGraphView view;
    view.world_id = std::move((*world)->world_id);
    view.world_name = std::move((*world)->name);

    auto registry = list_oc_registry(c);
    if (!registry) return std::unexpected(std::move(registry.error()));
    for (OcRegistryEntry& oc : *registry) {
      if (oc.world_id != view.world_id) continue;
      auto npcs = list_oc_npcs(c, oc.oc_id);
      if (!npcs) return std::unexpected(std::move(npcs.error()));
      // The NPCs are listed before this line because it moves the OC's id away. In the result each
      // OC is followed directly by its active NPCs, and the light nodes come last.
      view.nodes.push_back({std::string(kRelKindOc), std::move(oc.oc_id), std::move(oc.display_name)});
      for (NpcProfileView& npc : *npcs) {
        if (npc.active) view.nodes.push_back({std::string(kRelKindNpc), std::move(npc.id), std::move(npc.npc_name)});
      }
    }
    auto lights = list_rel_light_nodes(c, view.world_id);
    if (!lights) return std::unexpected(std::move(lights.error()));
    for (RelLightNode& n : *lights)
      view.nodes.push_back({std::string(kRelKindLight), std::move(n.node_id), std::move(n.name)});

    std::unordered_set<std::string> keys;
    // The key joins kind and id, so nodes of different kinds are told apart even if their ids were
    // equal.
    for (const RelNode& n : view.nodes) keys.insert(rel_node_key(n.node_type, n.id));
    auto edges = list_rel_edges(c, view.world_id);
    if (!edges) return std::unexpected(std::move(edges.error()));
    for (RelEdge& e : *edges) {
      // Both ends must be among the nodes shown. An edge to an NPC that has become inactive is
      // left out of the view, but its row stays and it appears again once the NPC is active.
      if (keys.contains(rel_node_key(e.src_type, e.src_id)) && keys.contains(rel_node_key(e.dst_type, e.dst_id)))
        view.edges.push_back(std::move(e));
    }

    // Passed on as stored, without matching it to the nodes, so it may hold positions of light
    // nodes deleted since.
    auto layout = load_relgraph_layout(c, view.world_id);
    if (!layout) return std::unexpected(std::move(layout.error()));
    view.layout = std::move(*layout);
    auto styles = list_rel_node_styles(c, view.world_id);
    if (!styles) return std::unexpected(std::move(styles.error()));
    view.node_styles = std::move(*styles);
    auto graph_style = get_rel_graph_style(c, view.world_id);
    if (!graph_style) return std::unexpected(std::move(graph_style.error()));
    view.graph_style = std::move(*graph_style);
    return view;
  });
}

}  // namespace mirelo
