/*
 * Chooses short texts from quip_pool by user, scene and mood, and replaces the texts of such a
 * group. pick_quip also reads and writes quip_history, which limits how often a scene speaks and
 * how soon a text returns; the two random functions leave the history alone. The path form of
 * replace_quip_group wraps the connection form in a transaction, so that the delete and the
 * inserts take effect together.
 */
#include "db/quip.h"

#include "db/connection.h"
#include "db/query.h"

namespace mirelo {

namespace {

// The first column of the first row as text; none without a row.
template <typename... Args>
std::expected<std::optional<std::string>, std::string> query_optional_text(const std::filesystem::path& db,
                                                                           std::string_view sql,
                                                                           const Args&... args) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto stmt = prepare_bound(*conn, sql, args...);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  // A row whose column is NULL is an error here, whereas no row at all is an empty result.
  auto text = read_text(*stmt, 0, "value");
  if (!text) return std::unexpected(std::move(text.error()));
  return std::move(*text);
}

}  // namespace

// An empty result means either that the scene has spoken enough lately or that no text is left to
// show; callers cannot tell which. A text that is returned has already been recorded as shown.
std::expected<std::optional<std::string>, std::string> pick_quip(const std::filesystem::path& db,
                                                                 std::string_view oc_id, std::string_view scene_tag,
                                                                 std::string_view mood) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto recent = query_int(*conn,
                          "SELECT COUNT(*) FROM quip_history WHERE user_id = ?1 AND scene_tag = ?2 AND shown_at > "
                          "datetime('now', '-10 minutes')",
                          oc_id, scene_tag);
  if (!recent) return std::unexpected(std::move(recent.error()));
  // Two showings of this scene within ten minutes are the limit: a count of 0 or 1 goes on, 2
  // stops.
  if (*recent > 1) return std::nullopt;

  // Declared outside the block so that they outlive the SELECT statement, which is gone before the
  // history is written.
  std::int64_t id = 0;
  std::string content;
  {
    // Texts shown to this user in the last hour are left out, in whatever scene they appeared. The
    // rest are ordered by showings in the last 24 hours, with chance deciding ties: for counts 0,
    // 0 and 2, one of the first two is picked.
    auto stmt = prepare_bound(*conn,
                              "SELECT q.id, q.content FROM quip_pool q WHERE q.user_id = ?1 AND q.scene_tag = ?2 AND "
                              "q.mood = ?3 AND q.id NOT IN ( SELECT quip_id FROM quip_history WHERE user_id = ?1 AND "
                              "shown_at > datetime('now', '-1 hour') ) ORDER BY ( SELECT COUNT(*) FROM quip_history h "
                              "WHERE h.quip_id = q.id AND h.shown_at > datetime('now', '-24 hours') ) ASC, RANDOM() "
                              "LIMIT 1",
                              oc_id, scene_tag, mood);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::nullopt;
    id = stmt->column_int64(0);
    auto text = read_text(*stmt, 1, "content");
    if (!text) return std::unexpected(std::move(text.error()));
    content = std::move(*text);
  }
  if (auto r = exec_bound(*conn, "INSERT INTO quip_history (user_id, quip_id, scene_tag) VALUES (?1, ?2, ?3)", oc_id,
                          id, scene_tag);
      !r)
    return std::unexpected(std::move(r.error()));
  // 24 hours is the longest window the queries above look back, so the deleted rows no longer
  // affect a choice. A longer window there needs a longer one here.
  if (auto r = exec_bound(*conn,
                          "DELETE FROM quip_history WHERE user_id = ?1 AND shown_at < datetime('now', '-24 hours')",
                          oc_id);
      !r)
    return std::unexpected(std::move(r.error()));
  return content;
}

// The history plays no part, so the same text can come twice in a row.
std::expected<std::optional<std::string>, std::string> random_quip(const std::filesystem::path& db,
                                                                   std::string_view oc_id, std::string_view scene_tag,
                                                                   std::string_view mood) {
  return query_optional_text(db,
                             "SELECT content FROM quip_pool WHERE user_id = ?1 AND scene_tag = ?2 AND mood = ?3 "
                             "ORDER BY RANDOM() LIMIT 1",
                             oc_id, scene_tag, mood);
}

// The draw is over texts, not scenes, so a scene with three texts for the mood is three times as
// likely as a scene with one.
std::expected<std::optional<std::string>, std::string> random_scene_for_mood(const std::filesystem::path& db,
                                                                             std::string_view oc_id,
                                                                             std::string_view mood) {
  return query_optional_text(
      db, "SELECT scene_tag FROM quip_pool WHERE user_id = ?1 AND mood = ?2 ORDER BY RANDOM() LIMIT 1", oc_id, mood);
}

// A deferred transaction takes the write lock at its first write, here the DELETE.
std::expected<void, std::string> replace_quip_group(const std::filesystem::path& db, std::string_view oc_id,
                                                    std::string_view scene_tag, std::string_view mood,
                                                    const std::vector<std::string>& texts) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return in_transaction(*conn, TxMode::kDeferred, [&](Connection& c) {
    return replace_quip_group(c, oc_id, scene_tag, mood, texts);
  });
}

// Starts no transaction of its own, so the caller should hold one; otherwise a failed insert would
// leave the group emptied or half filled. An empty `texts` just clears the group.
std::expected<void, std::string> replace_quip_group(Connection& conn, std::string_view oc_id,
                                                    std::string_view scene_tag, std::string_view mood,
                                                    const std::vector<std::string>& texts) {
  if (auto r = exec_bound(conn, "DELETE FROM quip_pool WHERE user_id = ?1 AND scene_tag = ?2 AND mood = ?3", oc_id,
                          scene_tag, mood);
      !r)
    return std::unexpected(std::move(r.error()));
  auto insert = conn.prepare("INSERT INTO quip_pool (user_id, scene_tag, mood, content) VALUES (?1, ?2, ?3, ?4)");
  if (!insert) return std::unexpected(std::move(insert.error()));
  for (const auto& text : texts) {
    // The statement is prepared once and reused, and SQLite refuses new bindings on one that has
    // run until it is reset.
    insert->reset();
    if (auto b = insert->bind_all(oc_id, scene_tag, mood, text); !b) return b;
    if (auto r = insert->run(); !r) return r;
  }
  return {};
}

}  // namespace mirelo
