// The chat row that shows a picture: the writer stores the outcome of its picture
// ("done" with the path, "failed" with NULL) on the caller's connection, so the
// picture run can write it in the transaction that looks the OC up; a row that
// no longer exists is no error.  A moment's picture has its writer with the
// moments (db/moments.h).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mirelo {

class Connection;

std::expected<void, std::string> set_chat_image(Connection& conn, std::string_view oc_id, std::int64_t message_id,
                                                std::optional<std::string_view> image_path, std::string_view status);

}  // namespace mirelo
