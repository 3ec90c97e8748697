#include "db/image_files.h"

#include <fmt/core.h>

#include <cerrno>

#include "base/log.h"
#include "platform/asset_scope.h"

namespace mirelo {

namespace {

// The real path of the folder `sub` of the data folder, or why it is refused.
// The data folder itself ("") may be reached by a link; below it nothing is
// followed: a folder that is a link leads outside, whatever its target.  A
// missing folder holds nothing and is fine.  Looked up once per ImageFolders.
const std::expected<std::filesystem::path, std::string>& resolve_folder(ImageFolders& folders,
                                                                        const std::filesystem::path& sub) {
  auto [it, added] = folders.resolved.try_emplace(sub);
  if (!added) return it->second;
  if (sub.empty()) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::weakly_canonical(folders.data_dir, ec);
    if (ec)
      it->second = std::unexpected(std::string("无法解析图片目录"));
    else
      it->second = std::move(real);
    return it->second;
  }
  const auto& data = resolve_folder(folders, {});
  if (!data) {
    it->second = data;
    return it->second;
  }
  auto dir = open_data_folder(folders.data_dir, sub, false);
  if (!dir && dir.error().linked())
    it->second = std::unexpected(std::string("路径指向图片目录之外"));
  else if (!dir && dir.error().err != ENOENT && dir.error().err != ENOTDIR)
    it->second = std::unexpected(std::string("无法解析图片路径"));
  else
    it->second = *data / sub;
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

  const auto& folder = resolve_folder(folders, rel.parent_path());
  if (!folder) return refuse(folder.error().c_str());
  return *folder / rel.filename();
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
