// History documents: free-text pages about an OC's past (oc_histories), each with
// a title, a body and a short summary.  Times are UTC text written by SQLite.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"

namespace mirelo {

// One document as the list shows it; body_len counts the body's characters.
struct HistorySummary {
  int64_t id = 0;
  std::string title;
  std::string summary;
  std::string summary_source;  // "manual" or "ai"
  int64_t body_len = 0;
  std::string updated_at;

  static constexpr auto json = json_record(
      "HistorySummary", json_field("id", &HistorySummary::id), json_field("title", &HistorySummary::title),
      json_field("summary", &HistorySummary::summary),
      json_field("summary_source", &HistorySummary::summary_source),
      json_field("body_len", &HistorySummary::body_len), json_field("updated_at", &HistorySummary::updated_at));
};

// One whole document.
struct HistoryDoc {
  int64_t id = 0;
  std::string title;
  std::string body;
  std::string summary;
  std::string summary_source;
  std::string updated_at;

  static constexpr auto json = json_record(
      "HistoryDoc", json_field("id", &HistoryDoc::id), json_field("title", &HistoryDoc::title),
      json_field("body", &HistoryDoc::body), json_field("summary", &HistoryDoc::summary),
      json_field("summary_source", &HistoryDoc::summary_source), json_field("updated_at", &HistoryDoc::updated_at));
};

// The limits the writers cut to, in characters.
inline constexpr size_t kHistoryTitleLimit = 60;
inline constexpr size_t kHistoryBodyLimit = 50000;
inline constexpr size_t kHistorySummaryLimit = 300;

// The OC's documents in sort_order, then id order; the first row that cannot be
// read fails the whole list.
std::expected<std::vector<HistorySummary>, std::string> list_oc_histories(const std::filesystem::path& db,
                                                                           std::string_view oc_id);

// A new empty document placed after the OC's last one; the title is trimmed
// and cut.  Returns its id.
std::expected<int64_t, std::string> create_oc_history(const std::filesystem::path& db, std::string_view oc_id,
                                                      std::string_view title);

// None when the OC has no document with that id.
std::expected<std::optional<HistoryDoc>, std::string> get_oc_history(const std::filesystem::path& db,
                                                                     std::string_view oc_id, int64_t id);

// The writers below cut their texts (without trimming) and stamp updated_at; a
// document that the OC does not have fails with "Query returned no rows".
std::expected<void, std::string> update_oc_history_text(const std::filesystem::path& db, std::string_view oc_id,
                                                        int64_t id, std::string_view title, std::string_view body);
// `source` is "manual" (the user) or "ai" (a generated summary).
std::expected<void, std::string> update_oc_history_summary(const std::filesystem::path& db, std::string_view oc_id,
                                                           int64_t id, std::string_view summary,
                                                           std::string_view source);
std::expected<void, std::string> delete_oc_history(const std::filesystem::path& db, std::string_view oc_id, int64_t id);

}  // namespace mirelo
