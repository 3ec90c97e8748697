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

// The folder with links followed, looked up once per ImageFolders.
const std::optional<std::filesystem::path>& resolve_folder(ImageFolders& folders,
                                                           const std::filesystem::path& folder) {
  auto [it, added] = folders.resolved.try_emplace(folder);
  if (added) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, ec);
    if (!ec) it->second = std::move(resolved);
  }
  return it->second;
}

struct CheckedPath {
  std::filesystem::path path;
  std::filesystem::file_status status;  // of the path itself, links not followed
};

// resolve_stored_image_path, then one look at what lies there.
std::optional<CheckedPath> check_stored(ImageFolders& folders, std::string_view stored, std::string_view tag) {
  auto path = resolve_stored_image_path(folders, stored);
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
  return CheckedPath{std::move(*path), status};
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_stored_image_path(ImageFolders& folders,
                                                                            std::string_view stored) {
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

  const auto& base = resolve_folder(folders, folders.data_dir / first);
  if (!base) return refuse("无法解析图片目录");
  std::filesystem::path full = folders.data_dir / rel;
  // Follow links in the folders on the way, but not in the file itself: a link
  // is removed as a link, never its target.
  const auto& parent = resolve_folder(folders, full.parent_path());
  if (!parent) return refuse("无法解析图片路径");
  if (!is_inside(*parent, *base)) return refuse("路径指向图片目录之外");
  return *parent / full.filename();
}

std::optional<std::filesystem::path> checked_stored_image_path(const std::filesystem::path& data_dir,
                                                               std::string_view stored, std::string_view tag) {
  ImageFolders folders{data_dir, {}};
  auto checked = check_stored(folders, stored, tag);
  if (!checked) return std::nullopt;
  return std::move(checked->path);
}

std::optional<std::filesystem::path> shown_image_path(ImageFolders& folders, std::string_view status,
                                                      const std::optional<std::string>& stored, std::string_view tag) {
  if (status != "done" || !stored || folders.data_dir.empty()) return std::nullopt;
  auto checked = check_stored(folders, *stored, tag);
  if (!checked || !std::filesystem::is_regular_file(checked->status)) return std::nullopt;
  return std::move(checked->path);
}

}  // namespace mirelo
