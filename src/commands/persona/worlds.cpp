/*
 * Answers the world commands on top of the database functions, turning their results into JSON.
 * The longest path is set_oc_world: it moves the OC, deletes her old world if that is now unused,
 * then removes the old world's graph rows, image files and map. These are separate calls on the
 * database path, so the move stands whatever happens after it.
 */
#include "commands/persona/worlds.h"

#include "base/log.h"
#include "db/map/meta.h"
#include "db/meta.h"
#include "db/relgraph.h"
#include "db/worlds.h"

namespace mirelo {

std::expected<Json, std::string> list_worlds(const std::filesystem::path& db) {
  auto worlds = list_worlds_db(db);
  if (!worlds) return std::unexpected(worlds.error());
  return to_json(*worlds);
}

std::expected<Json, std::string> rename_world(const std::filesystem::path& db, std::string_view world_id,
                                              std::string_view name) {
  if (auto r = rename_world_db(db, world_id, name); !r) return std::unexpected(r.error());
  return Json(nullptr);
}

std::expected<Json, std::string> set_oc_world(const std::filesystem::path& db, std::string_view oc_id,
                                              std::string_view world_id) {
  // Read before the move, which overwrites it; afterwards nothing here would tell which world may
  // have become empty.
  auto old_world = get_oc_world_id(db, oc_id);
  if (!old_world) return std::unexpected(old_world.error());
  if (auto r = set_oc_world_db(db, oc_id, world_id); !r) return std::unexpected(r.error());

  // An OC without a world, or one moved to the world she is already in, leaves nothing to remove.
  if (!*old_world || **old_world == world_id) return Json(nullptr);
  const std::string& old_id = **old_world;
  auto deleted = delete_world_if_unused(db, old_id);
  if (!deleted || !*deleted) return Json(nullptr);  // other OCs remain, or the check failed

  auto images = purge_world_relgraph(db, old_id);
  if (!images) {
    log_error("set_oc_world", "清理关系链失败: {}", images.error());
  } else if (db.has_parent_path()) {
    for (const auto& name : *images)
      if (auto r = delete_rel_image_file(db.parent_path(), name); !r)
        log_error("set_oc_world", "删除关系链图片失败 {}: {}", name, r.error());
  }
  (void)delete_world_map(db, old_id);  // a leftover map of a gone world harms nothing
  return Json(nullptr);
}

std::expected<Json, std::string> get_world_of_active_oc(const std::filesystem::path& db) {
  auto world_id = get_oc_world_id(db, get_active_oc_id(db));
  if (!world_id) return std::unexpected(world_id.error());
  if (!*world_id) return Json(nullptr);
  auto world = get_world(db, **world_id);
  if (!world) return std::unexpected(world.error());
  // An OC whose world id has no world row also gets null, not an error.
  if (!*world) return Json(nullptr);
  return to_json(**world);
}

}  // namespace mirelo
