/*
 * Adds, rewrites and deletes single rows of rel_edges, opening a connection per call and handing
 * failures back as error text. A new edge has its node kinds and self-connection checked before
 * the database is opened. Updates treat an id that matches no row as an error, while a delete does
 * not. The updates cut labels and summaries to their character limits here; a new edge's texts go
 * to insert_rel_edge as given.
 */
#include "commands/relgraph/edges.h"

#include "base/text.h"
#include "db/query.h"
#include "db/relgraph.h"
#include "db/relgraph_texts.h"

namespace mirelo {

namespace {

// Runs one change that must touch a row.
template <typename... Args>
std::expected<void, std::string> change_one(const std::filesystem::path& db, std::string_view sql,
                                            const Args&... args) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto changed = exec_bound(*conn, sql, args...);
  if (!changed) return std::unexpected(std::move(changed.error()));
  // SQLite counts a matched row even when the new values equal the old ones, so zero means that no
  // row has this id, not that nothing differed.
  if (*changed == 0) return std::unexpected(std::string(kNoRowsError));
  return {};
}

}  // namespace

std::expected<std::string, std::string> add_rel_edge(const std::filesystem::path& db, const AddRelEdgeArgs& a) {
  if (!is_rel_node_kind(a.src_type) || !is_rel_node_kind(a.dst_type))
    return std::unexpected(std::string(relgraph_text::kBadNodeKind));
  // Kind and id together name a node, so equal ids under two different kinds still pass.
  if (a.src_type == a.dst_type && a.src_id == a.dst_id) return std::unexpected(std::string(relgraph_text::kSelfEdge));
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto insert = prepare_rel_edge_insert(*conn);
  if (!insert) return std::unexpected(std::move(insert.error()));
  // Holds a view of the caller's string, which outlives the insert; an absent colour stays absent
  // instead of turning into an empty text.
  std::optional<std::string_view> color;
  if (a.color) color = *a.color;
  return insert_rel_edge(*insert, {a.world_id, a.src_type, a.src_id, a.dst_type, a.dst_id, a.label, a.summary,
                                   a.reverse_label, a.reverse_summary, a.bidirectional, color});
}

std::expected<void, std::string> update_rel_edge(const std::filesystem::path& db, const UpdateRelEdgeArgs& a) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto stmt = prepare_bound(*conn,
                            "UPDATE rel_edges SET label = ?1, summary = ?2, reverse_label = ?3, reverse_summary = ?4, "
                            "bidirectional = ?5, color = ?6 WHERE edge_id = ?7",
                            cut_chars(a.label, kRelLabelChars), cut_chars(a.summary, kRelSummaryChars),
                            cut_chars(a.reverse_label, kRelLabelChars), cut_chars(a.reverse_summary, kRelSummaryChars),
                            int64_t{a.bidirectional ? 1 : 0});
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // ?6 is bound apart from the first five because the colour may be absent, and NULL then
  // overwrites the old one. The variable holds the bind's result, and ?7 is bound only after ?6
  // succeeded, so one check covers both.
  auto color = a.color ? stmt->bind(6, *a.color) : stmt->bind_null(6);
  if (color) color = stmt->bind(7, a.edge_id);
  if (!color) return std::unexpected(std::move(color.error()));
  if (auto r = stmt->run(); !r) return std::unexpected(std::move(r.error()));
  if (conn->changes() == 0) return std::unexpected(std::string(kNoRowsError));
  return {};
}

std::expected<void, std::string> update_rel_edge_side(const std::filesystem::path& db, std::string_view edge_id,
                                                      std::string_view side, std::string_view label,
                                                      std::string_view summary) {
  std::string_view sql;
  if (side == "forward") {
    // Both statements number label, summary and id alike, so the single call below serves either
    // side. This one leaves the direction flag as it was.
    sql = "UPDATE rel_edges SET label=?1, summary=?2 WHERE edge_id=?3";
  } else if (side == "reverse") {
    sql = "UPDATE rel_edges SET reverse_label=?1, reverse_summary=?2, bidirectional=1 WHERE edge_id=?3";
  } else {
    return std::unexpected(std::string(relgraph_text::kBadSide));
  }
  return change_one(db, sql, cut_chars(label, kRelLabelChars), cut_chars(summary, kRelSummaryChars), edge_id);
}

std::expected<void, std::string> delete_rel_edge(const std::filesystem::path& db, std::string_view edge_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // The row count is not looked at, unlike in change_one, so a repeated delete is no error.
  if (auto r = exec_bound(*conn, "DELETE FROM rel_edges WHERE edge_id=?1", edge_id); !r)
    return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace mirelo
