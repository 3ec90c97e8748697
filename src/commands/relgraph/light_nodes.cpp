/*
 * Writes light nodes and the editor's layout text to the database. Adding and renaming pass the
 * name through one shared rule before the database is opened. Adding a node and saving a layout
 * check the world and write within one transaction, while renaming and deleting run their
 * statements directly on a connection. Deletion works inwards from what refers to the node, and
 * touches the picture file last.
 */
#include "commands/relgraph/light_nodes.h"

#include "base/log.h"
#include "base/text.h"
#include "db/query.h"
#include "db/relgraph.h"
#include "db/relgraph_texts.h"
#include "db/worlds.h"

namespace mirelo {

namespace {

// Trims before cutting, so leading blanks do not use up the limit: three spaces and 32 letters
// keep the first 30 letters. The result is a view into the caller's text and must not outlive it.
std::expected<std::string_view, std::string> light_node_name(std::string_view name) {
  std::string_view trimmed = trim_ws(name);
  if (trimmed.empty()) return std::unexpected(std::string(relgraph_text::kEmptyName));
  return cut_chars(trimmed, kRelNameChars);
}

}  // namespace

std::expected<std::string, std::string> add_rel_light_node(const std::filesystem::path& db, std::string_view world_id,
                                                           std::string_view name) {
  auto kept = light_node_name(name);
  if (!kept) return std::unexpected(std::move(kept.error()));
  return write_transaction(db, [&](Connection& c) -> std::expected<std::string, std::string> {
    // Shares the transaction with the insert, so both see the same state of the world's row.
    if (auto r = require_world(c, world_id); !r) return std::unexpected(std::move(r.error()));
    auto insert = prepare_rel_light_node_insert(c);
    if (!insert) return std::unexpected(std::move(insert.error()));
    return insert_rel_light_node(*insert, world_id, *kept);
  });
}

std::expected<void, std::string> rename_rel_light_node(const std::filesystem::path& db, std::string_view node_id,
                                                       std::string_view name) {
  auto kept = light_node_name(name);
  if (!kept) return std::unexpected(std::move(kept.error()));
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto changed = exec_bound(*conn, "UPDATE rel_light_nodes SET name = ?1 WHERE node_id = ?2", *kept, node_id);
  if (!changed) return std::unexpected(std::move(changed.error()));
  // An UPDATE that matches no row still succeeds in SQL, so the count is what reveals an unknown
  // id. SQLite counts matched rows, so writing the name a node already has is not taken for a
  // missing node.
  if (*changed == 0) return std::unexpected(std::string(kNoRowsError));
  return {};
}

std::expected<void, std::string> delete_rel_light_node(const std::filesystem::path& db, std::string_view node_id) {
  // Declared outside the block below so the name outlives the connection, which closes before the
  // file is touched.
  std::optional<std::string> picture;
  {
    auto conn = open_db(db);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // The type is tested along with the id, because an edge end is identified by both; an end of
    // another kind with an equal id does not match.
    if (auto r = exec_bound(*conn,
                            "DELETE FROM rel_edges WHERE (src_type='light' AND src_id=?1) OR "
                            "(dst_type='light' AND dst_id=?1)",
                            node_id);
        !r)
      return std::unexpected(std::move(r.error()));
    // Has to run before the deletions below, while the node's rows can still be asked for the
    // picture name.
    auto file = light_node_image_file(*conn, node_id);
    if (!file) return std::unexpected(std::move(file.error()));
    picture = std::move(*file);
    // A DELETE that matches nothing is no error, so a node without a style row passes through.
    for (std::string_view sql : {"DELETE FROM rel_node_style WHERE node_type='light' AND node_id=?1",
                                 "DELETE FROM rel_light_nodes WHERE node_id=?1"}) {
      if (auto r = exec_bound(*conn, sql, node_id); !r) return std::unexpected(std::move(r.error()));
    }
  }
  // The rows are gone by now, so returning an error here would report a failed deletion for a node
  // that no longer exists.
  if (picture) {
    if (auto r = delete_rel_image_file(db.parent_path(), *picture); !r)
      log_error("delete_rel_light_node", relgraph_text::kLightImageDeleteFailed, *picture, r.error());
  }
  return {};
}

std::expected<void, std::string> save_relgraph_layout(const std::filesystem::path& db, std::string_view world_id,
                                                      std::string_view layout) {
  return write_transaction(db, [&](Connection& c) -> std::expected<void, std::string> {
    if (auto r = require_world(c, world_id); !r) return r;
    // The text is not parsed here. import_relgraph later reads the row under the same key and
    // treats unreadable text as an empty layout.
    if (auto r = exec_bound(c, "INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, ?2)",
                            relgraph_layout_key(world_id), layout);
        !r)
      return std::unexpected(std::move(r.error()));
    return {};
  });
}

}  // namespace mirelo
