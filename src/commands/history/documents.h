// The history document commands; each works on the active OC, so a document of
// another OC behaves as if it did not exist.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/history.h"

namespace mirelo {

std::expected<int64_t, std::string> create_history(const std::filesystem::path& db, std::string_view title);
std::expected<std::vector<HistorySummary>, std::string> list_histories(const std::filesystem::path& db);
// None (null) when the active OC has no such document.
std::expected<std::optional<HistoryDoc>, std::string> get_history(const std::filesystem::path& db, int64_t id);
std::expected<void, std::string> update_history_text(const std::filesystem::path& db, int64_t id,
                                                     std::string_view title, std::string_view body);
// A summary written by the user ("manual").
std::expected<void, std::string> update_history_summary(const std::filesystem::path& db, int64_t id,
                                                        std::string_view summary);
std::expected<void, std::string> delete_history(const std::filesystem::path& db, int64_t id);

}  // namespace mirelo
