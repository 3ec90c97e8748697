/*
 * Stores and queries the event_graph rows of an OC. Events are inserted as 'open', listed by
 * visibility while they are recent, and leave the lists once their status changes or they pass
 * seven days. Both list functions go through list_open and read_event with their own SQL text, and
 * the overloads taking a path open a connection and forward to the Connection ones. The queries
 * are scoped by user_id, so one OC's calls don't touch another's events.
 */
#include "db/event_graph.h"

#include "db/connection.h"
#include "db/query.h"

namespace mirelo {

namespace {

// created_at isn't given, so the table has to fill it; the lists and the stale check both depend
// on it.
constexpr std::string_view kInsert =
    "INSERT INTO event_graph (user_id, event_text, parent_event_id, status, npc_involved, event_type, visibility)\n"
    "         VALUES (?1, ?2, ?3, 'open', ?4, ?5, ?6)";
// datetime() yields the same "YYYY-MM-DD HH:MM:SS" UTC text as CURRENT_TIMESTAMP, so comparing the
// strings compares the times. The column order is the one read_event expects.
constexpr std::string_view kListVisible =
    "SELECT id, event_text, npc_involved, created_at FROM event_graph\n"
    "         WHERE user_id = ?1 AND status = 'open' AND visibility = 'visible' AND created_at >= "
    "datetime('now', '-7 day')\n"
    "         ORDER BY created_at DESC, id DESC LIMIT ?2";
// Must select the same columns in the same order as kListVisible, because both are read by
// read_event.
constexpr std::string_view kListHidden =
    "SELECT id, event_text, npc_involved, created_at FROM event_graph\n"
    "         WHERE user_id = ?1 AND status = 'open' AND visibility = 'hidden' AND created_at >= "
    "datetime('now', '-7 day')\n"
    "         ORDER BY created_at DESC, id DESC LIMIT ?2";
constexpr std::string_view kSetStatus = "UPDATE event_graph SET status = ?1 WHERE user_id = ?2 AND id = ?3";
// The strict < is the complement of the >= in the lists: an event exactly seven days old is still
// listed and isn't abandoned, so for a given moment an open event falls on just one side. Change
// the '-7 day' in all three texts together.
constexpr std::string_view kAbandonStale =
    "UPDATE event_graph SET status = 'abandoned'\n"
    "         WHERE user_id = ?1 AND status = 'open' AND created_at < datetime('now', '-7 day')";

// Reads by position: 0 id, 1 event_text, 2 npc_involved, 3 created_at. Only npc_involved may be
// NULL, and it then keeps the default of a new OpenLifeEvent; a failed read of the other columns
// is an error.
std::expected<OpenLifeEvent, std::string> read_event(const Statement& stmt) {
  OpenLifeEvent e;
  auto id = read_int64(stmt, 0, "id");
  if (!id) return std::unexpected(id.error());
  e.id = *id;
  auto text = read_text(stmt, 1, "event_text");
  if (!text) return std::unexpected(text.error());
  e.event_text = std::move(*text);
  if (!stmt.column_is_null(2)) {
    auto npc = read_text(stmt, 2, "npc_involved");
    if (!npc) return std::unexpected(npc.error());
    e.npc_involved = std::move(*npc);
  }
  auto created = read_text(stmt, 3, "created_at");
  if (!created) return std::unexpected(created.error());
  e.created_at = std::move(*created);
  return e;
}

std::expected<std::vector<OpenLifeEvent>, std::string> list_open(const std::filesystem::path& db,
                                                                 std::string_view sql, std::string_view oc_id,
                                                                 int64_t limit) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // The limit goes to SQLite as given, and SQLite takes a negative LIMIT as no limit at all.
  auto stmt = prepare_bound(*conn, sql, oc_id, limit);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<OpenLifeEvent>(*stmt, read_event);
}

// Turns an empty optional into SQL NULL, so that "no parent" or "no NPC" is stored as absent and
// not as 0 or an empty string.
template <typename T>
std::expected<void, std::string> bind_optional(Statement& stmt, int index, const std::optional<T>& value) {
  if (!value) return stmt.bind_null(index);
  return stmt.bind(index, *value);
}

}  // namespace

std::expected<int64_t, std::string> insert_event_graph_event(const std::filesystem::path& db,
                                                             std::string_view oc_id, std::string_view event_text,
                                                             std::optional<int64_t> parent_event_id,
                                                             std::optional<std::string_view> npc_involved,
                                                             std::optional<std::string_view> event_type,
                                                             std::string_view visibility) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return insert_event_graph_event(*conn, oc_id, event_text, parent_event_id, npc_involved, event_type, visibility);
}

std::expected<int64_t, std::string> insert_event_graph_event(Connection& conn, std::string_view oc_id,
                                                             std::string_view event_text,
                                                             std::optional<int64_t> parent_event_id,
                                                             std::optional<std::string_view> npc_involved,
                                                             std::optional<std::string_view> event_type,
                                                             std::string_view visibility) {
  // prepare_bound fills ?1 and ?2 here; ?3 to ?6 are bound below, before run.
  auto stmt = prepare_bound(conn, kInsert, oc_id, event_text);
  if (!stmt) return std::unexpected(stmt.error());
  // The braced list is evaluated from left to right, so all four binds are made before the loop
  // looks at the first result. The loop then reports the first failure, and the statement isn't
  // run.
  for (auto bound : {bind_optional(*stmt, 3, parent_event_id), bind_optional(*stmt, 4, npc_involved),
                     bind_optional(*stmt, 5, event_type), stmt->bind(6, visibility)}) {
    if (!bound) return std::unexpected(bound.error());
  }
  if (auto r = stmt->run(); !r) return std::unexpected(r.error());
  // Read straight after the insert: another insert on this connection would replace the value.
  return conn.last_insert_rowid();
}

std::expected<std::vector<OpenLifeEvent>, std::string> list_open_visible_events(const std::filesystem::path& db,
                                                                                std::string_view oc_id,
                                                                                int64_t limit) {
  return list_open(db, kListVisible, oc_id, limit);
}

std::expected<std::vector<OpenLifeEvent>, std::string> list_open_hidden_events(const std::filesystem::path& db,
                                                                               std::string_view oc_id, int64_t limit) {
  return list_open(db, kListHidden, oc_id, limit);
}

std::expected<void, std::string> set_event_graph_status(const std::filesystem::path& db, std::string_view oc_id,
                                                        int64_t event_id, std::string_view status) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return set_event_graph_status(*conn, oc_id, event_id, status);
}

std::expected<void, std::string> set_event_graph_status(Connection& conn, std::string_view oc_id, int64_t event_id,
                                                        std::string_view status) {
  // The arguments follow the placeholders, not this function's parameters: the status comes first
  // as ?1, then the OC id and the event id. The status text is stored without a check.
  auto changed = exec_bound(conn, kSetStatus, status, oc_id, event_id);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

std::expected<int64_t, std::string> abandon_stale_events(const std::filesystem::path& db, std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // The number of changed rows is the result. A second call right after the first normally gives
  // 0, since the abandoned rows are no longer 'open'.
  return exec_bound(*conn, kAbandonStale, oc_id);
}

}  // namespace mirelo
