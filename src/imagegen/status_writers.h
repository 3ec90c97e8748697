// The chat row that shows a picture: the writer stores the outcome of its picture
// ("done" with the path, "failed" with NULL); a row that no longer exists is no
// error.  A moment's picture has its writer with the moments (db/moments.h).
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

}  // namespace mirelo
