/*
 * Stores and reads an OC's history documents in oc_histories, opening a connection for each call.
 * The queries pass their rows to a reader that relies on the column order of the SELECT, and the
 * changes to an existing document go through change_one. In this table user_id holds the OC's id;
 * every lookup by document id also matches it, so another OC's document counts as missing.
 */
#include "db/history.h"

#include "base/text.h"
#include "db/query.h"

namespace mirelo {

namespace {

// Columns are read by position, so the order here must follow the SELECT in list_oc_histories; the
// names passed along do not select the column.
std::expected<HistorySummary, std::string> read_summary_row(const Statement& stmt) {
  HistorySummary h;
  auto id = read_int64(stmt, 0, "id");
  if (!id) return std::unexpected(id.error());
  h.id = *id;
  // The two arrays run in step: i = 1 reads column 2 into h.summary. A further text column needs
  // an entry in both, a higher loop bound and new numbers for the columns after it.
  std::string* texts[] = {&h.title, &h.summary, &h.summary_source};
  static constexpr const char* kNames[] = {"title", "summary", "summary_source"};
  for (int i = 0; i < 3; ++i) {
    auto v = read_text(stmt, i + 1, kNames[i]);
    if (!v) return std::unexpected(v.error());
    *texts[i] = std::move(*v);
  }
  // SQLite measures the body, so the list never loads the text itself. For text, length() counts
  // characters, not bytes: "你好" gives 2.
  auto len = read_int64(stmt, 4, "length(body)");
  if (!len) return std::unexpected(len.error());
  h.body_len = *len;
  auto updated = read_text(stmt, 5, "updated_at");
  if (!updated) return std::unexpected(updated.error());
  h.updated_at = std::move(*updated);
  return h;
}

// Follows the SELECT in get_oc_history, with the id in column 0 and the five texts in columns 1 to
// 5.
std::expected<HistoryDoc, std::string> read_doc_row(const Statement& stmt) {
  HistoryDoc d;
  auto id = read_int64(stmt, 0, "id");
  if (!id) return std::unexpected(id.error());
  d.id = *id;
  std::string* texts[] = {&d.title, &d.body, &d.summary, &d.summary_source, &d.updated_at};
  static constexpr const char* kNames[] = {"title", "body", "summary", "summary_source", "updated_at"};
  for (int i = 0; i < 5; ++i) {
    auto v = read_text(stmt, i + 1, kNames[i]);
    if (!v) return std::unexpected(v.error());
    *texts[i] = std::move(*v);
  }
  return d;
}

// Runs a change that must hit one row of the OC: none changed is "no rows".
template <typename... Args>
std::expected<void, std::string> change_one(const std::filesystem::path& db, std::string_view sql,
                                            const Args&... args) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto changed = exec_bound(*conn, sql, args...);
  if (!changed) return std::unexpected(changed.error());
  // A statement that matches no row is a success to SQLite, so without this test an edit of a
  // deleted document would look saved. An UPDATE writing identical values still counts its row and
  // passes.
  if (*changed == 0) return std::unexpected(std::string(kNoRowsError));
  return {};
}

}  // namespace

std::expected<std::vector<HistorySummary>, std::string> list_oc_histories(const std::filesystem::path& db,
                                                                           std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = prepare_bound(*conn,
                            "SELECT id,title,summary,summary_source,length(body),updated_at\n"
                            "         FROM oc_histories WHERE user_id=?1 ORDER BY sort_order,id",
                            oc_id);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<HistorySummary>(*stmt, read_summary_row);
}

std::expected<int64_t, std::string> create_oc_history(const std::filesystem::path& db, std::string_view oc_id,
                                                      std::string_view title) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // The position is computed inside the INSERT, so no other writer can come between reading the
  // maximum and using it. Orders 0, 1 and 4 give 5; without documents MAX is NULL and COALESCE
  // gives 0. Trimming comes before cutting so that leading blanks use up none of the title's
  // limit.
  auto ins = exec_bound(*conn,
                        "INSERT INTO oc_histories(user_id,title,sort_order)\n"
                        "         VALUES(?1,?2,COALESCE((SELECT MAX(sort_order)+1 FROM oc_histories WHERE user_id=?1),0))",
                        oc_id, cut_chars(trim_ws(title), kHistoryTitleLimit));
  if (!ins) return std::unexpected(ins.error());
  return conn->last_insert_rowid();
}

std::expected<std::optional<HistoryDoc>, std::string> get_oc_history(const std::filesystem::path& db,
                                                                     std::string_view oc_id, int64_t id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = prepare_bound(*conn,
                            "SELECT id,title,body,summary,summary_source,updated_at\n"
                            "         FROM oc_histories WHERE user_id=?1 AND id=?2",
                            oc_id, id);
  if (!stmt) return std::unexpected(stmt.error());
  auto docs = collect_rows<HistoryDoc>(*stmt, read_doc_row);
  if (!docs) return std::unexpected(docs.error());
  // An empty result is a success holding no document, which callers can tell apart from a failed
  // read.
  if (docs->empty()) return std::optional<HistoryDoc>();
  return std::optional<HistoryDoc>(std::move(docs->front()));
}

std::expected<void, std::string> update_oc_history_text(const std::filesystem::path& db, std::string_view oc_id,
                                                        int64_t id, std::string_view title, std::string_view body) {
  // Overlong text is shortened without an error: a title of 61 characters keeps its first 60. The
  // summary and its source stay as they were.
  return change_one(db,
                    "UPDATE oc_histories SET title=?1,body=?2,updated_at=CURRENT_TIMESTAMP\n"
                    "         WHERE user_id=?3 AND id=?4",
                    cut_chars(title, kHistoryTitleLimit), cut_chars(body, kHistoryBodyLimit), oc_id, id);
}

std::expected<void, std::string> update_oc_history_summary(const std::filesystem::path& db, std::string_view oc_id,
                                                           int64_t id, std::string_view summary,
                                                           std::string_view source) {
  // Text and source change in one statement, so a summary is never stored beside the source of the
  // previous one.
  return change_one(db,
                    "UPDATE oc_histories SET summary=?1,summary_source=?2,updated_at=CURRENT_TIMESTAMP\n"
                    "         WHERE user_id=?3 AND id=?4",
                    cut_chars(summary, kHistorySummaryLimit), source, oc_id, id);
}

std::expected<void, std::string> delete_oc_history(const std::filesystem::path& db, std::string_view oc_id,
                                                   int64_t id) {
  // The other documents keep their sort_order: deleting 1 from 0, 1, 2 leaves 0 and 2, and the
  // next new document gets 3.
  return change_one(db, "DELETE FROM oc_histories WHERE user_id=?1 AND id=?2", oc_id, id);
}

}  // namespace mirelo
