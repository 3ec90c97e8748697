/*
 * Stores and reads an OC's feed: posts in `moments` and the comments under them in
 * `moment_comments`, with the OC's id in `user_id`. Functions that take a database path open a
 * connection for the one call; the overloads on a Connection do the actual inserts, so a caller
 * can make them part of a larger transaction. Rows come back through read_moment and read_comment,
 * which rely on the column order of the two SELECT prefixes. An image has its own life after the
 * post is inserted: its path and status are set later, and posts left pending too long are marked
 * failed.
 */
#include "db/moments.h"

#include <fmt/format.h>

#include "db/connection.h"
#include "db/query.h"

namespace mirelo {

namespace {

// read_moment takes these columns by index, from 0 for `id` to 10 for `user_liked`, so a column
// put in the middle shifts all indexes after it. The space at the end is needed because the
// queries append "FROM moments" directly.
constexpr std::string_view kMomentColumns =
    "SELECT id, author_type, author_id, author_name, text_content, image_prompt, image_path, image_status, "
    "posted_at, likes_json, user_liked ";
// Same contract with read_comment: index 0 is `id`, index 5 is `created_at`, and the trailing
// space separates the list from the appended FROM.
constexpr std::string_view kCommentColumns = "SELECT id, moment_id, author_type, author_name, text, created_at ";

// No value becomes SQL NULL, while an empty string is still bound as a value. The two stay
// distinct, so "no author id" is not the same as an author id of "".
std::expected<void, std::string> bind_optional(Statement& stmt, int index, std::optional<std::string_view> value) {
  return value ? stmt.bind(index, *value) : stmt.bind_null(index);
}

// The statement must stand on a row, that is, after a step that found one. The first column that
// cannot be read ends the function with its error, so a partly filled row is never returned.
std::expected<MomentRow, std::string> read_moment(const Statement& stmt) {
  MomentRow m;
  auto id = read_int64(stmt, 0, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  m.id = *id;
  struct Text {
    int col;
    std::string_view name;
    std::string* out;
  };
  // Each entry ties a column index to the name passed to the reader and to the field that receives
  // the text. Indexes 2, 5 and 6 are left out here because those columns may be absent and are
  // read by the next loop.
  for (const Text& t : {Text{1, "author_type", &m.author_type}, Text{3, "author_name", &m.author_name},
                        Text{4, "text_content", &m.text_content}, Text{7, "image_status", &m.image_status},
                        Text{8, "posted_at", &m.posted_at}, Text{9, "likes_json", &m.likes_json}}) {
    auto text = read_utf8_text(stmt, t.col, t.name);
    if (!text) return std::unexpected(std::move(text.error()));
    *t.out = std::move(*text);
  }
  struct OptionalText {
    int col;
    std::string_view name;
    std::optional<std::string>* out;
  };
  for (const OptionalText& t : {OptionalText{2, "author_id", &m.author_id},
                                OptionalText{5, "image_prompt", &m.image_prompt},
                                OptionalText{6, "image_path", &m.image_path}}) {
    auto text = read_optional_utf8_text(stmt, t.col, t.name);
    if (!text) return std::unexpected(std::move(text.error()));
    *t.out = std::move(*text);
  }
  auto liked = read_int64(stmt, 10, "user_liked");
  if (!liked) return std::unexpected(std::move(liked.error()));
  // Any non-zero number counts as liked; set_moment_liked writes just 1 or 0.
  m.user_liked = *liked != 0;
  return m;
}

std::expected<MomentCommentView, std::string> read_comment(const Statement& stmt) {
  MomentCommentView c;
  auto id = read_int64(stmt, 0, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  c.id = *id;
  auto moment = read_int64(stmt, 1, "moment_id");
  if (!moment) return std::unexpected(std::move(moment.error()));
  c.moment_id = *moment;
  struct Text {
    int col;
    std::string_view name;
    std::string* out;
  };
  // The indexes follow kCommentColumns, with 0 and 1 already taken by the two integer ids above.
  for (const Text& t : {Text{2, "author_type", &c.author_type}, Text{3, "author_name", &c.author_name},
                        Text{4, "text", &c.text}, Text{5, "created_at", &c.created_at}}) {
    auto text = read_utf8_text(stmt, t.col, t.name);
    if (!text) return std::unexpected(std::move(text.error()));
    *t.out = std::move(*text);
  }
  return c;
}

}  // namespace

std::expected<std::vector<MomentRow>, std::string> list_moments(const std::filesystem::path& db,
                                                                std::string_view oc_id, int64_t limit) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // `id DESC` settles equal times: of posts 7 and 8 with the same `posted_at`, 8 comes first.
  // Without it their order would be open, and LIMIT could keep a different one from call to call.
  // SQLite treats a negative limit as no limit.
  auto stmt = prepare_bound(
      *conn, fmt::format("{}FROM moments WHERE user_id = ?1 ORDER BY posted_at DESC, id DESC LIMIT ?2", kMomentColumns),
      oc_id, limit);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return collect_rows<MomentRow>(*stmt, read_moment);
}

std::expected<int64_t, std::string> insert_moment(const std::filesystem::path& db, std::string_view oc_id,
                                                  std::string_view author_type,
                                                  std::optional<std::string_view> author_id,
                                                  std::string_view author_name, std::string_view text,
                                                  std::optional<std::string_view> image_prompt,
                                                  std::string_view image_status, std::string_view likes_json) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return insert_moment(*conn, oc_id, author_type, author_id, author_name, text, image_prompt, image_status,
                       likes_json);
}

std::expected<int64_t, std::string> insert_moment(Connection& conn, std::string_view oc_id,
                                                  std::string_view author_type,
                                                  std::optional<std::string_view> author_id,
                                                  std::string_view author_name, std::string_view text,
                                                  std::optional<std::string_view> image_prompt,
                                                  std::string_view image_status, std::string_view likes_json) {
  // `posted_at`, `image_path` and `user_liked` are not named, so a new row gets the defaults of
  // the table for them.
  auto stmt = prepare_bound(conn,
                            "INSERT INTO moments (user_id, author_type, author_id, author_name, text_content, "
                            "image_prompt, image_status, likes_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                            oc_id, author_type);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // All six binds run, in order, while the list is built; the loop then returns the first error
  // among them. The statement runs only when every parameter was bound.
  for (auto bound : {bind_optional(*stmt, 3, author_id), stmt->bind(4, author_name), stmt->bind(5, text),
                     bind_optional(*stmt, 6, image_prompt), stmt->bind(7, image_status), stmt->bind(8, likes_json)}) {
    if (!bound) return std::unexpected(std::move(bound.error()));
  }
  if (auto r = stmt->run(); !r) return std::unexpected(std::move(r.error()));
  // The row id belongs to this connection and its latest insert, so it has to be read before
  // anything else is inserted on it.
  return conn.last_insert_rowid();
}

std::expected<std::optional<MomentRow>, std::string> get_moment(const std::filesystem::path& db,
                                                                std::string_view oc_id, int64_t moment_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // The OC is part of the condition, so the id of another OC's moment gives none, just like an id
  // that does not exist.
  auto stmt =
      prepare_bound(*conn, fmt::format("{}FROM moments WHERE user_id = ?1 AND id = ?2", kMomentColumns), oc_id, moment_id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  auto moment = read_moment(*stmt);
  if (!moment) return std::unexpected(std::move(moment.error()));
  return std::move(*moment);
}

std::expected<void, std::string> set_moment_image(Connection& conn, std::string_view oc_id, int64_t moment_id,
                                                  std::optional<std::string_view> image_path,
                                                  std::string_view status) {
  // Path and status change in one statement, so a reader never sees a new status with the old
  // path. Passing no path writes NULL and so clears a stored one. An id that matches no row of
  // this OC is still a success, unlike in set_moment_liked, which reports it.
  auto stmt = conn.prepare("UPDATE moments SET image_path = ?1, image_status = ?2 WHERE user_id = ?3 AND id = ?4");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  for (auto bound : {bind_optional(*stmt, 1, image_path), stmt->bind(2, status), stmt->bind(3, oc_id),
                     stmt->bind(4, moment_id)}) {
    if (!bound) return bound;
  }
  return stmt->run();
}

std::expected<bool, std::string> set_moment_liked(const std::filesystem::path& db, std::string_view oc_id,
                                                  int64_t moment_id, bool liked) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto changed = exec_bound(*conn, "UPDATE moments SET user_liked = ?1 WHERE user_id = ?2 AND id = ?3",
                            int64_t{liked ? 1 : 0}, oc_id, moment_id);
  if (!changed) return std::unexpected(std::move(changed.error()));
  // SQLite counts the rows an UPDATE matches, even when the value stays the same. Liking a liked
  // moment again therefore gives true, and false means that this OC has no such moment.
  return *changed == 1;
}

std::expected<MomentCommentView, std::string> insert_moment_comment(const std::filesystem::path& db,
                                                                    std::string_view oc_id, int64_t moment_id,
                                                                    std::string_view author_type,
                                                                    std::string_view author_name,
                                                                    std::string_view text) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return insert_moment_comment(*conn, oc_id, moment_id, author_type, author_name, text);
}

std::expected<MomentCommentView, std::string> insert_moment_comment(Connection& conn, std::string_view oc_id,
                                                                    int64_t moment_id, std::string_view author_type,
                                                                    std::string_view author_name,
                                                                    std::string_view text) {
  // `created_at` is not supplied, so the table fills it in. That is why the row is read back below
  // instead of being put together from the arguments.
  auto inserted = exec_bound(conn,
                             "INSERT INTO moment_comments (user_id, moment_id, author_type, author_name, text) "
                             "VALUES (?1, ?2, ?3, ?4, ?5)",
                             oc_id, moment_id, author_type, author_name, text);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  // Must use the connection of the insert: the row id is known only there, and inside a
  // transaction the new row is not yet visible to others.
  auto stmt = prepare_bound(conn, fmt::format("{}FROM moment_comments WHERE id = ?1", kCommentColumns),
                            conn.last_insert_rowid());
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(std::string("Query returned no rows"));
  return read_comment(*stmt);
}

std::expected<std::vector<MomentCommentView>, std::string> list_comments_for_moments(
    const std::filesystem::path& db, std::span<const int64_t> moment_ids) {
  // Without ids there is nothing to look up, so the database is not even opened.
  if (moment_ids.empty()) return std::vector<MomentCommentView>{};
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  std::string placeholders;
  placeholders.reserve(moment_ids.size() * 2);
  // Builds one placeholder per id: three ids give "?,?,?". Only these marks go into the SQL text;
  // the ids themselves are bound below. SQLite limits the parameters of one statement, so a list
  // beyond that limit fails at prepare.
  for (size_t i = 0; i < moment_ids.size(); ++i) placeholders += i == 0 ? "?" : ",?";
  // The order is by time across all the moments, not grouped by moment; `moment_id` in each result
  // tells where a comment belongs. An id given twice does not repeat its comments, since IN only
  // tests membership.
  auto stmt = conn->prepare(fmt::format("{}FROM moment_comments WHERE moment_id IN ({}) ORDER BY created_at, id",
                                        kCommentColumns, placeholders));
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  for (size_t i = 0; i < moment_ids.size(); ++i) {
    // SQLite numbers parameters from 1, so the id at index 0 goes to parameter 1.
    if (auto b = stmt->bind(static_cast<int>(i + 1), moment_ids[i]); !b) return std::unexpected(std::move(b.error()));
  }
  return collect_rows<MomentCommentView>(*stmt, read_comment, moment_ids.size());
}

std::expected<std::optional<std::string>, std::string> last_oc_moment_at(const std::filesystem::path& db,
                                                                         std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // Only posts written by the OC itself count; posts by other author types in the same feed are
  // passed over. An OC that has not posted yet gives none, not an error.
  auto stmt = prepare_bound(*conn,
                            "SELECT posted_at FROM moments WHERE user_id = ?1 AND author_type = 'oc' "
                            "ORDER BY posted_at DESC, id DESC LIMIT 1",
                            oc_id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  auto posted = read_utf8_text(*stmt, 0, "posted_at");
  if (!posted) return std::unexpected(std::move(posted.error()));
  return std::move(*posted);
}

std::expected<int64_t, std::string> fail_stale_moment_images(const std::filesystem::path& db,
                                                             std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // The times are compared as text, which works while `posted_at` has the form datetime() gives,
  // in UTC. At 12:10:00 the limit is 12:05:00: a pending post from 12:04:59 becomes failed, one
  // from exactly 12:05:00 stays pending. The result is the number of rows changed.
  // set_moment_image does not look at the current status, so an image that arrives later can still
  // replace 'failed'.
  return exec_bound(*conn,
                    "UPDATE moments SET image_status = 'failed' WHERE user_id = ?1 AND image_status = 'pending' "
                    "AND posted_at < datetime('now', '-5 minutes')",
                    oc_id);
}

}  // namespace mirelo
