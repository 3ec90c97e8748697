/*
 * Merges a relation graph document into one world, working from file refs to stored nodes. The
 * document is parsed and the world's names and edges are loaded into memory before the write
 * transaction opens. Inside it, each node's ref is resolved to a kind and id, and that ref map
 * then serves both the edges and the layout, so nodes have to be handled first. The set of edge
 * keys starts from the stored edges and grows with each insert, which is how repeated relations
 * are recognised.
 */
#include "commands/relgraph/import.h"

#include <unordered_set>

#include <fmt/core.h>

#include "base/files.h"
#include "base/json_write.h"
#include "base/text.h"
#include "commands/relgraph/file.h"
#include "commands/relgraph/names.h"
#include "commands/relgraph/view.h"
#include "db/query.h"
#include "db/relgraph.h"
#include "db/relgraph_texts.h"
#include "db/worlds.h"

namespace mirelo {

namespace {

using namespace relgraph_text;

// What a file ref turned into in this world. The kind views one of the kRelKind constants, so the
// id is the one part that needs owning.
struct NodeRef {
  std::string_view kind;
  std::string id;
};

// Kinds, ids and label of one relation, each with its length, so no two
// relations share a key.
std::string edge_key(std::string_view src_kind, std::string_view src_id, std::string_view dst_kind,
                     std::string_view dst_id, std::string_view label) {
  std::string key;
  // For example oc, a, light, b and the label x give "2:oc1:a5:light1:b1:x". Without the lengths,
  // ids "ab" and "c" could run together with their neighbours just as "a" and "bc" do.
  for (std::string_view part : {src_kind, src_id, dst_kind, dst_id, label}) key += fmt::format("{}:{}", part.size(), part);
  return key;
}

std::expected<PortableRelGraph, std::string> read_file_document(std::string_view path) {
  // The cap passed is one byte above the limit, so that the size test below can tell an oversized
  // file from a full one: 4194304 bytes pass, 4194305 do not.
  auto bytes = read_regular_file(std::filesystem::path(std::string(trim_ws(path))), kRelGraphFileLimit + 1);
  if (!bytes) return std::unexpected(fmt::format(kFileReadFailed, bytes.error()));
  if (bytes->size() > kRelGraphFileLimit) return std::unexpected(std::string(kFileTooLarge));
  auto doc = read_json<PortableRelGraph>(*bytes);
  if (!doc) return std::unexpected(fmt::format(kFileInvalid, doc.error()));
  // Checked after the parse, so a document that does not fit the record gets the invalid-file
  // error and not this one.
  if (doc->format != kRelGraphFormat || doc->version != 1) return std::unexpected(std::string(kFileUnsupported));
  return doc;
}

// The stored positions with the file's merged in, for the nodes the file named.
std::string merged_layout(const std::optional<std::string>& stored, const PortableLayout& from_file,
                          const std::unordered_map<std::string, NodeRef, TextHash, std::equal_to<>>& refs) {
  PortableLayout merged;
  // Stored text that cannot be read as a layout counts as empty; the result then holds just the
  // file's positions.
  if (stored) merged = read_layout_text(*stored).value_or(PortableLayout{});
  for (const auto& [ref, point] : from_file) {
    // Positions whose ref is not among the document's nodes are dropped. For a node that already
    // has a stored position, the file's point replaces it; other stored entries stay.
    if (auto node = refs.find(ref); node != refs.end())
      merged.insert_or_assign(rel_node_key(node->second.kind, node->second.id), point);
  }
  return write_json(to_json(merged));
}

}  // namespace

// Returns the counts of what was added and skipped. Reading, world lookup and name loading come
// first, so their failures return before any write begins.
std::expected<RelGraphImportResult, std::string> import_relgraph(const std::filesystem::path& db,
                                                                 std::string_view path,
                                                                 const std::optional<std::string>& world_id) {
  auto doc = read_file_document(path);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto world = resolve_relgraph_world(db, world_id);
  if (!world) return std::unexpected(std::move(world.error()));
  auto found = get_world(db, *world);
  if (!found) return std::unexpected(std::move(found.error()));
  // A missing world arrives as an empty optional inside a successful result, so it needs its own
  // test after the error check.
  if (!*found) return std::unexpected(std::string(kTargetWorldMissing));

  // These maps are changed later: resolving a name adds each new light node to them.
  auto maps = load_rel_name_maps(db, *world);
  if (!maps) return std::unexpected(std::move(maps.error()));
  auto stored_edges = list_rel_edges(db, *world);
  if (!stored_edges) return std::unexpected(std::move(stored_edges.error()));
  std::unordered_set<std::string> known;
  // Source and destination keep their places in the key, so A to B and B to A count as two
  // relations.
  for (const RelEdge& e : *stored_edges) known.insert(edge_key(e.src_type, e.src_id, e.dst_type, e.dst_id, e.label));

  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  using Result = std::expected<RelGraphImportResult, std::string>;
  // Immediate mode takes SQLite's write lock at the start instead of at the first write. Returning
  // an error from the lambda abandons everything written in it.
  return in_transaction(*conn, TxMode::kImmediate, [&](Connection& c) -> Result {
    auto light_insert = prepare_rel_light_node_insert(c);
    if (!light_insert) return std::unexpected(std::move(light_insert.error()));
    auto edge_insert = prepare_rel_edge_insert(c);
    if (!edge_insert) return std::unexpected(std::move(edge_insert.error()));
    RelGraphImportResult result;

    // The kind before the colon is not used: the name alone decides.
    std::unordered_map<std::string, NodeRef, TextHash, std::equal_to<>> refs;
    for (const PortableNode& n : doc->nodes) {
      // The first colon splits the ref, so "x:A:B" names "A:B". A ref without a colon fails the
      // whole import.
      size_t colon = n.ref.find(':');
      if (colon == std::string::npos) return std::unexpected(std::string(kBadRef));
      auto node = resolve_or_create_node_by_name(*light_insert, *world, std::string_view(n.ref).substr(colon + 1), *maps);
      if (!node) return std::unexpected(std::move(node.error()));
      result.new_nodes += node->created;
      // Different refs may share a node: "x:Lin" and "y:Lin" both resolve by the name "Lin".
      refs.insert_or_assign(n.ref, NodeRef{node->kind, std::move(node->id)});
    }

    for (const PortableEdge& e : doc->edges) {
      auto src = refs.find(e.src);
      // An edge may use just the refs declared in the node list; an undeclared end fails the
      // import and is not counted as skipped.
      if (src == refs.end()) return std::unexpected(std::string(kMissingSrc));
      auto dst = refs.find(e.dst);
      if (dst == refs.end()) return std::unexpected(std::string(kMissingDst));
      const NodeRef& s = src->second;
      const NodeRef& d = dst->second;
      // Cut before the key is built, so a label of 25 characters is compared by its first 20.
      std::string_view label = cut_chars(e.label, kRelLabelChars);
      std::string key = edge_key(s.kind, s.id, d.kind, d.id, label);
      // Compares the resolved nodes and not the refs, since two refs can stand for one person.
      if ((s.kind == d.kind && s.id == d.id) || known.contains(key)) {
        ++result.skipped;
        continue;
      }
      std::optional<std::string_view> color;
      if (e.color) color = *e.color;
      auto id = insert_rel_edge(*edge_insert, {*world, s.kind, s.id, d.kind, d.id, label, e.summary, e.reverse_label,
                                               e.reverse_summary, e.bidirectional, color});
      if (!id) return std::unexpected(std::move(id.error()));
      // Makes a repeat within the same file count as known: two equal new edges give one in
      // new_edges and one in skipped.
      known.insert(std::move(key));
      ++result.new_edges;
    }

    // A file without positions leaves the stored layout row untouched.
    if (!doc->layout.empty()) {
      // Read on a connection of its own: the layout as last committed.
      auto stored = load_relgraph_layout(db, *world);
      if (!stored) return std::unexpected(std::move(stored.error()));
      if (auto r = exec_bound(c, "INSERT OR REPLACE INTO app_meta(key,value) VALUES(?1,?2)", relgraph_layout_key(*world),
                              merged_layout(*stored, doc->layout, refs));
          !r)
        return std::unexpected(std::move(r.error()));
    }
    return result;
  });
}

}  // namespace mirelo
