// Where the user may write exported files.  Every export of the system (backups,
// chat history, relation graph, map) checks its folder here and then writes into
// the canonical folder returned, so a link or ".." cannot lead it elsewhere.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirelo {

// The canonical form of `folder` when it is an existing folder inside one of the
// allowed roots, tried in order: `default_dir`; the home folder (USERPROFILE, or
// HOME when USERPROFILE is not set); and, only when USERPROFILE is set, its
// "Downloads", "Desktop" and "Documents".  Roots are canonicalised too (one that
// cannot be, such as a missing "Desktop", is skipped) and compared by whole path
// components.  An environment value that is empty or not an absolute path counts
// as not set.
std::expected<std::filesystem::path, std::string> validate_export_dir(std::string_view folder,
                                                                      const std::filesystem::path& default_dir);

// "exports" in the data folder, created with its parents; a link in its place is
// refused (what is written there would land outside).  The error is the
// system's text.
std::expected<std::filesystem::path, std::string> make_default_export_folder(const std::filesystem::path& app_data);

// The folder an export writes into: `target` when it is given and not blank
// after trimming (checked untrimmed by validate_export_dir), else
// make_default_export_folder checked the same way.  `app_data` is the default
// allowed root.
std::expected<std::filesystem::path, std::string> choose_export_folder(const std::filesystem::path& app_data,
                                                                       const std::optional<std::string>& target);

// A path as UTF-8 text for the front-end: bytes that are not valid UTF-8 become
// U+FFFD, one per maximal ill-formed run.
std::string path_text_lossy(const std::filesystem::path& path);

}  // namespace mirelo
