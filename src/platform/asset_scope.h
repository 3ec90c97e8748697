// The local-file protocol: a page asks for a file by its absolute path (percent-
// encoded in the URL) and gets it only when that path names a regular file below
// one of the configured folders of the data folder.  The file is opened one
// component at a time from a descriptor of the data folder, never following a
// link, and served from that descriptor: a name swapped for a link, a pipe or a
// device between any two steps is refused, at once.
#pragma once

#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"

namespace mirelo {

// One folder the pages may load files from: `folder` (plain names, relative)
// inside the application-data folder `data`.  A `folder` that is, or passes
// through, a link serves nothing.
struct AssetRoot {
  std::filesystem::path data;
  std::filesystem::path folder;
  bool operator==(const AssetRoot&) const = default;
};

// The folders of scope patterns such as "$APPDATA/moments/**", with "$APPDATA"
// standing for `app_data`.  Patterns of another form are ignored.
std::vector<AssetRoot> asset_scope_roots(std::span<const std::string_view> scope,
                                         const std::filesystem::path& app_data);

// "%2Fhome%2Fa%20b.png" → "/home/a b.png".  Fails on a broken escape or a NUL.
std::expected<std::string, std::string> percent_decode(std::string_view text);

// A file the route may serve, open for reading.
struct AssetFile {
  UniqueFd fd;                 // a regular file
  std::filesystem::path path;  // as asked for, without "." and ".." (names the content type)
  std::uint64_t size = 0;
};

// Called with each path just before it is opened (tests swap files there).
using AssetOpenHook = std::function<void(const std::filesystem::path&)>;

// The request path of an asset URL ("/" followed by the encoded absolute path)
// opened when it lies strictly below one of `roots` (as configured, or with the
// data folder's real path) and every step below the data folder is a real
// folder and the last one a regular file.  The error says why it is refused.
std::expected<AssetFile, std::string> open_asset_request(std::string_view url_path,
                                                         std::span<const AssetRoot> roots,
                                                         const AssetOpenHook& before_open = {});

// What writers, deleters and the start-up sweep work from: the folder `folder`
// (plain names, relative) of the application-data folder `data`, opened one
// component at a time without following a link, each component created when
// missing and `create` is set.  A component that is a link or no folder is
// refused, so nothing reached through the descriptor lies outside the data
// folder (the data folder itself may be reached by a link).  Work below it goes
// through openat with O_EXCL, renameat and unlinkat.
struct DataFolderError {
  int err = 0;       // ENOENT: missing (and not to be created); ELOOP: a link; ...
  std::string text;  // the system's text
  bool linked() const { return err == ELOOP; }
};
std::expected<UniqueFd, DataFolderError> open_data_folder(const std::filesystem::path& data,
                                                          const std::filesystem::path& folder, bool create);

// Content type by file extension for what pages load this way (pictures, sound,
// video); application/octet-stream for anything else.
std::string_view asset_content_type(const std::filesystem::path& path);

}  // namespace mirelo
