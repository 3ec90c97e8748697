/*
 * Runs three read-only queries, each keyed by one OC's id, and turns the rows into view structs.
 * Each public reader gives its SQL and a row reader to read_all, which opens a connection of its
 * own, binds the id as ?1 and collects the rows. Row readers fetch columns by position, so a
 * SELECT list and the indexes of its reader must change together. A failure to open, prepare or
 * read a column is passed up as the error text.
 */
#include "db/npcs.h"

#include "db/query.h"

namespace mirelo {

namespace {

// Runs a query over the OC's rows and reads every row with `read_row`.
template <class T, class ReadRow>
std::expected<std::vector<T>, std::string> read_all(const std::filesystem::path& db, std::string_view sql,
                                                    std::string_view oc_id, ReadRow read_row) {
  // The connection is declared before the statement, so the statement is destroyed first when the
  // function returns.
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = prepare_bound(*conn, sql, oc_id);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<T>(*stmt, read_row);
}

// Reads the text columns first..first+n-1 into `fields`.
std::expected<void, std::string> read_texts(const Statement& stmt, int first, std::string* const* fields,
                                            const char* const* names, int n) {
  // `fields` and `names` run in parallel and must both hold n entries. On an error the fields
  // before the bad column are already overwritten, so callers drop the whole struct.
  for (int i = 0; i < n; ++i) {
    auto v = read_text(stmt, first + i, names[i]);
    if (!v) return std::unexpected(v.error());
    *fields[i] = std::move(*v);
  }
  return {};
}

// Expects columns 0 to 4 as texts, then active, affinity, tension and last event. Active comes
// before the scores here, unlike in the struct.
std::expected<NpcProfileView, std::string> read_profile_view(const Statement& stmt) {
  NpcProfileView v;
  std::string* head[] = {&v.id, &v.npc_name, &v.personality, &v.role, &v.world_context};
  static constexpr const char* kHead[] = {"id", "npc_name", "personality", "role", "world_context"};
  if (auto r = read_texts(stmt, 0, head, kHead, 5); !r) return std::unexpected(r.error());
  auto active = read_int32(stmt, 5, "active");
  if (!active) return std::unexpected(active.error());
  // COALESCE has already turned a missing relation row into 50, 0 and '', so the struct's own
  // defaults never decide these values.
  auto affinity = read_int32(stmt, 6, "COALESCE(r.affinity, 50)");
  if (!affinity) return std::unexpected(affinity.error());
  auto tension = read_int32(stmt, 7, "COALESCE(r.tension, 0)");
  if (!tension) return std::unexpected(tension.error());
  auto last = read_text(stmt, 8, "COALESCE(r.last_event, '')");
  if (!last) return std::unexpected(last.error());
  v.active = *active != 0;
  v.affinity = *affinity;
  v.tension = *tension;
  v.last_event = std::move(*last);
  return v;
}

}  // namespace

// The join also matches user_id, so relation state kept for another OC is not picked up. SQLite
// sorts NULL as the smallest value, which puts unseen NPCs at the end under DESC.
std::expected<std::vector<NpcProfileView>, std::string> list_recent_active_npcs(const std::filesystem::path& db,
                                                                                 std::string_view oc_id) {
  return read_all<NpcProfileView>(
      db,
      "SELECT p.id, p.npc_name, p.personality, p.role, p.world_context, p.active, "
      "COALESCE(r.affinity, 50), COALESCE(r.tension, 0), COALESCE(r.last_event, '') "
      "FROM npc_profiles p "
      "LEFT JOIN npc_rel_state r ON r.npc_id = p.id AND r.user_id = p.user_id "
      "WHERE p.user_id = ?1 AND p.active = 1 "
      "ORDER BY p.last_seen_at DESC LIMIT 8",
      oc_id, read_profile_view);
}

std::expected<std::vector<NpcNpcRelView>, std::string> list_npc_npc_rels(const std::filesystem::path& db,
                                                                          std::string_view oc_id) {
  return read_all<NpcNpcRelView>(
      db,
      "SELECT r.id, a.npc_name, b.npc_name, r.npc_a_id, r.npc_b_id, r.relation "
      "FROM npc_npc_rel r "
      "JOIN npc_profiles a ON r.npc_a_id = a.id "
      "JOIN npc_profiles b ON r.npc_b_id = b.id "
      "WHERE r.user_id = ?1",
      oc_id, [](const Statement& stmt) -> std::expected<NpcNpcRelView, std::string> {
        NpcNpcRelView v;
        auto id = read_int64(stmt, 0, "id");
        if (!id) return std::unexpected(id.error());
        v.id = *id;
        std::string* fields[] = {&v.npc_a_name, &v.npc_b_name, &v.npc_a_id, &v.npc_b_id, &v.relation};
        static constexpr const char* kNames[] = {"npc_a_name", "npc_b_name", "npc_a_id", "npc_b_id", "relation"};
        // Column 0 is the id, so the five texts start at column 1, in the order of `fields`.
        if (auto r = read_texts(stmt, 1, fields, kNames, 5); !r) return std::unexpected(r.error());
        return v;
      });
}

// Dismissing an entry fills promoted_to as promoting does, so the one NULL test leaves out both
// kinds. Entries with equal counts come in no fixed order.
std::expected<std::vector<PendingNpcView>, std::string> list_pending_npcs(const std::filesystem::path& db,
                                                                          std::string_view oc_id) {
  return read_all<PendingNpcView>(
      db,
      "SELECT id, descriptor, appearance_count FROM npc_pending "
      "WHERE user_id = ?1 AND promoted_to IS NULL ORDER BY appearance_count DESC",
      oc_id, [](const Statement& stmt) -> std::expected<PendingNpcView, std::string> {
        auto id = read_int64(stmt, 0, "id");
        if (!id) return std::unexpected(id.error());
        auto descriptor = read_text(stmt, 1, "descriptor");
        if (!descriptor) return std::unexpected(descriptor.error());
        auto count = read_int32(stmt, 2, "appearance_count");
        if (!count) return std::unexpected(count.error());
        return PendingNpcView{*id, std::move(*descriptor), *count};
      });
}

}  // namespace mirelo
