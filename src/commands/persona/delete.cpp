/*
 * Removes an OC from the database and then from disk. purge_oc looks up her registry entry and
 * picks a successor when she is active, then lists her pictures and runs purge_rows inside one
 * immediate transaction. The file lists are filled during that transaction but used after it
 * commits, because a rolled-back deletion must still find its files; a file that cannot be removed
 * is just logged. delete_oc wraps this for the front-end: it tells the windows about a successor
 * and starts the quip refresh.
 */
#include "commands/persona/delete.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include "base/log.h"
#include "commands/persona/switch.h"
#include "db/image_files.h"
#include "db/map/meta.h"
#include "db/memory_cache.h"
#include "db/meta.h"
#include "db/oc_registry.h"
#include "db/query.h"
#include "db/relgraph.h"
#include "platform/asset_scope.h"
#include "quip_refresh.h"

namespace mirelo {

// purge_rows formats these names into a DELETE that filters on user_id, so a table added here
// needs a column of that name holding the OC id. The array size is repeated in the header and must
// change with it.
const char* const kPerOcTables[20] = {
    "chat_history",  "long_term_memory", "memory_scenes", "emotion_state", "quip_pool",
    "quip_history",  "offline_events",   "npc_profiles",  "npc_rel_state", "npc_memories",
    "npc_pending",   "npc_npc_rel",      "event_graph",   "moments",       "moment_comments",
    "oc_personas",   "message_queue",    "oc_events",     "oc_histories",  "oc_custom_fields",
};

namespace {

constexpr std::string_view kTag = "delete_oc";

// Steps the statement to its end and appends column 0 of the rows to `out`, which is not emptied
// first, so several queries can fill one list. On failure `out` may hold the values read so far.
std::expected<void, std::string> collect_texts(Connection& conn, std::string_view sql, std::string_view oc_id,
                                               std::vector<std::string>& out, bool skip_unreadable) {
  auto stmt = prepare_bound(conn, sql, oc_id);
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto text = read_text(*stmt, 0, "value");
    if (!text) {
      // The picture queries pass true: one unreadable path costs a leftover file, not the whole
      // deletion. The NPC query passes false, since a skipped id would leave its graph edges
      // behind.
      if (skip_unreadable) continue;
      return std::unexpected(text.error());
    }
    out.push_back(std::move(*text));
  }
}

// Statements inside the purge transaction.  `graph_images` collects the style
// pictures of a world that goes with its last OC.
std::expected<void, std::string> purge_rows(Connection& c, std::string_view oc_id,
                                            const std::optional<std::string>& world_id,
                                            const std::optional<std::string>& new_active,
                                            std::vector<std::string>& graph_images) {
  auto run = [&](std::string_view sql, std::string_view arg) -> std::expected<void, std::string> {
    auto r = exec_bound(c, sql, arg);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // None leaves the stored active id alone. An id is stored and its registry row stamped, while ""
  // is stored without a stamp because no registry row stands for it. Sharing the transaction keeps
  // the active id from naming an OC whose deletion has committed.
  if (new_active) {
    if (auto r = exec_bound(c, "INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, ?2)", kActiveOcIdKey,
                            *new_active);
        !r)
      return std::unexpected(r.error());
    if (!new_active->empty())
      if (auto r = run("UPDATE oc_registry SET last_active_at = CURRENT_TIMESTAMP WHERE oc_id = ?1", *new_active);
          !r)
        return r;
  }

  std::vector<std::string> npc_ids;
  // Read before the loop over kPerOcTables empties npc_profiles: the edges of her NPCs name them
  // by id and could not be found afterwards.
  if (auto r = collect_texts(c, "SELECT id FROM npc_profiles WHERE user_id = ?1", oc_id, npc_ids, false); !r)
    return r;
  if (auto r = run("DELETE FROM rel_edges WHERE (src_type='oc' AND src_id=?1) OR (dst_type='oc' AND dst_id=?1)",
                   oc_id);
      !r)
    return r;
  for (const auto& npc : npc_ids)
    if (auto r = run("DELETE FROM rel_edges WHERE (src_type='npc' AND src_id=?1) OR (dst_type='npc' AND dst_id=?1)",
                     npc);
        !r)
      return r;
  if (auto r = run("UPDATE map_pins SET oc_id = NULL WHERE oc_id = ?1", oc_id); !r) return r;
  if (auto r = run("DELETE FROM group_members WHERE member_type = 'oc' AND member_id = ?1", oc_id); !r) return r;

  for (const char* table : kPerOcTables)
    if (auto r = run(fmt::format("DELETE FROM {} WHERE user_id = ?1", table), oc_id); !r)
      return std::unexpected(fmt::format("清理 {} 失败: {}", table, r.error()));

  // An exact prefix match: a LIKE pattern would read "_" and "%" in the id as
  // wildcards and ignore letter case.
  if (auto r = run("DELETE FROM app_meta WHERE substr(key, 1, length(?1)) = ?1", std::string(oc_id) + ":");
      !r)
    return r;
  // Her row goes before the EXISTS query below, so that query sees just the other OCs. With two
  // OCs in a world, deleting the first reads 1 and keeps the world; deleting the second reads 0
  // and goes on to remove it.
  if (auto r = run("DELETE FROM oc_registry WHERE oc_id = ?1", oc_id); !r) return r;

  if (!world_id) return {};
  auto used = query_int(c, "SELECT EXISTS(SELECT 1 FROM oc_registry WHERE world_id = ?1)", *world_id);
  if (!used) return std::unexpected(used.error());
  if (*used != 0) return {};
  for (std::string_view sql : {"DELETE FROM worlds WHERE world_id = ?1", "DELETE FROM rel_edges WHERE world_id = ?1",
                               "DELETE FROM rel_light_nodes WHERE world_id = ?1"})
    if (auto r = run(sql, *world_id); !r) return r;
  // Gathered before the two style tables lose this world's rows, and handed to the caller because
  // the files must wait for the commit.
  auto images = collect_world_rel_images(c, *world_id);
  if (!images) return std::unexpected(images.error());
  graph_images = std::move(*images);
  for (std::string_view sql : {"DELETE FROM rel_node_style WHERE world_id = ?1",
                               "DELETE FROM rel_graph_style WHERE world_id = ?1"})
    if (auto r = run(sql, *world_id); !r) return r;
  if (auto r = run("DELETE FROM app_meta WHERE key = ?1", relgraph_layout_key(*world_id)); !r) return r;
  return delete_world_map_on(c, *world_id);
}

// Takes a path relative to the data folder: for "a/b.png" it opens "a" and unlinks "b.png" in
// there. Failures are logged and not returned, since the rows are already gone.
void remove_picture(const std::filesystem::path& data_dir, const std::string& stored) {
  if (!checked_stored_image_path(data_dir, stored, kTag)) return;
  // Removed from its folder's descriptor: a linked folder would lead outside.
  const std::filesystem::path rel(stored);
  auto folder = open_data_folder(data_dir, rel.parent_path(), false);
  if (!folder)
    log_error(kTag, "删除图片文件失败 {}: {}", (data_dir / stored).string(), folder.error().text);
  else if (::unlinkat(folder->get(), rel.filename().c_str(), 0) != 0)
    log_error(kTag, "删除图片文件失败 {}: {}", (data_dir / stored).string(), std::strerror(errno));
}

}  // namespace

std::expected<std::optional<std::string>, std::string> purge_oc(const std::filesystem::path& db,
                                                                std::string_view oc_id) {
  auto entry = get_oc_registry_entry(db, oc_id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return std::unexpected(fmt::format("OC 不存在: {}", oc_id));
  const std::optional<std::string> world_id = (*entry)->world_id;
  bool was_active = get_active_oc_id(db) == oc_id;

  std::optional<std::string> new_active;
  if (was_active) {
    auto entries = list_oc_registry(db);
    if (!entries) return std::unexpected(entries.error());
    // Stays empty when the loop finds no other OC; otherwise the first other entry in list order
    // takes over.
    new_active = "";
    for (const auto& e : *entries)
      if (e.oc_id != oc_id) {
        new_active = e.oc_id;
        break;
      }
  }

  std::vector<std::string> pictures;
  std::vector<std::string> graph_images;
  {
    auto conn = open_db(db);
    if (!conn) return std::unexpected(conn.error());
    MemoryWrite memories(db, oc_id);  // drops what the recall cache holds of the OC
    // The pictures are listed under the write lock: a picture job that stores
    // its file before the purge is listed, one that comes after finds her gone.
    auto done = in_transaction(*conn, TxMode::kImmediate, [&](Connection& c) -> std::expected<void, std::string> {
      // Has to come before purge_rows, which empties both tables and with them the paths.
      for (std::string_view sql : {"SELECT image_path FROM moments WHERE user_id = ?1 AND image_path IS NOT NULL",
                                   "SELECT image_path FROM chat_history WHERE user_id = ?1 AND image_path IS NOT NULL"})
        if (auto r = collect_texts(c, sql, oc_id, pictures, true); !r) return r;
      return purge_rows(c, oc_id, world_id, new_active, graph_images);
    });
    if (!done) return std::unexpected(done.error());
  }

  // Stored paths are relative to the database's folder; a bare file name such as "x.db" has no
  // folder part, so file removal is skipped.
  if (db.has_parent_path()) {
    std::filesystem::path data_dir = db.parent_path();
    for (const auto& stored : pictures) remove_picture(data_dir, stored);
    for (const auto& name : graph_images)
      if (auto r = delete_rel_image_file(data_dir, name); !r)
        log_error(kTag, "删除关系链图片失败 {}: {}", name, r.error());
  }
  return new_active;
}

std::expected<Json, std::string> delete_oc(const std::filesystem::path& db, EventSink& events, Runtime& runtime,
                                           std::string_view oc_id) {
  auto new_active = purge_oc(db, oc_id);
  if (!new_active) return std::unexpected(new_active.error());
  // Neither an inactive OC (none) nor the last one ("") leaves a successor to announce, so no
  // event is sent and no refresh started.
  if (!*new_active || (*new_active)->empty()) return Json(nullptr);
  // As after a switch: the windows hear of the new OC at once, and her quips are
  // written afresh in the background (a run takes minutes of model calls).
  emit_oc_switched(events, db, **new_active);
  spawn_quip_refresh(runtime, db);
  return Json(nullptr);
}

}  // namespace mirelo
