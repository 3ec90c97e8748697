#include "db/groups.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/log.h"
#include "base/number.h"
#include "base/random.h"
#include "base/text.h"
#include "base/time.h"
#include "db/meta.h"
#include "db/query.h"

namespace mirelo {

namespace {

#include "db/groups_texts.inc"

constexpr size_t kGroupNameChars = 50;

constexpr std::string_view kGroupColumns =
    "g.group_id, g.name, g.world_id, g.canon, g.created_at, "
    "(SELECT COUNT(*) FROM group_members m WHERE m.group_id = g.group_id)";

constexpr std::string_view kMessageColumns =
    "id, group_id, author_type, author_id, content, msg_type, timestamp, is_backfill, used_fallback";

// The keys that belong to one group, besides its read mark: deleted with it.
constexpr std::string_view kGroupKeyPrefixes[] = {"group_backfill:", "group_oc_awake:", "group_oc_seen:",
                                                  "group_catchup:",  "group_extract:",  "group_suggest:"};

std::expected<Group, std::string> read_group(const Statement& s) {
  Group g;
  auto id = read_text(s, 0, "group_id");
  if (!id) return std::unexpected(id.error());
  auto name = read_text(s, 1, "name");
  if (!name) return std::unexpected(name.error());
  auto canon = read_int64(s, 3, "canon");
  if (!canon) return std::unexpected(canon.error());
  g.group_id = std::move(*id);
  g.name = std::move(*name);
  g.world_id = read_optional_text(s, 2);
  g.canon = *canon != 0;
  g.created_at = read_text_or(s, 4, "");
  g.member_count = s.column_int64(5);
  return g;
}

std::expected<GroupMessage, std::string> read_message(const Statement& s) {
  GroupMessage m;
  auto id = read_int64(s, 0, "id");
  if (!id) return std::unexpected(id.error());
  m.id = *id;
  std::string* texts[] = {&m.group_id, &m.author_type, &m.author_id, &m.content, &m.msg_type, &m.timestamp};
  constexpr std::string_view names[] = {"group_id", "author_type", "author_id", "content", "msg_type", "timestamp"};
  for (int i = 0; i < 6; ++i) {
    auto t = read_text(s, i + 1, names[i]);
    if (!t) return std::unexpected(t.error());
    *texts[i] = std::move(*t);
  }
  auto backfill = read_int64(s, 7, "is_backfill");
  if (!backfill) return std::unexpected(backfill.error());
  auto fallback = read_int64(s, 8, "used_fallback");
  if (!fallback) return std::unexpected(fallback.error());
  m.is_backfill = *backfill != 0;
  m.used_fallback = *fallback != 0;
  return m;
}

template <typename... Args>
std::expected<int64_t, std::string> int_query(const std::filesystem::path& db, std::string_view sql,
                                              const Args&... args) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return query_int(*conn, sql, args...);
}

}  // namespace

std::string local_date_string() { return format_local(now(), kDateFmt); }

std::string group_read_key(std::string_view group_id) { return fmt::format("group_read:{}", group_id); }
std::string group_spoken_key(std::string_view date) { return fmt::format("group_spoken:{}", date); }
std::string group_oc_seen_key(std::string_view group_id, std::string_view oc_id) {
  return fmt::format("group_oc_seen:{}:{}", group_id, oc_id);
}
std::string group_oc_awake_key(std::string_view group_id, std::string_view oc_id) {
  return fmt::format("group_oc_awake:{}:{}", group_id, oc_id);
}
std::string group_catchup_key(std::string_view group_id, std::string_view oc_id, std::string_view date) {
  return fmt::format("group_catchup:{}:{}:{}", group_id, oc_id, date);
}
std::string group_extract_key(std::string_view group_id, std::string_view oc_id, std::string_view date) {
  return fmt::format("group_extract:{}:{}:{}", group_id, oc_id, date);
}
std::string group_backfill_key(std::string_view group_id, std::string_view date) {
  return fmt::format("group_backfill:{}:{}", group_id, date);
}

int64_t read_meta_int_or_zero(const std::filesystem::path& db, std::string_view key) {
  auto value = get_meta(db, key);
  if (!value || !*value) return 0;
  return parse_decimal<int64_t>(**value).value_or(0);
}

std::expected<std::vector<Group>, std::string> query_groups(const std::filesystem::path& db) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = conn->prepare(fmt::format("SELECT {} FROM groups g ORDER BY g.created_at ASC, g.group_id ASC",
                                        kGroupColumns));
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<Group>(*stmt, read_group);
}

std::expected<std::optional<Group>, std::string> load_group(const std::filesystem::path& db,
                                                            std::string_view group_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = prepare_bound(*conn, fmt::format("SELECT {} FROM groups g WHERE g.group_id = ?1", kGroupColumns),
                            group_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto rows = collect_rows<Group>(*stmt, read_group);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Group>{};
  return std::optional<Group>(std::move(rows->front()));
}

std::expected<std::string, std::string> insert_group(const std::filesystem::path& db, std::string_view name,
                                                     const std::optional<std::string>& world_id, bool canon,
                                                     const std::vector<std::string>& oc_ids) {
  const std::string group_id = new_uuid_v4();
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto done = in_transaction(*conn, TxMode::kDeferred, [&](Connection& c) -> std::expected<void, std::string> {
    auto row = c.prepare("INSERT INTO groups (group_id, name, world_id, canon) VALUES (?1, ?2, ?3, ?4)");
    if (!row) return std::unexpected(row.error());
    if (auto b = row->bind_all(group_id, name); !b) return b;
    auto w = world_id ? row->bind(3, *world_id) : row->bind_null(3);
    if (!w) return w;
    if (auto b = row->bind(4, canon ? 1 : 0); !b) return b;
    if (auto r = row->run(); !r) return r;
    constexpr std::string_view kMember =
        "INSERT INTO group_members (group_id, member_type, member_id) VALUES (?1, ?2, ?3)";
    if (auto r = exec_bound(c, kMember, group_id, kUserMember, kUserMember); !r) return std::unexpected(r.error());
    for (const std::string& oc : oc_ids) {
      if (auto r = exec_bound(c, kMember, group_id, kOcMember, oc); !r) return std::unexpected(r.error());
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return group_id;
}

std::expected<void, std::string> delete_group_cascade(const std::filesystem::path& db, std::string_view group_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return in_transaction(*conn, TxMode::kDeferred, [&](Connection& c) -> std::expected<void, std::string> {
    for (std::string_view table : {"group_members", "group_messages", "group_relations", "group_memories"}) {
      auto r = exec_bound(c, fmt::format("DELETE FROM {} WHERE group_id = ?1", table), group_id);
      if (!r) return std::unexpected(r.error());
    }
    if (auto r = exec_bound(c, "DELETE FROM app_meta WHERE key = ?1", group_read_key(group_id)); !r)
      return std::unexpected(r.error());
    // An exact prefix, not LIKE: the id is outside input and may hold "%" or "_".
    for (std::string_view prefix : kGroupKeyPrefixes) {
      auto r = exec_bound(c, "DELETE FROM app_meta WHERE substr(key, 1, length(?1)) = ?1",
                          fmt::format("{}{}:", prefix, group_id));
      if (!r) return std::unexpected(r.error());
    }
    if (auto r = exec_bound(c, "DELETE FROM groups WHERE group_id = ?1", group_id); !r)
      return std::unexpected(r.error());
    return {};
  });
}

std::expected<void, std::string> update_group_name(const std::filesystem::path& db, std::string_view group_id,
                                                   std::string_view name) {
  const std::string_view trimmed = trim_ws(name);
  if (trimmed.empty()) return std::unexpected(std::string(kBlankGroupNameText));
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto n = exec_bound(*conn, "UPDATE groups SET name = ?1 WHERE group_id = ?2", cut_chars(trimmed, kGroupNameChars),
                      group_id);
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return std::unexpected(std::string(kNoRowsError));
  return {};
}

std::expected<std::vector<std::string>, std::string> list_group_oc_members(const std::filesystem::path& db,
                                                                           std::string_view group_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = prepare_bound(*conn,
                            "SELECT member_id FROM group_members WHERE group_id = ?1 AND member_type = 'oc' "
                            "ORDER BY joined_at ASC, rowid ASC",
                            group_id);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<std::string>(*stmt, [](const Statement& s) { return read_text(s, 0, "member_id"); }, 3);
}

std::expected<std::vector<GroupMessage>, std::string> list_group_messages_window(const std::filesystem::path& db,
                                                                                 std::string_view group_id,
                                                                                 std::optional<int64_t> before_id,
                                                                                 int64_t limit) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // Newest first along the ids (the rowid), from the bound down, until the
  // window is full: the group's index orders by time and would have every
  // message of the group read and sorted on each call.
  auto stmt = conn->prepare(fmt::format(
      "SELECT {0} FROM (SELECT {0} FROM group_messages NOT INDEXED WHERE group_id = ?1{1} "
      "ORDER BY id DESC LIMIT ?3) ORDER BY id ASC",
      kMessageColumns, before_id ? " AND id < ?2" : ""));
  if (!stmt) return std::unexpected(stmt.error());
  auto b = stmt->bind_all(group_id, before_id.value_or(0), limit);
  if (!b) return std::unexpected(b.error());
  return collect_rows<GroupMessage>(*stmt, read_message, static_cast<size_t>(std::clamp<int64_t>(limit, 0, 200)));
}

std::expected<int64_t, std::string> max_group_message_id(const std::filesystem::path& db, std::string_view group_id) {
  return int_query(db, "SELECT COALESCE(MAX(id), 0) FROM group_messages WHERE group_id = ?1", group_id);
}

std::expected<std::optional<std::string>, std::string> last_group_message_time(const std::filesystem::path& db,
                                                                               std::string_view group_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = prepare_bound(*conn, "SELECT MAX(timestamp) FROM group_messages WHERE group_id = ?1", group_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return read_optional_text(*stmt, 0);
}

std::expected<int64_t, std::string> insert_group_message(const std::filesystem::path& db, std::string_view group_id,
                                                         std::string_view author_type, std::string_view author_id,
                                                         std::string_view content, std::string_view msg_type) {
  return write_while_group_exists(db, group_id, [&](Connection& c) -> std::expected<int64_t, std::string> {
    // An OC's line may come from a model call that outlived her delete.
    if (author_type == kOcMember)
      if (auto live = require_oc(c, author_id); !live) return std::unexpected(std::move(live.error()));
    return insert_group_message(c, group_id, author_type, author_id, content, msg_type);
  });
}

std::expected<int64_t, std::string> insert_group_message(Connection& tx_conn, std::string_view group_id,
                                                         std::string_view author_type, std::string_view author_id,
                                                         std::string_view content, std::string_view msg_type) {
  auto n = exec_bound(tx_conn,
                      "INSERT INTO group_messages (group_id, author_type, author_id, content, msg_type) "
                      "VALUES (?1, ?2, ?3, ?4, ?5)",
                      group_id, author_type, author_id, content, msg_type);
  if (!n) return std::unexpected(n.error());
  return tx_conn.last_insert_rowid();
}

std::expected<int64_t, std::string> count_unread_oc_messages(const std::filesystem::path& db,
                                                             std::string_view group_id, int64_t last_read_id) {
  return int_query(db, "SELECT COUNT(*) FROM group_messages WHERE group_id = ?1 AND id > ?2 AND author_type = 'oc'",
                   group_id, last_read_id);
}

std::string oc_display_name_or_id(Connection& conn, std::string_view oc_id) {
  auto stmt = prepare_bound(conn, "SELECT display_name FROM oc_registry WHERE oc_id = ?1", oc_id);
  if (!stmt) return std::string(oc_id);
  auto row = stmt->step();
  if (!row || !*row) return std::string(oc_id);
  auto name = read_text(*stmt, 0, "display_name");
  return name ? std::move(*name) : std::string(oc_id);
}

std::expected<void, std::string> bump_group_oc_seen(const std::filesystem::path& db, std::string_view group_id,
                                                    std::string_view oc_id, int64_t message_id) {
  return write_while_group_and_oc_exist(
      db, group_id, oc_id, [&](Connection& c) { return bump_group_oc_seen(c, group_id, oc_id, message_id); });
}

std::expected<void, std::string> bump_group_oc_seen(Connection& tx_conn, std::string_view group_id,
                                                    std::string_view oc_id, int64_t message_id) {
  auto n = exec_bound(tx_conn,
                      "INSERT INTO app_meta (key, value) VALUES (?1, CAST(?2 AS TEXT)) ON CONFLICT(key) DO UPDATE "
                      "SET value = CASE WHEN CAST(value AS INTEGER) < ?2 THEN CAST(?2 AS TEXT) ELSE value END",
                      group_oc_seen_key(group_id, oc_id), message_id);
  if (!n) return std::unexpected(n.error());
  return {};
}

std::expected<int64_t, std::string> insert_backfill_messages_guarded(Connection& tx_conn, std::string_view group_id,
                                                                     std::vector<BackfillGroupMessage> messages,
                                                                     int64_t expected_max_id) {
  if (auto live = require_group(tx_conn, group_id); !live) return std::unexpected(live.error());
  auto now_max = query_int(tx_conn, "SELECT COALESCE(MAX(id), 0) FROM group_messages WHERE group_id = ?1", group_id);
  if (!now_max) return std::unexpected(now_max.error());
  if (*now_max != expected_max_id) {
    log_error("group", kBackfillRaceLine, group_id, expected_max_id, *now_max);
    return 0;
  }
  std::stable_sort(messages.begin(), messages.end(),
                   [](const BackfillGroupMessage& a, const BackfillGroupMessage& b) { return a.timestamp < b.timestamp; });
  auto insert = tx_conn.prepare(
      "INSERT INTO group_messages (group_id, author_type, author_id, content, msg_type, timestamp, is_backfill, "
      "used_fallback) VALUES (?1, 'oc', ?2, ?3, 'text', ?4, 1, 0)");
  if (!insert) return std::unexpected(insert.error());
  int64_t stored = 0;
  for (const BackfillGroupMessage& m : messages) {
    insert->reset();
    if (auto b = insert->bind_all(group_id, m.oc_id, m.content, m.timestamp); !b) return std::unexpected(b.error());
    if (auto r = insert->run(); !r) return std::unexpected(r.error());
    ++stored;
  }
  return stored;
}

std::expected<void, std::string> require_group(Connection& tx_conn, std::string_view group_id) {
  auto found = query_int(tx_conn, "SELECT COUNT(*) FROM groups WHERE group_id = ?1", group_id);
  if (!found) return std::unexpected(found.error());
  if (*found == 0) return std::unexpected(std::string(kNoRowsError));
  return {};
}

void log_group_gone(std::string_view tag, std::string_view group_id) { log_error(tag, kGroupGoneLine, group_id); }

int64_t get_group_spoken_today(const std::filesystem::path& db) {
  return read_meta_int_or_zero(db, group_spoken_key(local_date_string()));
}

void incr_group_spoken_today(const std::filesystem::path& db) {
  if (auto conn = open_db(db)) incr_group_spoken_today(*conn);
}

void incr_group_spoken_today(Connection& conn) {
  (void)incr_meta_counter_on_conn(conn, group_spoken_key(local_date_string()));
}

}  // namespace mirelo
