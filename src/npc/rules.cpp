/*
 * Deletes the relationship-graph pictures of NPCs that were switched off, applies the active limit
 * and makes a placeholder NPC. In the two paths that take a database path, the database work comes
 * first and the picture files go last. The overload on a connection deletes no file itself: it
 * hands the names back, because its caller may still be inside a transaction.
 */
#include "npc/rules.h"

#include <fmt/core.h>

#include "base/log.h"
#include "base/random.h"
#include "db/npc.h"
#include "db/oc_registry.h"
#include "db/relgraph.h"
#include "deepseek/guards.h"

namespace mirelo {

namespace {

#include "npc/rules_texts.inc"

}  // namespace

void remove_npc_images(const std::filesystem::path& db, const std::vector<std::string>& files, std::string_view tag) {
  std::filesystem::path data_dir = db.parent_path();
  // A bare file name such as "a.db" has an empty parent path, so no picture is touched.
  if (data_dir.empty()) return;
  for (const std::string& file : files) {
    if (auto r = delete_rel_image_file(data_dir, file); !r)
      log_error(tag, "{}", fmt::format(fmt::runtime(kImageFailedLine), file, r.error()));
  }
}

std::vector<std::string> enforce_npc_limit(Connection& conn, std::string_view oc_id, uint32_t limit) {
  auto files = deactivate_excess_npcs(conn, oc_id, limit);
  if (!files) {
    log_error("npc", "{}", fmt::format(fmt::runtime(kEnforceFailedLine), files.error()));
    // An empty list makes a failed limit look like "nothing to remove", so callers need no error
    // path of their own.
    return {};
  }
  return std::move(*files);
}

void enforce_npc_limit(const std::filesystem::path& db, std::string_view oc_id, uint32_t limit) {
  auto conn = open_db(db);
  if (!conn) return log_error("npc", "{}", fmt::format(fmt::runtime(kEnforceFailedLine), conn.error()));
  remove_npc_images(db, enforce_npc_limit(*conn, oc_id, limit), "npc");
}

std::expected<void, std::string> create_default_npc(const std::filesystem::path& db, std::string_view oc_id,
                                                    std::string_view name, std::string_view event_summary,
                                                    std::string_view event_type) {
  // Tested before any database access. The skip returns success, so a caller cannot tell it from a
  // created NPC.
  if (contains_ai_phrase(name)) {
    log_error("npc", "{}", fmt::format(fmt::runtime(kBlacklistedLine), name));
    return {};
  }
  NpcProfile profile{new_uuid_v4(), std::string(oc_id), std::string(name), std::string(kDefaultPersonality),
                     std::string(kDefaultRole), "", true};
  // When no limit can be read, the default applies and creation goes on.
  const uint32_t limit = get_npc_max_active(db, oc_id).value_or(kDefaultNpcMaxActive);
  // Filled inside the transaction but used after it: a deleted file cannot be rolled back, so a
  // failed write must leave the pictures in place.
  std::vector<std::string> pictures;
  auto written = write_while_oc_exists(db, oc_id, [&](Connection& conn) -> std::expected<void, std::string> {
    // Without its profile the relation state and the memory would belong to nobody.
    if (auto r = insert_npc_profile(conn, profile); !r) return r;
    (void)bump_npc_rel_state(conn, oc_id, profile.id, 0, 0, event_summary);
    (void)insert_npc_memory(conn, oc_id, profile.id, event_summary, event_type);
    // Runs after the insert, so the new profile is already in the table when the limit is applied.
    pictures = enforce_npc_limit(conn, oc_id, limit);
    return {};
  });
  if (!written) return written;
  remove_npc_images(db, pictures, "npc");
  log_info("npc", "{}", fmt::format(fmt::runtime(kDefaultCreatedLine), name));
  return {};
}

}  // namespace mirelo
