#include "db/image_files.h"

#include <fmt/core.h>

#include "base/log.h"

namespace mirelo {

namespace {

bool is_inside(const std::filesystem::path& child, const std::filesystem::path& base) {
  auto b = base.begin(), c = child.begin();
  for (; b != base.end(); ++b, ++c)
    if (c == child.end() || *b != *c) return false;
  return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_stored_image_path(
    const std::filesystem::path& data_dir, std::string_view stored) {
  std::filesystem::path rel{std::string(stored)};
  auto refuse = [&](const char* why) {
    return std::unexpected(fmt::format("{}: {}", why, stored));
  };
  if (stored.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
    return refuse("不是相对路径");
  int parts = 0;
  std::string first;
  for (const auto& part : rel) {
    std::string p = part.string();
    if (p.empty() || p == "." || p == "..") return refuse("路径含非法片段");
    if (parts++ == 0) first = p;
  }
  if (parts < 2 || (first != "chat_images" && first != "moments")) return refuse("不在图片目录内");

  std::error_code ec;
  std::filesystem::path base = std::filesystem::weakly_canonical(data_dir / first, ec);
  if (ec) return refuse("无法解析图片目录");
  std::filesystem::path full = data_dir / rel;
  // Follow links in the folders on the way, but not in the file itself: a link
  // is removed as a link, never its target.
  std::filesystem::path parent = std::filesystem::weakly_canonical(full.parent_path(), ec);
  if (ec) return refuse("无法解析图片路径");
  if (!is_inside(parent, base)) return refuse("路径指向图片目录之外");
  return parent / full.filename();
}

std::optional<std::filesystem::path> checked_stored_image_path(const std::filesystem::path& data_dir,
                                                               std::string_view stored, std::string_view tag) {
  auto path = resolve_stored_image_path(data_dir, stored);
  if (!path) {
    log_error(tag, "跳过图片路径 {}", path.error());
    return std::nullopt;
  }
  std::error_code ec;
  auto status = std::filesystem::symlink_status(*path, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    log_error(tag, "跳过图片路径 不是普通文件: {}", stored);
    return std::nullopt;
  }
  return std::move(*path);
}

std::optional<std::filesystem::path> shown_image_path(const std::filesystem::path& data_dir, std::string_view status,
                                                      const std::optional<std::string>& stored, std::string_view tag) {
  if (status != "done" || !stored || data_dir.empty()) return std::nullopt;
  auto path = checked_stored_image_path(data_dir, *stored, tag);
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(std::filesystem::symlink_status(*path, ec))) return std::nullopt;
  return path;
}

}  // namespace mirelo
