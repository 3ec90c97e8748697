// History documents: free-text pages about an OC's past (oc_histories), each with
// a title, a body and a short summary.  Times are UTC text written by SQLite.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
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

// The OC's documents in sort_order, then id order; the first row that cannot be
// read fails the whole list.
std::expected<std::vector<HistorySummary>, std::string> list_oc_histories(const std::filesystem::path& db,
                                                                           std::string_view oc_id);

}  // namespace mirelo
