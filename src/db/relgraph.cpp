#include "db/relgraph.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <fmt/core.h>

#include "db/query.h"

namespace mirelo {

namespace {

// One plain file name: no separators, not "." or "..", no NUL, ends in ".png".
bool is_plain_png_name(std::string_view name) {
  if (name.size() <= 4 || !name.ends_with(".png")) return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return name != "." && name != "..";
}

std::expected<void, std::string> collect_names(Connection& conn, std::string_view sql,
                                               std::string_view world_id, std::vector<std::string>& out) {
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

}  // namespace

std::string relgraph_layout_key(std::string_view world_id) { return fmt::format("relgraph_layout:{}", world_id); }

std::expected<std::vector<std::string>, std::string> collect_world_rel_images(Connection& conn,
                                                                             std::string_view world_id) {
  std::vector<std::string> names;
  if (auto r = collect_names(conn, "SELECT image_file FROM rel_node_style WHERE world_id=?1 AND image_file != ''",
                             world_id, names);
      !r)
    return std::unexpected(r.error());
  if (auto r = collect_names(conn,
                             "SELECT bg_image_file FROM rel_graph_style WHERE world_id=?1 AND bg_image_file != ''",
                             world_id, names);
      !r)
    return std::unexpected(r.error());
  return names;
}

std::expected<std::vector<std::string>, std::string> purge_world_relgraph(const std::filesystem::path& db,
                                                                          std::string_view world_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  using Result = std::expected<std::vector<std::string>, std::string>;
  return in_transaction(*conn, TxMode::kDeferred, [&](Connection& c) -> Result {
    auto names = collect_world_rel_images(c, world_id);
    if (!names) return names;
    for (std::string_view sql : {"DELETE FROM rel_edges WHERE world_id = ?1",
                                 "DELETE FROM rel_light_nodes WHERE world_id = ?1",
                                 "DELETE FROM rel_node_style WHERE world_id = ?1",
                                 "DELETE FROM rel_graph_style WHERE world_id = ?1"}) {
      if (auto r = exec_bound(c, sql, world_id); !r) return std::unexpected(r.error());
    }
    if (auto r = exec_bound(c, "DELETE FROM app_meta WHERE key = ?1", relgraph_layout_key(world_id)); !r)
      return std::unexpected(r.error());
    return names;
  });
}

std::expected<void, std::string> delete_rel_image_file(const std::filesystem::path& data_dir,
                                                       std::string_view file_name) {
  if (!is_plain_png_name(file_name)) return std::unexpected(std::string("关系链图片文件名非法"));
  std::filesystem::path path = data_dir / "rel_images" / std::string(file_name);
  // unlink, not remove(): a folder that happens to carry such a name stays.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(fmt::format("删除关系链图片失败: {}", std::strerror(errno)));
}

}  // namespace mirelo
