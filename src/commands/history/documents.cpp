/*
 * Puts the active OC in front of the history store: each function looks up the active OC's id in
 * the same database and passes it on with its own arguments. The id is read afresh on every call,
 * so a switch of the active OC takes effect at the next command. Results and error texts of the
 * store go back unchanged.
 */
#include "commands/history/documents.h"

#include "db/meta.h"

namespace mirelo {

std::expected<int64_t, std::string> create_history(const std::filesystem::path& db, std::string_view title) {
  return create_oc_history(db, get_active_oc_id(db), title);
}

std::expected<std::vector<HistorySummary>, std::string> list_histories(const std::filesystem::path& db) {
  return list_oc_histories(db, get_active_oc_id(db));
}

std::expected<std::optional<HistoryDoc>, std::string> get_history(const std::filesystem::path& db, int64_t id) {
  return get_oc_history(db, get_active_oc_id(db), id);
}

std::expected<void, std::string> update_history_text(const std::filesystem::path& db, int64_t id,
                                                     std::string_view title, std::string_view body) {
  return update_oc_history_text(db, get_active_oc_id(db), id, title, body);
}

std::expected<void, std::string> update_history_summary(const std::filesystem::path& db, int64_t id,
                                                        std::string_view summary) {
  // The last argument records where the summary came from; summarize_history stores its own under
  // "ai".
  return update_oc_history_summary(db, get_active_oc_id(db), id, summary, "manual");
}

std::expected<void, std::string> delete_history(const std::filesystem::path& db, int64_t id) {
  return delete_oc_history(db, get_active_oc_id(db), id);
}

}  // namespace mirelo
