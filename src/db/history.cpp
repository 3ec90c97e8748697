#include "db/history.h"

#include "db/query.h"

namespace mirelo {

namespace {

std::expected<HistorySummary, std::string> read_summary_row(const Statement& stmt) {
  HistorySummary h;
  auto id = read_int64(stmt, 0, "id");
  if (!id) return std::unexpected(id.error());
  h.id = *id;
  std::string* texts[] = {&h.title, &h.summary, &h.summary_source};
  static constexpr const char* kNames[] = {"title", "summary", "summary_source"};
  for (int i = 0; i < 3; ++i) {
    auto v = read_text(stmt, i + 1, kNames[i]);
    if (!v) return std::unexpected(v.error());
    *texts[i] = std::move(*v);
  }
  auto len = read_int64(stmt, 4, "length(body)");
  if (!len) return std::unexpected(len.error());
  h.body_len = *len;
  auto updated = read_text(stmt, 5, "updated_at");
  if (!updated) return std::unexpected(updated.error());
  h.updated_at = std::move(*updated);
  return h;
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

}  // namespace mirelo
