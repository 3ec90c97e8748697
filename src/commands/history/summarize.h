// summarize_history: a short summary of one history document of the active OC,
// written by the model and stored with the source "ai".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "deepseek/client.h"

namespace mirelo {

inline constexpr std::size_t kSummaryInputChars = 6000;

std::expected<std::string, std::string> summarize_history(const std::filesystem::path& db, int64_t id,
                                                          std::chrono::milliseconds timeout = kChatTimeout);

}  // namespace mirelo
