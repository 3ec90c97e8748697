// How the relationship graph looks: a picture and a ring colour per node, and a
// background picture with a frosted-glass effect per world.  Pictures are file
// names in rel_images (empty: none); nothing here checks them or the ids.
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

struct RelNodeStyle {
  std::string world_id;
  std::string node_type;
  std::string node_id;
  std::string image_file;
  std::string ring_color;  // "#rrggbb" or empty

  static constexpr auto json = json_record(
      "RelNodeStyle", json_field("world_id", &RelNodeStyle::world_id),
      json_field("node_type", &RelNodeStyle::node_type), json_field("node_id", &RelNodeStyle::node_id),
      json_field("image_file", &RelNodeStyle::image_file), json_field("ring_color", &RelNodeStyle::ring_color));
};

// A world without a row has the defaults below.
struct RelGraphStyle {
  std::string world_id;
  std::string bg_image_file;
  bool bg_frosted = true;
  int32_t bg_blur = 10;  // 0..20

  static constexpr auto json =
      json_record("RelGraphStyle", json_field("world_id", &RelGraphStyle::world_id),
                  json_field("bg_image_file", &RelGraphStyle::bg_image_file),
                  json_field("bg_frosted", &RelGraphStyle::bg_frosted), json_field("bg_blur", &RelGraphStyle::bg_blur));
};

std::expected<std::optional<RelNodeStyle>, std::string> get_rel_node_style(const std::filesystem::path& db,
                                                                           std::string_view world_id,
                                                                           std::string_view node_type,
                                                                           std::string_view node_id);

// Refuses a node type other than the three kinds ("节点类型非法"), then a ring
// colour that is neither empty nor "#" and six hex digits ("色环必须是 #rrggbb
// 或空串"), before the database is opened; then, in one transaction, refuses an
// unknown world ("世界不存在: {}") and inserts or replaces the row's picture and
// ring.
std::expected<void, std::string> upsert_rel_node_style(const std::filesystem::path& db, std::string_view world_id,
                                                       std::string_view node_type, std::string_view node_id,
                                                       std::string_view image_file, std::string_view ring_color);

// The world's node styles in the database's order.
std::expected<std::vector<RelNodeStyle>, std::string> list_rel_node_styles(Connection& conn, std::string_view world_id);
std::expected<std::vector<RelNodeStyle>, std::string> list_rel_node_styles(const std::filesystem::path& db,
                                                                           std::string_view world_id);

// The world's row, or the defaults with its id.
std::expected<RelGraphStyle, std::string> get_rel_graph_style(Connection& conn, std::string_view world_id);
std::expected<RelGraphStyle, std::string> get_rel_graph_style(const std::filesystem::path& db,
                                                              std::string_view world_id);

// Refuses a blur outside 0..20 ("磨砂力度必须在 0 到 20 之间") before the database
// is opened; then, in one transaction, an unknown world ("世界不存在: {}"), and
// inserts or replaces the world's row.
std::expected<void, std::string> upsert_rel_graph_style(const std::filesystem::path& db, std::string_view world_id,
                                                        std::string_view bg_image_file, bool bg_frosted,
                                                        int32_t bg_blur);

}  // namespace mirelo
