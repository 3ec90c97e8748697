#include "platform/download_target.h"

#include <fmt/core.h>

namespace mirelo {

namespace fs = std::filesystem;

namespace {

// True when something (a file, a folder, a link, even a dangling one) has this
// name, or when it cannot be told.
bool taken(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

}  // namespace

std::expected<fs::path, std::string> download_target(const fs::path& folder, std::string_view suggested,
                                                     const std::set<fs::path>& pending) {
  auto free = [&](const fs::path& p) { return !pending.contains(p) && !taken(p); };
  if (suggested.empty() || suggested == "." || suggested == ".." ||
      suggested.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return std::unexpected(fmt::format("下载文件名无效: \"{}\"", suggested));
  const fs::path name{std::string(suggested)};
  fs::path target = folder / name;
  if (free(target)) return target;
  // "地图导出_1.png" → "地图导出_1 (1).png"; ".hidden" keeps its whole name as the stem.
  const std::string stem = name.stem().string();
  const std::string ext = name.extension().string();
  for (int n = 1; n <= 9999; ++n) {
    target = folder / fmt::format("{} ({}){}", stem, n, ext);
    if (free(target)) return target;
  }
  return std::unexpected(fmt::format("下载文件夹中已有太多同名文件: \"{}\"", suggested));
}

}  // namespace mirelo
