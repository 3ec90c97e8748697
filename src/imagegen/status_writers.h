// The rows that show pictures: a chat message and a moment.  Each writer stores
// the outcome of its picture ("done" with the path, "failed" with NULL); a row
// that no longer exists is no error.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirelo {

std::expected<void, std::string> set_chat_image(const std::filesystem::path& db, std::string_view oc_id,
                                                std::int64_t message_id, std::optional<std::string_view> image_path,
                                                std::string_view status);

std::expected<void, std::string> set_moment_image(const std::filesystem::path& db, std::string_view oc_id,
                                                  std::int64_t moment_id, std::optional<std::string_view> image_path,
                                                  std::string_view status);

}  // namespace mirelo
