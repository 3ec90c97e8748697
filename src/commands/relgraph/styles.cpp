/*
 * Stores a new style and then removes the picture it displaced. Both commands read the old style,
 * write the new one and clean up last: the old name can be learned just before the write, and a
 * refused write must leave the old picture in place.
 */
#include "commands/relgraph/styles.h"

#include "db/relgraph.h"
#include "db/relgraph_style.h"

namespace mirelo {

namespace {

// The old picture goes once the new style no longer names it, byte for byte.
std::expected<void, std::string> drop_replaced(const std::filesystem::path& db, std::string_view old_file,
                                               std::string_view new_file) {
  // An empty name means no picture. Going from "a.png" to an empty name deletes a.png; going from
  // empty to "a.png" deletes nothing.
  if (old_file.empty() || old_file == new_file) return {};
  // A failure here reaches the caller although the new style is already stored.
  return delete_rel_image_file(db.parent_path(), old_file);
}

}  // namespace

std::expected<void, std::string> set_rel_node_style(const std::filesystem::path& db, std::string_view world_id,
                                                    std::string_view node_type, std::string_view node_id,
                                                    std::string_view image_file, std::string_view ring_color) {
  // Read first: a database failure is reported even for arguments the write refuses.
  auto old = get_rel_node_style(db, world_id, node_type, node_id);
  if (!old) return std::unexpected(std::move(old.error()));
  if (auto r = upsert_rel_node_style(db, world_id, node_type, node_id, image_file, ring_color); !r) return r;
  // A node that had no style yet gives an empty optional, so there is no picture to drop.
  return *old ? drop_replaced(db, (*old)->image_file, image_file) : std::expected<void, std::string>{};
}

std::expected<void, std::string> set_rel_graph_style(const std::filesystem::path& db, std::string_view world_id,
                                                     std::string_view bg_image_file, bool bg_frosted, int32_t bg_blur) {
  auto old = get_rel_graph_style(db, world_id);
  if (!old) return std::unexpected(std::move(old.error()));
  if (auto r = upsert_rel_graph_style(db, world_id, bg_image_file, bg_frosted, bg_blur); !r) return r;
  return drop_replaced(db, old->bg_image_file, bg_image_file);
}

}  // namespace mirelo
