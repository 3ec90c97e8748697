// Picture paths read from the database.  They are outside input (a restored
// backup can hold anything), so one is used only when it names a plain file
// inside chat_images/ or moments/ of the data folder.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mirelo {

// The data folder, and its folders looked up while checking stored paths
// against it: made for the rows of one listing and dropped with it, so each
// folder is looked up once per listing rather than once per row.  Keyed by the
// folder relative to the data folder ("" for the data folder itself): its real
// path, or why it is refused.  The data folder is fixed for the life of the
// cache, so what it holds always belongs to that folder.
struct ImageFolders {
  const std::filesystem::path data_dir;
  std::map<std::filesystem::path, std::expected<std::filesystem::path, std::string>> resolved;
};

// The absolute path for a stored relative path such as "chat_images/ai-1.jpg",
// or why it is refused: an absolute path, "." or ".." parts, another folder,
// or a folder on the way that is a link (it leads outside, as the writers and
// the asset route refuse it too).  Only the data folder itself may be reached
// by a link.  The file itself need not exist.
std::expected<std::filesystem::path, std::string> resolve_stored_image_path(ImageFolders& folders,
                                                                            std::string_view stored);

// resolve_stored_image_path for a path about to be used: the file is missing or
// a plain file (a link, folder or other kind is refused).  A refusal is logged
// under `tag` and gives none.
std::optional<std::filesystem::path> checked_stored_image_path(const std::filesystem::path& data_dir,
                                                               std::string_view stored, std::string_view tag);

// A finished picture to show: status "done" and a stored path that
// checked_stored_image_path accepts, naming a plain file that exists.  None
// otherwise, also without a data folder.
std::optional<std::filesystem::path> shown_image_path(ImageFolders& folders, std::string_view status,
                                                      const std::optional<std::string>& stored, std::string_view tag);

}  // namespace mirelo
