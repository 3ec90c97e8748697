/*
 * Stores, reads and deletes the rows of the chat history. Writes that touch more than the history,
 * such as a read mark or settings, run in one transaction with it; several functions come in two
 * forms, one opening its own connection and one joining the caller's. For the model, recent rows
 * are loaded oldest first, folded into turns by role and finally stripped of their times. Unread
 * counts compare row ids with a read mark kept in the settings.
 */
#include "db/chat.h"

#include <fmt/core.h>

#include <chrono>

#include "base/log.h"
#include "base/number.h"
#include "db/meta.h"
#include "db/onboarding.h"
#include "db/query.h"

namespace mirelo {

namespace {

#include "db/chat_texts.inc"

// read_chat_row reads these columns by position, 0 for id up to 8 for timestamp, so the two must
// change together.
constexpr std::string_view kRowColumns =
    "id, role, content, msg_type, image_path, image_status, used_fallback, authored_by_user, timestamp";

// Role, content, type and image status are required, and an unreadable one fails the row. The
// image path may be absent, and a missing timestamp becomes an empty text.
std::expected<ChatRow, std::string> read_chat_row(const Statement& stmt) {
  ChatRow r;
  r.id = stmt.column_int64(0);
  auto role = read_text(stmt, 1, "role");
  if (!role) return std::unexpected(role.error());
  auto content = read_text(stmt, 2, "content");
  if (!content) return std::unexpected(content.error());
  auto msg_type = read_text(stmt, 3, "msg_type");
  if (!msg_type) return std::unexpected(msg_type.error());
  auto status = read_text(stmt, 5, "image_status");
  if (!status) return std::unexpected(status.error());
  r.role = std::move(*role);
  r.content = std::move(*content);
  r.msg_type = std::move(*msg_type);
  r.image_path = read_optional_text(stmt, 4);
  r.image_status = std::move(*status);
  r.used_fallback = stmt.column_int64(6) != 0;
  r.authored_by_user = stmt.column_int64(7) != 0;
  r.timestamp = read_text_or(stmt, 8, "");
  return r;
}

}  // namespace

// ---- writers

std::expected<void, std::string> insert_user_message(const std::filesystem::path& db, std::string_view oc_id,
                                                     std::string_view content) {
  // The message and the first-contact bookkeeping share a transaction, so neither is stored
  // without the other.
  return write_transaction(db, [&](Connection& c) -> std::expected<void, std::string> {
    auto ins = exec_bound(c, "INSERT INTO chat_history (user_id, role, content) VALUES (?1, 'user', ?2)", oc_id,
                          content);
    if (!ins) return std::unexpected(ins.error());
    return register_first_contact(c, oc_id);
  });
}

std::expected<int64_t, std::string> insert_chat_message(const std::filesystem::path& db, std::string_view oc_id,
                                                        std::string_view role, std::string_view content,
                                                        std::string_view msg_type, std::string_view image_status,
                                                        bool used_fallback) {
  // Opens a connection for this one insert; code already inside a transaction must use the other
  // overload, or its insert would not be part of it.
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return insert_chat_message(*conn, oc_id, role, content, msg_type, image_status, used_fallback);
}

std::expected<int64_t, std::string> insert_chat_message(Connection& conn, std::string_view oc_id,
                                                        std::string_view role, std::string_view content,
                                                        std::string_view msg_type, std::string_view image_status,
                                                        bool used_fallback) {
  auto ins = exec_bound(conn,
                        "INSERT INTO chat_history (user_id, role, content, msg_type, image_status, used_fallback)\n"
                        "         VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                        oc_id, role, content, msg_type, image_status, int64_t{used_fallback ? 1 : 0});
  if (!ins) return std::unexpected(ins.error());
  // SQLite keeps this value per connection, so it has to be read on the same connection before
  // another insert replaces it.
  return conn.last_insert_rowid();
}

// Stores the parts of one reply as separate rows and returns their ids in the same order. If a
// part fails, the rows before it have already been inserted, so the caller needs a transaction of
// its own to take them back.
std::expected<std::vector<int64_t>, std::string> insert_assistant_rows_at(Connection& conn, std::string_view oc_id,
                                                                          std::span<const ReplyItem> items,
                                                                          TimePoint base_utc) {
  std::vector<int64_t> ids;
  if (items.empty()) return ids;
  auto stmt = conn.prepare(
      "INSERT INTO chat_history (user_id, role, content, timestamp, msg_type, image_status, used_fallback)\n"
      "         VALUES (?1, 'assistant', ?2, ?3, ?4, ?5, ?6)");
  if (!stmt) return std::unexpected(stmt.error());
  for (size_t i = 0; i < items.size(); ++i) {
    const ReplyItem& item = items[i];
    // SQLite refuses new bindings on a statement that has run until it is reset.
    stmt->reset();
    // Each part is dated one second after the one before, so sorting by time keeps their order:
    // with a base of 10:00:00, three parts get 10:00:00, 10:00:01 and 10:00:02. An image starts as
    // pending, the state that fail_stale_chat_images later looks for.
    auto bound = stmt->bind_all(oc_id, item.content,
                                format_utc(base_utc + std::chrono::seconds(i), kDateTimeFmt), item.msg_type,
                                item.msg_type == "image" ? "pending" : "none", int64_t{item.used_fallback ? 1 : 0});
    if (!bound) return std::unexpected(bound.error());
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    ids.push_back(conn.last_insert_rowid());
  }
  return ids;
}

std::expected<int64_t, std::string> insert_oc_authored_message(const std::filesystem::path& db,
                                                               std::string_view oc_id, std::string_view content) {
  return write_transaction(db, [&](Connection& c) -> std::expected<int64_t, std::string> {
    auto ins = exec_bound(c,
                          "INSERT INTO chat_history\n"
                          "         (user_id, role, content, msg_type, image_status, used_fallback, authored_by_user)\n"
                          "         VALUES (?1, 'assistant', ?2, 'text', 'none', 0, 1)",
                          oc_id, content);
    if (!ins) return std::unexpected(ins.error());
    int64_t id = c.last_insert_rowid();
    // Moves the read mark onto the new row. Unread rows are those with a greater id, so neither
    // this message nor an earlier one counts as unread.
    if (auto r = set_meta_on_conn(c, oc_meta_key(oc_id, kLastReadMessageIdKey), std::to_string(id)); !r)
      return std::unexpected(r.error());
    return id;
  });
}

std::expected<int64_t, std::string> insert_assistant_with_meta(const std::filesystem::path& db,
                                                               std::string_view oc_id, std::string_view content,
                                                               std::span<const std::optional<MetaPair>> settings) {
  // The message and its settings are stored in one transaction, so a failed setting also takes
  // back the message.
  return write_transaction(db, [&](Connection& c) -> std::expected<int64_t, std::string> {
    auto ins = exec_bound(c,
                          "INSERT INTO chat_history (user_id, role, content, msg_type, image_status, used_fallback)\n"
                          "         VALUES (?1, 'assistant', ?2, 'text', 'none', 0)",
                          oc_id, content);
    if (!ins) return std::unexpected(ins.error());
    int64_t id = c.last_insert_rowid();
    for (const auto& pair : settings) {
      // The first empty entry ends the list: with a, none, b only a is stored.
      if (!pair) break;
      if (auto r = set_meta_on_conn(c, pair->key, pair->value); !r) return std::unexpected(r.error());
    }
    return id;
  });
}

std::expected<int64_t, std::string> fail_stale_chat_images(const std::filesystem::path& db, std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // datetime('now') is in UTC, like the stored timestamps, and the two are compared as text. A
  // pending image dated 12:00:00 is still left alone at 12:05:00 and fails from 12:05:01 on. The
  // result is the number of rows changed.
  return exec_bound(*conn,
                    "UPDATE chat_history SET image_status = 'failed'\n"
                    "         WHERE user_id = ?1 AND image_status = 'pending' AND timestamp < datetime('now', '-5 minutes')",
                    oc_id);
}

// Runs the sweep for callers that do not need its result: an error goes to the log, and a sweep
// that changed nothing leaves no line.
void sweep_stale_chat_images(const std::filesystem::path& db, std::string_view oc_id) {
  auto n = fail_stale_chat_images(db, oc_id);
  if (!n) {
    log_error("sweep", kChatSweepErrorLine, oc_id, n.error());
  } else if (*n > 0) {
    log_info("sweep", kChatSweepCountLine, *n, oc_id);
  }
}

// ---- readers

std::expected<int64_t, std::string> max_chat_id(Connection& conn, std::string_view oc_id) {
  // MAX over no rows is NULL, so an OC without messages gives 0, which is below the ids SQLite
  // assigns by itself.
  return query_int(conn, "SELECT COALESCE(MAX(id), 0) FROM chat_history WHERE user_id = ?1", oc_id);
}

std::expected<int64_t, std::string> max_chat_id(const std::filesystem::path& db, std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return max_chat_id(*conn, oc_id);
}

std::expected<int64_t, std::string> count_assistant_after(Connection& conn, std::string_view oc_id, int64_t after_id) {
  // The comparison is strict, so the row with after_id itself is not counted.
  return query_int(conn, "SELECT COUNT(*) FROM chat_history WHERE user_id = ?1 AND role = 'assistant' AND id > ?2",
                   oc_id, after_id);
}

std::expected<int64_t, std::string> count_assistant_after(const std::filesystem::path& db, std::string_view oc_id,
                                                          int64_t after_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return count_assistant_after(*conn, oc_id, after_id);
}

std::expected<int64_t, std::string> count_unread(Connection& conn, std::string_view oc_id) {
  auto marker = find_meta_on_conn(conn, oc_meta_key(oc_id, kLastReadMessageIdKey));
  if (!marker) return std::unexpected(marker.error());
  // Without a mark nothing counts as unread, which differs from a mark of 0, where all assistant
  // rows do.
  if (!*marker) return 0;
  // A mark that is not a number is taken as 0. With a mark of 40 and assistant rows 38, 41 and 43
  // the result is 2.
  return count_assistant_after(conn, oc_id, parse_decimal<int64_t>(**marker).value_or(0));
}

std::expected<std::optional<std::string>, std::string> last_assistant_time(const std::filesystem::path& db,
                                                                           std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // Picks the latest by time rather than by id, because rows can be stored with a timestamp of the
  // caller's choosing and need not be in time order.
  auto stmt = prepare_bound(
      *conn, "SELECT timestamp FROM chat_history WHERE user_id = ?1 AND role = 'assistant' ORDER BY timestamp DESC LIMIT 1",
      oc_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return read_optional_text(*stmt, 0);
}

std::expected<std::vector<ChatRow>, std::string> load_recent_chat(Connection& conn, std::string_view oc_id,
                                                                  int64_t limit) {
  // The inner query takes the newest rows and the outer one turns them back to oldest first: of
  // rows 1 to 5 with a limit of 2 it picks 5 and 4 and returns 4, 5. The id decides between rows
  // of the same second. SQLite treats a negative limit as no limit.
  auto stmt = prepare_bound(conn,
                            fmt::format("SELECT {0} FROM (\n"
                                        "           SELECT {0} FROM chat_history WHERE user_id = ?1\n"
                                        "           ORDER BY timestamp DESC, id DESC LIMIT ?2)\n"
                                        "         ORDER BY timestamp ASC, id ASC",
                                        kRowColumns),
                            oc_id, limit);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<ChatRow>(*stmt, read_chat_row);
}

std::expected<std::vector<ChatRow>, std::string> load_recent_chat(const std::filesystem::path& db,
                                                                  std::string_view oc_id, int64_t limit) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return load_recent_chat(*conn, oc_id, limit);
}

std::expected<std::optional<ChatRow>, std::string> get_chat_row(const std::filesystem::path& db,
                                                                std::string_view oc_id, int64_t id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // The OC is part of the condition, so an id belonging to another OC gives none instead of its
  // row.
  auto stmt = prepare_bound(*conn, fmt::format("SELECT {} FROM chat_history WHERE user_id = ?1 AND id = ?2", kRowColumns),
                            oc_id, id);
  if (!stmt) return std::unexpected(stmt.error());
  auto rows = collect_rows<ChatRow>(*stmt, read_chat_row);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<ChatRow>();
  return std::optional<ChatRow>(std::move(rows->front()));
}

// Joins neighbouring rows of the same role into one turn. User "a", assistant "b", assistant "c"
// become two turns, the second being "b|||c" with the time of "c".
std::vector<TimedChatTurn> fold_chat_turns(const std::vector<ChatRow>& rows) {
  std::vector<TimedChatTurn> turns;
  for (const ChatRow& row : rows) {
    // Local replies are shown to the user but never fed back to the model.
    if (row.used_fallback) continue;
    // An image row enters the turn as the placeholder, whatever its content column holds.
    std::string_view content = row.msg_type == "image" ? kPhotoPlaceholder : std::string_view(row.content);
    if (!turns.empty() && turns.back().role == row.role) {
      turns.back().content += "|||";
      turns.back().content += content;
      turns.back().timestamp = row.timestamp;
    } else {
      turns.push_back({row.role, std::string(content), row.timestamp});
    }
  }
  return turns;
}

std::expected<std::vector<TimedChatTurn>, std::string> load_chat_turns(const std::filesystem::path& db,
                                                                       std::string_view oc_id, int64_t limit) {
  // The limit counts rows, not turns, so folding and skipped local replies can leave fewer turns
  // than the limit.
  auto rows = load_recent_chat(db, oc_id, limit);
  if (!rows) return std::unexpected(rows.error());
  return fold_chat_turns(*rows);
}

std::expected<std::vector<ChatTurn>, std::string> load_chat_context(const std::filesystem::path& db,
                                                                    std::string_view oc_id, int64_t limit) {
  auto turns = load_chat_turns(db, oc_id, limit);
  if (!turns) return std::unexpected(turns.error());
  std::vector<ChatTurn> out;
  out.reserve(turns->size());
  // The turns are local to this call, so their texts can be moved out; only the timestamps are
  // dropped.
  for (auto& t : *turns) out.push_back({std::move(t.role), std::move(t.content)});
  return out;
}

// ---- deletions

std::expected<void, std::string> delete_chat_rows(const std::filesystem::path& db, std::span<const int64_t> ids) {
  // An empty list succeeds without opening the database.
  if (ids.empty()) return {};
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  std::string marks;
  // One placeholder per id, so three ids give "?,?,?" and the values are bound instead of written
  // into the SQL. A list longer than SQLite's parameter limit makes the prepare fail, and nothing
  // is deleted.
  for (size_t i = 0; i < ids.size(); ++i) marks += i == 0 ? "?" : ",?";
  auto stmt = conn->prepare(fmt::format("DELETE FROM chat_history WHERE id IN ({})", marks));
  if (!stmt) return std::unexpected(stmt.error());
  // SQLite numbers its parameters from 1, hence i + 1.
  for (size_t i = 0; i < ids.size(); ++i)
    if (auto b = stmt->bind(static_cast<int>(i + 1), ids[i]); !b) return b;
  return stmt->run();
}

std::expected<void, std::string> clear_chat_history(const std::filesystem::path& db, std::string_view oc_id) {
  // History, queue and read mark change in one transaction, so a failure leaves all three as they
  // were.
  return write_transaction(db, [&](Connection& c) -> std::expected<void, std::string> {
    if (auto r = exec_bound(c, "DELETE FROM chat_history WHERE user_id = ?1", oc_id); !r)
      return std::unexpected(r.error());
    // Only entries that are pending or settling are removed; queue rows in another state stay.
    if (auto r = exec_bound(c, "DELETE FROM message_queue WHERE user_id=?1 AND status IN ('pending','settling')", oc_id);
        !r)
      return std::unexpected(r.error());
    // The mark is set to 0, not removed: count_unread returns 0 without a mark, whereas with 0 it
    // counts the assistant messages that arrive after the clearing.
    return set_meta_on_conn(c, oc_meta_key(oc_id, kLastReadMessageIdKey), "0");
  });
}

}  // namespace mirelo
