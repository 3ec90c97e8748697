/*
 * Keeps the relationship graph in SQLite: edges, light nodes, picture names, and a layout text
 * held in app_meta. Functions that take a Connection do the SQL and can join a caller's
 * transaction; the path overloads of the same name open a connection and hand on to them. Rows are
 * read by column position, so a SELECT and its reader must change together. The oldest-first order
 * of the edge list also decides which edge an affinity change moves. Picture files stay outside
 * the database work: a purge returns their names, and deleting each file is a separate call.
 */
#include "db/relgraph.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/random.h"
#include "base/text.h"
#include "db/query.h"
#include "db/relgraph_texts.h"
#include "db/worlds.h"
#include "platform/asset_scope.h"

namespace mirelo {

namespace {

// One plain file name under both Windows' and our path rules: not empty, not "."
// or "..", no separator, no drive prefix, no NUL, ending in ".png" (lower case).
bool is_plain_png_name(std::string_view name) {
  // The suffix test also rules out the empty name, "." and "..", and the length test rules out a
  // bare ".png": "a.png" has 5 characters and passes.
  if (name.size() <= 4 || !name.ends_with(".png")) return false;
  // The explicit length 3 keeps the NUL in the search set; built from the pointer alone, the view
  // would end before it and a name with an embedded NUL would get through.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  // "C:a.png" holds no separator, yet Windows reads it as a path on drive C. Only a letter
  // followed by a colon at the very start counts, so "ab:c.png" is not caught here.
  const bool drive =
      name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return !drive;
}

// Appends the first column of every row to `out`, so several queries can fill one list. After an
// error `out` keeps the names read so far; the caller has to discard them.
std::expected<void, std::string> collect_names(Connection& conn, std::string_view sql, std::string_view world_id,
                                               std::vector<std::string>& out) {
  auto stmt = prepare_bound(conn, sql, world_id);
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto name = read_text(*stmt, 0, "image_file");
    if (!name) return std::unexpected(name.error());
    out.push_back(std::move(*name));
  }
}

// Expects the column order of the SELECT in list_rel_edges: ten texts at 0 to 9, then
// bidirectional, color, created_at and affinity at 10 to 13.
std::expected<RelEdge, std::string> read_edge_row(const Statement& stmt) {
  static constexpr const char* kTextNames[] = {"edge_id", "world_id", "src_type", "src_id",        "dst_type",
                                               "dst_id",  "label",    "summary",  "reverse_label", "reverse_summary"};
  RelEdge e;
  // Runs parallel to kTextNames: entry i of both belongs to column i, so reordering one alone
  // would store texts in the wrong fields or blame the wrong column in an error.
  std::string* texts[] = {&e.edge_id, &e.world_id, &e.src_type, &e.src_id,        &e.dst_type,
                          &e.dst_id,  &e.label,    &e.summary,  &e.reverse_label, &e.reverse_summary};
  for (int i = 0; i < 10; ++i) {
    auto v = read_text(stmt, i, kTextNames[i]);
    if (!v) return std::unexpected(std::move(v.error()));
    *texts[i] = std::move(*v);
  }
  auto bidirectional = read_int64(stmt, 10, "bidirectional");
  if (!bidirectional) return std::unexpected(std::move(bidirectional.error()));
  e.bidirectional = *bidirectional != 0;
  e.color = read_optional_text(stmt, 11);
  e.created_at = read_text_or(stmt, 12, "");
  // NULL skips the read and leaves the member's default of 50; a value that cannot be read as a
  // number fails the row instead.
  if (!stmt.column_is_null(13)) {
    auto affinity = read_double(stmt, 13, "affinity");
    if (!affinity) return std::unexpected(std::move(affinity.error()));
    e.affinity = *affinity;
  }
  return e;
}

// The first row's first column; none without a row (or for NULL).
std::expected<std::optional<std::string>, std::string> first_text(Connection& conn, std::string_view sql,
                                                                  std::string_view arg) {
  auto stmt = prepare_bound(conn, sql, arg);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // A missing row is a normal answer, kept apart from a database error: the outer expected carries
  // the error, the inner optional the absence.
  if (!*row) return std::optional<std::string>{};
  return read_optional_text(*stmt, 0);
}

// The connection lives only until `fn` returns, so the result must own its data. `fn` must return
// an expected with a string error, since a failed open is returned through the same type. The
// lambdas pass a Connection&, which selects the other overload and not the path one again.
template <class Fn>
auto on_own_connection(const std::filesystem::path& db, Fn fn) -> decltype(fn(std::declval<Connection&>())) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return fn(*conn);
}

}  // namespace

bool is_rel_node_kind(std::string_view kind) {
  return kind == kRelKindOc || kind == kRelKindNpc || kind == kRelKindLight;
}

// The kind comes first and none of the three kinds holds a colon, so the first colon ends the kind
// even if the id has more: "npc" and "a:b" give "npc:a:b".
std::string rel_node_key(std::string_view kind, std::string_view id) {
  std::string key;
  key.reserve(kind.size() + 1 + id.size());
  key.append(kind).push_back(':');
  key.append(id);
  return key;
}

std::string relgraph_layout_key(std::string_view world_id) { return fmt::format("relgraph_layout:{}", world_id); }

std::expected<std::vector<RelEdge>, std::string> list_rel_edges(Connection& conn, std::string_view world_id) {
  // The column order is a contract with read_edge_row. The sort matters beyond display:
  // apply_oc_affinity_delta takes the first match as the oldest edge, and rowid settles rows with
  // equal created_at.
  auto stmt = prepare_bound(conn,
                            "SELECT edge_id, world_id, src_type, src_id, dst_type, dst_id, label, summary, "
                            "reverse_label, reverse_summary, bidirectional, color, created_at, affinity "
                            "FROM rel_edges WHERE world_id = ?1 ORDER BY created_at ASC, rowid ASC",
                            world_id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return collect_rows<RelEdge>(*stmt, read_edge_row);
}

std::expected<std::vector<RelEdge>, std::string> list_rel_edges(const std::filesystem::path& db,
                                                                std::string_view world_id) {
  return on_own_connection(db, [&](Connection& c) { return list_rel_edges(c, world_id); });
}

std::expected<std::vector<RelLightNode>, std::string> list_rel_light_nodes(Connection& conn,
                                                                           std::string_view world_id) {
  auto stmt = prepare_bound(conn,
                            "SELECT node_id, world_id, name FROM rel_light_nodes WHERE world_id = ?1 "
                            "ORDER BY created_at ASC, rowid ASC",
                            world_id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return collect_rows<RelLightNode>(*stmt, [](const Statement& s) -> std::expected<RelLightNode, std::string> {
    RelLightNode n;
    // Pointers, names and selected columns share the index i, as in read_edge_row.
    std::string* fields[] = {&n.node_id, &n.world_id, &n.name};
    static constexpr const char* kNames[] = {"node_id", "world_id", "name"};
    for (int i = 0; i < 3; ++i) {
      auto v = read_text(s, i, kNames[i]);
      if (!v) return std::unexpected(std::move(v.error()));
      *fields[i] = std::move(*v);
    }
    return n;
  });
}

std::expected<std::vector<RelLightNode>, std::string> list_rel_light_nodes(const std::filesystem::path& db,
                                                                           std::string_view world_id) {
  return on_own_connection(db, [&](Connection& c) { return list_rel_light_nodes(c, world_id); });
}

std::expected<std::optional<std::string>, std::string> load_relgraph_layout(Connection& conn,
                                                                            std::string_view world_id) {
  // The key is a temporary string that lives until the end of this full expression, so the view
  // first_text gets stays valid while the query runs.
  return first_text(conn, "SELECT value FROM app_meta WHERE key=?1", relgraph_layout_key(world_id));
}

std::expected<std::optional<std::string>, std::string> load_relgraph_layout(const std::filesystem::path& db,
                                                                            std::string_view world_id) {
  return on_own_connection(db, [&](Connection& c) { return load_relgraph_layout(c, world_id); });
}

std::expected<Statement, std::string> prepare_rel_edge_insert(Connection& conn) {
  // The parameter numbers are tied to insert_rel_edge, which binds ?1 to ?11 in one call and ?12,
  // the color, on its own.
  return conn.prepare(
      "INSERT INTO rel_edges (edge_id, world_id, src_type, src_id, dst_type, dst_id, label, summary, "
      "reverse_label, reverse_summary, bidirectional, color) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
}

std::expected<Statement, std::string> prepare_rel_light_node_insert(Connection& conn) {
  return conn.prepare("INSERT INTO rel_light_nodes (node_id, world_id, name) VALUES (?1, ?2, ?3)");
}

std::expected<std::string, std::string> insert_rel_edge(Statement& insert, const NewRelEdge& e) {
  std::string id = new_uuid_v4();
  // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
  // comes before the binds to let one statement serve many rows.
  insert.reset();
  auto bound =
      insert.bind_all(id, e.world_id, e.src_type, e.src_id, e.dst_type, e.dst_id, cut_chars(e.label, kRelLabelChars),
                      cut_chars(e.summary, kRelSummaryChars), cut_chars(e.reverse_label, kRelLabelChars),
                      cut_chars(e.reverse_summary, kRelSummaryChars), int64_t{e.bidirectional ? 1 : 0});
  // No color is bound as an explicit NULL, because a reset in SQLite keeps old bindings and the
  // previous row's color could carry over. It is bound only if the earlier binds succeeded, so
  // their error is not overwritten.
  if (bound) bound = e.color ? insert.bind(12, *e.color) : insert.bind_null(12);
  if (!bound) return std::unexpected(std::move(bound.error()));
  if (auto r = insert.run(); !r) return std::unexpected(std::move(r.error()));
  return id;
}

// Unlike the edge texts, the name is bound as given: kRelNameChars is not applied here.
std::expected<std::string, std::string> insert_rel_light_node(Statement& insert, std::string_view world_id,
                                                              std::string_view name) {
  std::string id = new_uuid_v4();
  insert.reset();
  if (auto b = insert.bind_all(id, world_id, name); !b) return std::unexpected(std::move(b.error()));
  if (auto r = insert.run(); !r) return std::unexpected(std::move(r.error()));
  return id;
}

std::expected<std::vector<std::string>, std::string> collect_world_rel_images(Connection& conn,
                                                                              std::string_view world_id) {
  std::vector<std::string> names;
  // The comparison with '' drops NULL as well, since NULL != '' is not true in SQL; only real
  // names reach read_text.
  if (auto r = collect_names(conn, "SELECT image_file FROM rel_node_style WHERE world_id=?1 AND image_file != ''",
                             world_id, names);
      !r)
    return std::unexpected(r.error());
  if (auto r = collect_names(
          conn, "SELECT bg_image_file FROM rel_graph_style WHERE world_id=?1 AND bg_image_file != ''", world_id, names);
      !r)
    return std::unexpected(r.error());
  return names;
}

std::expected<std::vector<std::string>, std::string> purge_world_relgraph(const std::filesystem::path& db,
                                                                          std::string_view world_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  using Result = std::expected<std::vector<std::string>, std::string>;
  // The names are read before the deletes because the rows that hold them are about to go.
  // SQLite's deferred transaction takes the write lock at the first DELETE, and that step fails if
  // another connection has committed since the read, so the list matches the rows deleted.
  return in_transaction(*conn, TxMode::kDeferred, [&](Connection& c) -> Result {
    auto names = collect_world_rel_images(c, world_id);
    if (!names) return names;
    for (std::string_view sql :
         {"DELETE FROM rel_edges WHERE world_id = ?1", "DELETE FROM rel_light_nodes WHERE world_id = ?1",
          "DELETE FROM rel_node_style WHERE world_id = ?1", "DELETE FROM rel_graph_style WHERE world_id = ?1"}) {
      if (auto r = exec_bound(c, sql, world_id); !r) return std::unexpected(r.error());
    }
    // The layout is a row of the shared app_meta table, found by its built key and not by a
    // world_id column, so it cannot join the loop above.
    if (auto r = exec_bound(c, "DELETE FROM app_meta WHERE key = ?1", relgraph_layout_key(world_id)); !r)
      return std::unexpected(r.error());
    return names;
  });
}

std::expected<void, std::string> apply_oc_affinity_delta(Connection& conn, std::string_view world_id,
                                                         std::string_view oc_a, std::string_view oc_b, double delta,
                                                         std::optional<std::string_view> summary) {
  // The whole world's edges are loaded and searched here, so an unreadable edge between two other
  // nodes also makes this call fail.
  auto edges = list_rel_edges(conn, world_id);
  if (!edges) return std::unexpected(std::move(edges.error()));
  // Both kinds are tested along with the ids, so an NPC or light node that happens to share an
  // OC's id is not taken for it.
  auto joins_pair = [&](const RelEdge& e) {
    return e.src_type == kRelKindOc && e.dst_type == kRelKindOc &&
           ((e.src_id == oc_a && e.dst_id == oc_b) || (e.src_id == oc_b && e.dst_id == oc_a));
  };
  auto found = std::ranges::find_if(*edges, joins_pair);

  std::expected<int64_t, std::string> written;
  if (found != edges->end()) {
    // At 95 a delta of 10 gives 105 and is stored as 100; at 3 a delta of -5 is stored as 0. A
    // NULL affinity was read as 50, so a delta of 5 replaces it with 55.
    double affinity = std::clamp(found->affinity + delta, 0.0, 100.0);
    // An absent summary leaves the stored one alone, while a given but empty one overwrites it
    // with an empty text.
    written =
        summary ? exec_bound(conn, "UPDATE rel_edges SET affinity = ?1, summary = ?2 WHERE edge_id = ?3", affinity,
                             cut_chars(*summary, kRelSummaryChars), found->edge_id)
                : exec_bound(conn, "UPDATE rel_edges SET affinity = ?1 WHERE edge_id = ?2", affinity, found->edge_id);
  } else {
    // A new pair starts from the same 50 that RelEdge uses as its default: a delta of -8 stores
    // 42, one of 70 stores 100.
    double affinity = std::clamp(50.0 + delta, 0.0, 100.0);
    // The columns not named here, such as the reverse texts, color and created_at, take their
    // table defaults. Without a summary an empty text is stored.
    written =
        exec_bound(conn,
                   "INSERT INTO rel_edges (edge_id, world_id, src_type, src_id, dst_type, dst_id, label, "
                   "summary, affinity) VALUES (?1, ?2, 'oc', ?3, 'oc', ?4, '', ?5, ?6)",
                   new_uuid_v4(), world_id, oc_a, oc_b, cut_chars(summary.value_or(""), kRelSummaryChars), affinity);
  }
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

std::expected<void, std::string> apply_oc_affinity_delta(const std::filesystem::path& db, std::string_view world_id,
                                                         std::string_view oc_a, std::string_view oc_b, double delta,
                                                         std::optional<std::string_view> summary) {
  return on_own_connection(
      db, [&](Connection& c) { return apply_oc_affinity_delta(c, world_id, oc_a, oc_b, delta, summary); });
}

std::expected<std::vector<OcEdgeView>, std::string> list_oc_edge_views(const std::filesystem::path& db,
                                                                       std::string_view oc_id) {
  auto world = get_oc_world_id(db, oc_id);
  if (!world) return std::unexpected(std::move(world.error()));
  // An OC without a world gives an empty list, not an error; only a failed lookup is an error.
  if (!*world) return std::vector<OcEdgeView>{};
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto stmt = prepare_bound(*conn,
                            "SELECT src_type, src_id, dst_type, dst_id, label, summary, reverse_label, "
                            "reverse_summary FROM rel_edges WHERE world_id = ?1 AND "
                            "((src_type = 'oc' AND src_id = ?2) OR (dst_type = 'oc' AND dst_id = ?2)) "
                            "ORDER BY created_at ASC, rowid ASC",
                            **world, oc_id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  static constexpr const char* kNames[] = {"src_type", "src_id",  "dst_type",      "dst_id",
                                           "label",    "summary", "reverse_label", "reverse_summary"};
  // All rows are copied out before any name is looked up, so the edge query is finished when the
  // loop below runs its own query per edge on the same connection. The indexes 0 to 7 follow the
  // SELECT.
  auto rows = collect_rows<std::vector<std::string>>(
      *stmt, [](const Statement& s) -> std::expected<std::vector<std::string>, std::string> {
        std::vector<std::string> cols(8);
        for (int i = 0; i < 8; ++i) {
          auto v = read_text(s, i, kNames[i]);
          if (!v) return std::unexpected(std::move(v.error()));
          cols[i] = std::move(*v);
        }
        return cols;
      });
  if (!rows) return std::unexpected(std::move(rows.error()));

  std::vector<OcEdgeView> views;
  for (auto& c : *rows) {
    // Kind and id must both match, because the source may be another kind of node with the same
    // id. For an edge from the OC to itself this is true, and the other name is then its own.
    const bool oc_is_source = c[0] == kRelKindOc && c[1] == oc_id;
    auto name = oc_is_source ? resolve_rel_node_name(*conn, c[2], c[3]) : resolve_rel_node_name(*conn, c[0], c[1]);
    if (!name) return std::unexpected(std::move(name.error()));
    // A name that cannot be found drops just this edge, while a failed query above fails the whole
    // list.
    if (!*name) continue;
    // The values fill OcEdgeView by position, so they must follow its field order. The texts are
    // not swapped when the OC is the target; a reader needs oc_is_source to tell which direction
    // describes it.
    views.push_back(
        {std::move(**name), oc_is_source, std::move(c[4]), std::move(c[5]), std::move(c[6]), std::move(c[7])});
  }
  return views;
}

std::expected<std::optional<std::string>, std::string> resolve_rel_node_name(Connection& conn, std::string_view kind,
                                                                             std::string_view id) {
  // The kind only selects one of three fixed statements and never becomes part of the SQL. The
  // lookup goes by id alone, without checking the world.
  std::string_view sql;
  if (kind == kRelKindOc) {
    sql = "SELECT display_name FROM oc_registry WHERE oc_id=?1";
  } else if (kind == kRelKindNpc) {
    sql = "SELECT npc_name FROM npc_profiles WHERE id=?1 AND active=1";
  } else if (kind == kRelKindLight) {
    sql = "SELECT name FROM rel_light_nodes WHERE node_id=?1";
  } else {
    return std::optional<std::string>{};
  }
  return first_text(conn, sql, id);
}

std::expected<std::optional<std::string>, std::string> light_node_image_file(Connection& conn,
                                                                             std::string_view node_id) {
  // A missing style row and an empty image_file both come back as none, so callers have one case
  // to handle.
  return first_text(conn,
                    "SELECT image_file FROM rel_node_style WHERE node_type='light' AND node_id=?1 AND image_file != ''",
                    node_id);
}

std::expected<void, std::string> delete_rel_image_file(const std::filesystem::path& data_dir,
                                                       std::string_view file_name) {
  // The name is checked before the folder is opened, so a bad name is an error even when there is
  // no folder and nothing to delete.
  if (!is_plain_png_name(file_name)) return std::unexpected(std::string(relgraph_text::kImageBadName));
  // No folder, no file; a linked folder is refused: it would lead outside.
  auto folder = open_data_folder(data_dir, "rel_images", false);
  // This test must come before the general one below, which would report a data folder without
  // rel_images as a failed deletion.
  if (!folder && folder.error().err == ENOENT) return {};
  if (!folder) return std::unexpected(fmt::format(relgraph_text::kImageDeleteFailed, folder.error().text));
  // unlink, not remove(): a folder that happens to carry such a name stays.
  const std::string name(file_name);
  // The name is resolved against the folder already opened, so a rel_images swapped for a link
  // afterwards does not redirect the deletion. The copy into a string supplies the ending NUL that
  // a string_view does not promise. ENOENT counts as success, so deleting the same picture twice
  // is harmless.
  if (::unlinkat(folder->get(), name.c_str(), 0) == 0 || errno == ENOENT) return {};
  return std::unexpected(fmt::format(relgraph_text::kImageDeleteFailed, std::strerror(errno)));
}

}  // namespace mirelo
