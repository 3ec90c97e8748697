// Where a file that a page downloads is saved: under the name the page
// suggested, inside the user's download folder and nowhere else, and never over
// a file that is already there.
#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace mirelo {

// `folder`/`suggested` when nothing of that name exists there and it is not in
// `pending` (targets given to downloads still running), else the first free
// "stem (n).ext" for n = 1, 2, ...  A name that would leave the folder (empty,
// ".", "..", or holding "/", "\" or a NUL) is refused with the reason.
std::expected<std::filesystem::path, std::string> download_target(const std::filesystem::path& folder,
                                                                   std::string_view suggested,
                                                                   const std::set<std::filesystem::path>& pending = {});

}  // namespace mirelo
