/*
 * Reads and writes the worlds table and the world_id column of oc_registry. Functions that take a
 * path open a connection for that one call; those that take a Connection work on the caller's, so
 * they can be part of its transaction. Queries for whole worlds share one column list, and
 * read_world_row decodes the result by position, so the two must stay in step. Errors travel as
 * strings, while a world that is not found is an empty optional in get_world and an error in
 * require_world and the rename.
 */
#include "db/worlds.h"

#include <fmt/core.h>

#include "base/text.h"
#include "db/query.h"

namespace mirelo {

namespace {
// The order is a contract with read_world_row, which takes columns 0 to 4 by position: a column
// added or moved here must change there and in World too.
constexpr std::string_view kWorldColumns = "world_id, name, world_type, world_description, shared_setting";
}  // namespace

Json to_json(const World& w) {
  Json j = Json::object();
  j["world_id"] = w.world_id;
  j["name"] = w.name;
  j["world_type"] = w.world_type;
  j["world_description"] = w.world_description;
  j["shared_setting"] = w.shared_setting;
  return j;
}

Json to_json(const std::vector<World>& worlds) {
  Json out = Json::array();
  for (const auto& w : worlds) out.push_back(to_json(w));
  return out;
}

std::expected<World, std::string> read_world_row(const Statement& stmt) {
  static constexpr const char* kNames[] = {"world_id", "name", "world_type", "world_description",
                                           "shared_setting"};
  // The fields are gathered here first, so a column that fails to read returns its error and no
  // half-filled World.
  std::string fields[5];
  for (int i = 0; i < 5; ++i) {
    auto v = read_text(stmt, i, kNames[i]);
    if (!v) return std::unexpected(v.error());
    fields[i] = std::move(*v);
  }
  // Aggregate initialisation follows the declaration order of World. All five members are strings,
  // so a swapped pair would still compile and would only show as wrong data.
  return World{std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), std::move(fields[3]),
               std::move(fields[4])};
}

std::expected<std::vector<World>, std::string> list_worlds_db(const std::filesystem::path& db) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // created_at serves the sorting only and is not part of World; the id as second key keeps the
  // order stable for worlds created at the same moment.
  auto stmt = conn->prepare(
      fmt::format("SELECT {} FROM worlds ORDER BY created_at ASC, world_id ASC", kWorldColumns));
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<World> out;
  for (;;) {
    // A step has three outcomes: an error, false after the last row, true with a row to read. An
    // error part way drops the worlds already collected, so callers never get a partial list.
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto world = read_world_row(*stmt);
    if (!world) return std::unexpected(world.error());
    out.push_back(std::move(*world));
  }
}

// An unknown id is a success that holds an empty optional; the error side is left to database and
// read failures. Callers have to check both layers before using the world.
std::expected<std::optional<World>, std::string> get_world(Connection& conn, std::string_view world_id) {
  auto stmt = prepare_bound(conn, fmt::format("SELECT {} FROM worlds WHERE world_id = ?1", kWorldColumns),
                            world_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<World>{};
  auto world = read_world_row(*stmt);
  if (!world) return std::unexpected(world.error());
  return std::optional<World>(std::move(*world));
}

std::expected<std::optional<World>, std::string> get_world(const std::filesystem::path& db,
                                                           std::string_view world_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return get_world(*conn, world_id);
}

std::expected<void, std::string> rename_world_db(const std::filesystem::path& db,
                                                 std::string_view world_id, std::string_view name) {
  // Trimming comes before the cut, so leading blanks do not use up the limit: three spaces and 50
  // characters keep all 50. A blank name is refused before the database is opened.
  std::string_view trimmed = trim_ws(name);
  if (trimmed.empty()) return std::unexpected(std::string("世界名不能为空"));
  std::string_view kept = cut_chars(trimmed, kMaxWorldNameChars);
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto changed = exec_bound(*conn, "UPDATE worlds SET name = ?1 WHERE world_id = ?2", kept, world_id);
  if (!changed) return std::unexpected(changed.error());
  // The UPDATE also succeeds when no row matches, so only the count reveals an unknown id.
  if (*changed == 0) return std::unexpected(std::string(kNoRowsError));
  return {};
}

std::expected<void, std::string> require_world(Connection& conn, std::string_view world_id) {
  // SELECT EXISTS yields one row holding 0 or 1 in either case, so an absent world arrives as a
  // value and an error here means that the query itself failed.
  auto exists = query_int(conn, "SELECT EXISTS(SELECT 1 FROM worlds WHERE world_id = ?1)", world_id);
  if (!exists) return std::unexpected(exists.error());
  if (*exists == 0) return std::unexpected(fmt::format("世界不存在: {}", world_id));
  return {};
}

std::expected<void, std::string> set_oc_world_db(const std::filesystem::path& db,
                                                 std::string_view oc_id, std::string_view world_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // The world is checked first, so when both ids are unknown the caller is told about the world.
  // The UPDATE alone would accept any id as text unless the schema forbids it.
  if (auto r = require_world(*conn, world_id); !r) return r;
  auto changed = exec_bound(*conn, "UPDATE oc_registry SET world_id = ?1 WHERE oc_id = ?2", world_id, oc_id);
  if (!changed) return std::unexpected(changed.error());
  if (*changed == 0) return std::unexpected(std::string(kNoRowsError));
  return {};
}

std::expected<std::optional<std::string>, std::string> get_oc_world_id(const std::filesystem::path& db,
                                                                       std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = prepare_bound(*conn, "SELECT world_id FROM oc_registry WHERE oc_id = ?1", oc_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // A missing registry row ends in the same empty result as a NULL column below; callers cannot
  // tell the two apart.
  if (!*row) return std::optional<std::string>{};
  return read_optional_text(*stmt, 0);
}

std::expected<bool, std::string> delete_world_if_unused(const std::filesystem::path& db,
                                                        std::string_view world_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // One OC in the world is enough to keep it.
  auto used = query_int(*conn, "SELECT EXISTS(SELECT 1 FROM oc_registry WHERE world_id = ?1)", world_id);
  if (!used) return std::unexpected(used.error());
  if (*used != 0) return false;
  auto changed = exec_bound(*conn, "DELETE FROM worlds WHERE world_id = ?1", world_id);
  if (!changed) return std::unexpected(changed.error());
  // False therefore has two meanings for the caller: the world is still in use, or there was no
  // such row.
  return *changed > 0;
}

}  // namespace mirelo
