/*
 * Turns a stored relation graph into a portable JSON document and writes it to an export folder.
 * The export resolves the world, loads its view, swaps node keys for references made of kind and
 * name, and only then picks the folder and writes. An error at any of these steps ends the export
 * with its text, but a layout that cannot be read merely leaves the positions out.
 */
#include "commands/relgraph/file.h"

#include <fmt/core.h>

#include <unordered_map>

#include "app/file_name.h"
#include "backup/export_dir.h"
#include "base/files.h"
#include "base/json_write.h"
#include "base/text.h"
#include "base/time.h"
#include "commands/relgraph/names.h"
#include "commands/relgraph/view.h"
#include "db/relgraph_texts.h"

namespace mirelo {

namespace {

using namespace relgraph_text;

std::string export_file_name(std::string_view world_name) {
  std::string safe = sanitize_file_name(world_name, 50);
  std::string_view trimmed = trim_ws(safe);
  return fmt::format(kFileName, trimmed.empty() ? kUnnamedWorld : trimmed, format_local(now(), kStampFmt));
}

// The file's document for a view: references in place of node keys; edges and
// positions of nodes outside the view are left out.
PortableRelGraph portable_graph(const RelGraphView& view) {
  PortableRelGraph doc{std::string(kRelGraphFormat), 1, view.world_name, {}, {}, {}};
  NameMap ref_of;  // node key to reference
  doc.nodes.reserve(view.nodes.size());
  for (const RelNode& n : view.nodes) {
    // A node of kind "npc" with id "7" and name "阿一" maps key "npc:7" to reference "npc:阿一". The
    // map takes a copy first, since the reference is moved into the node list right after.
    std::string ref = rel_node_key(n.node_type, n.name);
    ref_of.insert_or_assign(rel_node_key(n.node_type, n.id), ref);
    doc.nodes.push_back({std::move(ref), n.name});
  }
  doc.edges.reserve(view.edges.size());
  for (const RelEdge& e : view.edges) {
    auto src = ref_of.find(rel_node_key(e.src_type, e.src_id));
    // Skipping keeps each written edge's two ends among the references of doc.nodes.
    if (src == ref_of.end()) continue;
    auto dst = ref_of.find(rel_node_key(e.dst_type, e.dst_id));
    if (dst == ref_of.end()) continue;
    doc.edges.push_back(
        {src->second, dst->second, e.label, e.summary, e.reverse_label, e.reverse_summary, e.bidirectional, e.color});
  }
  if (view.layout) {
    if (auto stored = read_layout_text(*view.layout)) {
      for (auto& [key, point] : *stored) {
        // Stored positions are keyed by kind and id, so each key is translated by the same map as
        // the edge ends.
        if (auto ref = ref_of.find(key); ref != ref_of.end()) doc.layout.insert_or_assign(ref->second, point);
      }
    }
  }
  return doc;
}

}  // namespace

// The reader's own error is dropped; a caller learns only that there is no usable layout.
std::optional<PortableLayout> read_layout_text(std::string_view text) {
  auto layout = read_json<PortableLayout>(text);
  if (!layout) return std::nullopt;
  return std::move(*layout);
}

std::expected<std::string, std::string> export_relgraph(const AppDataDir& data_dir, const std::filesystem::path& db,
                                                        const std::optional<std::string>& world_id,
                                                        const std::optional<std::string>& target_dir) {
  if (!data_dir) return std::unexpected(data_dir.error());
  auto id = resolve_relgraph_world(db, world_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto view = get_rel_graph(db, *id);
  if (!view) return std::unexpected(std::move(view.error()));
  const std::string text = write_json_pretty(to_json(portable_graph(*view)));

  auto folder = choose_export_folder(*data_dir, target_dir);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // The stamp counts whole seconds, so a second export of the same world into the same folder
  // within one second takes the same name and replaces the first.
  const std::filesystem::path file = *folder / export_file_name(view->world_name);
  if (auto w = write_file_replacing(file, text); !w) return std::unexpected(std::move(w.error()));
  return path_text_lossy(file);
}

}  // namespace mirelo
