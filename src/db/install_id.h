// The installation id: a version-4 UUID in `app_meta` that names this
// installation in crash, front-end error, feedback and diagnostic reports.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mirelo {

inline constexpr std::string_view kInstallIdKey = "install_id";

// Reads `install_id`; when the read fails, finds no row or finds only white
// space, makes a new id and stores it.  A storing failure is written to standard
// error as "[{log_tag}] 写入 install_id 失败: {error}" and the new id is used all the
// same.  `log_tag` is the caller's area ("crash", "feedback", "diagnostic").  A
// stored id comes back exactly as stored.  Never fails.
std::string read_or_make_install_id(const std::filesystem::path& db, std::string_view log_tag);

}  // namespace mirelo
