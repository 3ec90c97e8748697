/*
 * Stores and loads how the relationship graph looks, with one row per node in rel_node_style and
 * one row per world in rel_graph_style. The writers check their arguments first, then test the
 * world and upsert the row inside one write_transaction. The list and world-style readers have an
 * overload that takes a path, opens a connection and hands it to the overload that does the work.
 * Errors travel up as strings in std::expected, while an absent row counts as success.
 */
#include "db/relgraph_style.h"

#include "db/query.h"
#include "db/relgraph.h"
#include "db/relgraph_texts.h"
#include "db/worlds.h"

namespace mirelo {

namespace {

// The length test comes before c[0] and substr(1), so both have characters to look at. "#1a2B3c"
// passes, and "#fff" fails because its size is 4.
bool is_ring_color(std::string_view c) {
  if (c.empty()) return true;
  if (c.size() != 7 || c[0] != '#') return false;
  for (char d : c.substr(1)) {
    if (!((d >= '0' && d <= '9') || (d >= 'a' && d <= 'f') || (d >= 'A' && d <= 'F'))) return false;
  }
  return true;
}

// Column i of the statement goes to fields[i] and is reported under kNames[i]. The two arrays and
// the column list of kNodeStyleSelect must therefore keep one order, or a text lands in the wrong
// field. The first column that cannot be read ends the whole read.
std::expected<RelNodeStyle, std::string> read_node_style(const Statement& stmt) {
  RelNodeStyle s;
  std::string* fields[] = {&s.world_id, &s.node_type, &s.node_id, &s.image_file, &s.ring_color};
  static constexpr const char* kNames[] = {"world_id", "node_type", "node_id", "image_file", "ring_color"};
  for (int i = 0; i < 5; ++i) {
    auto v = read_text(stmt, i, kNames[i]);
    if (!v) return std::unexpected(std::move(v.error()));
    *fields[i] = std::move(*v);
  }
  return s;
}

// Ends in its WHERE clause so that get_rel_node_style can append further AND conditions. An ORDER
// BY added here would break that statement.
constexpr std::string_view kNodeStyleSelect =
    "SELECT world_id,node_type,node_id,image_file,ring_color FROM rel_node_style WHERE world_id=?1";

}  // namespace

std::expected<std::optional<RelNodeStyle>, std::string> get_rel_node_style(const std::filesystem::path& db,
                                                                           std::string_view world_id,
                                                                           std::string_view node_type,
                                                                           std::string_view node_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // World, type and id together are the conflict key of the upsert below, which SQLite accepts
  // only on a unique key, so one step is enough.
  auto stmt = prepare_bound(*conn, std::string(kNodeStyleSelect) + " AND node_type=?2 AND node_id=?3", world_id,
                            node_type, node_id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // No row is a success holding an empty optional, so callers have two layers to test: the error
  // first, then whether a style exists.
  if (!*row) return std::optional<RelNodeStyle>{};
  auto style = read_node_style(*stmt);
  if (!style) return std::unexpected(std::move(style.error()));
  return std::optional<RelNodeStyle>(std::move(*style));
}

std::expected<void, std::string> upsert_rel_node_style(const std::filesystem::path& db, std::string_view world_id,
                                                       std::string_view node_type, std::string_view node_id,
                                                       std::string_view image_file, std::string_view ring_color) {
  if (!is_rel_node_kind(node_type)) return std::unexpected(std::string(relgraph_text::kBadStyleNodeType));
  if (!is_ring_color(ring_color)) return std::unexpected(std::string(relgraph_text::kBadRingColor));
  return write_transaction(db, [&](Connection& c) -> std::expected<void, std::string> {
    // Checked in the same transaction as the insert, so both work on the same state of the
    // database.
    if (auto r = require_world(c, world_id); !r) return r;
    // On a conflict both the picture and the ring are overwritten. A caller who wants to change
    // only one must pass the current value of the other, since an empty text replaces what was
    // stored.
    auto r = exec_bound(c,
                        "INSERT INTO rel_node_style (world_id, node_type, node_id, image_file, ring_color) "
                        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(world_id,node_type,node_id) DO UPDATE SET "
                        "image_file=excluded.image_file, ring_color=excluded.ring_color",
                        world_id, node_type, node_id, image_file, ring_color);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  });
}

std::expected<std::vector<RelNodeStyle>, std::string> list_rel_node_styles(Connection& conn,
                                                                           std::string_view world_id) {
  auto stmt = prepare_bound(conn, kNodeStyleSelect, world_id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return collect_rows<RelNodeStyle>(*stmt, read_node_style);
}

std::expected<std::vector<RelNodeStyle>, std::string> list_rel_node_styles(const std::filesystem::path& db,
                                                                           std::string_view world_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // The rows are copied into the returned vector before the local connection closes.
  return list_rel_node_styles(*conn, world_id);
}

std::expected<RelGraphStyle, std::string> get_rel_graph_style(Connection& conn, std::string_view world_id) {
  auto stmt = prepare_bound(
      conn, "SELECT world_id,bg_image_file,bg_frosted,bg_blur FROM rel_graph_style WHERE world_id=?1", world_id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // Only the id is given, so the other members take their initialisers from the struct: no
  // picture, frosted, blur 10. Nothing is written to the table.
  if (!*row) return RelGraphStyle{std::string(world_id)};
  RelGraphStyle s;
  auto id = read_text(*stmt, 0, "world_id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto bg = read_text(*stmt, 1, "bg_image_file");
  if (!bg) return std::unexpected(std::move(bg.error()));
  auto frosted = read_int64(*stmt, 2, "bg_frosted");
  if (!frosted) return std::unexpected(std::move(frosted.error()));
  auto blur = read_int32(*stmt, 3, "bg_blur");
  if (!blur) return std::unexpected(std::move(blur.error()));
  // Filled by position, so the order must follow the member declarations of RelGraphStyle. Any
  // non-zero bg_frosted reads as true.
  return RelGraphStyle{std::move(*id), std::move(*bg), *frosted != 0, *blur};
}

std::expected<RelGraphStyle, std::string> get_rel_graph_style(const std::filesystem::path& db,
                                                              std::string_view world_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return get_rel_graph_style(*conn, world_id);
}

std::expected<void, std::string> upsert_rel_graph_style(const std::filesystem::path& db, std::string_view world_id,
                                                        std::string_view bg_image_file, bool bg_frosted,
                                                        int32_t bg_blur) {
  // Both ends are allowed: 0 and 20 pass, -1 and 21 are refused.
  if (bg_blur < 0 || bg_blur > 20) return std::unexpected(std::string(relgraph_text::kBadBlur));
  return write_transaction(db, [&](Connection& c) -> std::expected<void, std::string> {
    if (auto r = require_world(c, world_id); !r) return r;
    // The flag is bound as 1 or 0, which get_rel_graph_style turns back into a bool. An existing
    // row has all three of its settings replaced.
    auto r = exec_bound(c,
                        "INSERT INTO rel_graph_style (world_id, bg_image_file, bg_frosted, bg_blur) "
                        "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(world_id) DO UPDATE SET "
                        "bg_image_file=excluded.bg_image_file, bg_frosted=excluded.bg_frosted, bg_blur=excluded.bg_blur",
                        world_id, bg_image_file, int64_t{bg_frosted ? 1 : 0}, int64_t{bg_blur});
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  });
}

}  // namespace mirelo
