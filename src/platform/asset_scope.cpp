/*
 * Opens files and folders below the application's data folder without following links inside it.
 * Scope patterns become AssetRoot entries; a request is percent-decoded, normalised and matched by
 * path components against them, and the match is then opened one component at a time, each
 * relative to the descriptor of its parent. The textual match only selects a root, while the walk
 * decides what is really opened. open_data_folder uses the same kind of walk for folders and can
 * create missing ones. Only the data folder itself may be reached through a link.
 */
#include "platform/asset_scope.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>

namespace mirelo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppDataPrefix = "$APPDATA/";
constexpr std::string_view kRecursiveSuffix = "/**";

// Every open below the data folder: no link is followed, and a pipe or device
// answers at once instead of waiting for a writer.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<fs::path> real_path(const fs::path& p) {
  // With a null buffer realpath allocates the result, which must be released with free.
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
  if (!r) return std::nullopt;
  return fs::path(r.get());
}

// The components of `path` after `base` when `path` lies strictly below it,
// compared by whole components.
std::optional<std::vector<fs::path>> components_below(const fs::path& path, const fs::path& base) {
  // Comparing components and not characters keeps /data/pets2 from counting as below /data/pets.
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (p == path.end() || *p != *b) return std::nullopt;
  }
  std::vector<fs::path> rest(p, path.end());
  // The base folder itself is not below itself, so it yields no match.
  if (rest.empty()) return std::nullopt;
  return rest;
}

// Which part of a request lies below the scope folder, as configured or with
// the data folder's real path (the data folder itself may be reached by a link).
std::optional<std::vector<fs::path>> below_root(const fs::path& wanted, const AssetRoot& root) {
  if (auto rest = components_below(wanted, (root.data / root.folder).lexically_normal())) return rest;
  // The file system is consulted only when the configured spelling does not match. If /app links
  // to /mnt/app, both /app/pets/a.png and /mnt/app/pets/a.png give a.png.
  if (auto real_data = real_path(root.data))
    return components_below(wanted, (*real_data / root.folder).lexically_normal());
  return std::nullopt;
}

std::expected<AssetFile, std::string> open_below(const AssetRoot& root, const std::vector<fs::path>& rest,
                                                 const std::string& asked, const AssetOpenHook& before_open) {
  auto refuse = [&](int err) {
    return std::unexpected(
        fmt::format("无法读取 {}: {}", asked, std::error_code(err, std::generic_category()).message()));
  };
  // No O_NOFOLLOW here, unlike every later open, because the data folder may itself be a link.
  UniqueFd dir(::open(root.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return refuse(errno);

  // The scope folder's own components are walked as well, so a link in place of the scope folder
  // is refused too.
  std::vector<fs::path> steps(root.folder.begin(), root.folder.end());
  steps.insert(steps.end(), rest.begin(), rest.end());
  fs::path at = root.data;
  for (size_t i = 0; i < steps.size(); ++i) {
    const fs::path& name = steps[i];
    // A trailing slash leaves an empty last component, which is answered as not found.
    if (name.empty() || name == "." || name == "..") return refuse(ENOENT);
    at /= name;
    // Runs before each open, with the path reached so far including the component about to be
    // opened.
    if (before_open) before_open(at);
    const bool last = i + 1 == steps.size();
    UniqueFd next(::openat(dir.get(), name.c_str(), last ? kFileFlags : kFolderFlags));
    if (!next.valid()) return refuse(errno);
    // The component just opened becomes the parent for the next one; after the last step dir holds
    // the file.
    dir = std::move(next);
  }

  struct stat st {};
  // The type is read from the open descriptor, not the path, so type and size describe the very
  // object returned. The last open does not demand a file, so folders and pipes are turned away
  // here.
  if (::fstat(dir.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(fmt::format("不是普通文件: {}", asked));
  return AssetFile{std::move(dir), std::move(at), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

std::vector<AssetRoot> asset_scope_roots(std::span<const std::string_view> scope, const fs::path& app_data) {
  std::vector<AssetRoot> roots;
  for (std::string_view pattern : scope) {
    if (!pattern.starts_with(kAppDataPrefix) || !pattern.ends_with(kRecursiveSuffix)) continue;
    std::string_view folder =
        pattern.substr(kAppDataPrefix.size(), pattern.size() - kAppDataPrefix.size() - kRecursiveSuffix.size());
    // A folder name only: no wildcards, no climbing out of the data folder.
    if (folder.empty() || folder.find_first_of("*?[") != std::string_view::npos) continue;
    fs::path rel = fs::path(folder).lexically_normal();
    // Checked after normalising, when pets/./cats has become pets/cats and pets/.. has become a
    // single dot, which is refused. A trailing slash leaves an empty component and is refused as
    // well.
    if (rel.is_absolute() || std::any_of(rel.begin(), rel.end(), [](const fs::path& c) {
          return c.empty() || c == "." || c == "..";
        }))
      continue;
    roots.push_back({app_data, rel});
  }
  return roots;
}

// Decodes in a single pass, so decoded text is not decoded again: %2541 becomes %41 and stays so.
std::expected<std::string, std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: a%41 passes, while a text ending in %4 fails.
      if (i + 2 >= text.size()) return std::unexpected("路径编码无效");
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::unexpected("路径编码无效");
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so %00 is caught as well; a zero byte would cut the path short when
    // it is handed to the system as a C string.
    if (c == '\0') return std::unexpected("路径含有空字符");
    out.push_back(c);
  }
  return out;
}

std::expected<AssetFile, std::string> open_asset_request(std::string_view url_path, std::span<const AssetRoot> roots,
                                                         const AssetOpenHook& before_open) {
  // Removes only the URL's own slash. The rest must still be absolute: /%2Fdata%2Fa becomes
  // /data/a, whereas /data/a becomes data/a and is refused below.
  if (url_path.starts_with('/')) url_path.remove_prefix(1);
  auto decoded = percent_decode(url_path);
  if (!decoded) return std::unexpected(decoded.error());
  // Normalising follows decoding, so parent steps written as escapes are folded before the path is
  // compared with the roots.
  const fs::path wanted = fs::path(*decoded).lexically_normal();
  if (!wanted.is_absolute()) return std::unexpected(fmt::format("不是绝对路径: {}", *decoded));
  for (const AssetRoot& root : roots) {
    // The first matching root settles the request: if opening fails there, later roots are not
    // tried.
    if (auto rest = below_root(wanted, root)) return open_below(root, *rest, *decoded, before_open);
  }
  return std::unexpected(fmt::format("路径不在允许的范围内: {}", *decoded));
}

// Returns a descriptor for the last component of folder, or for the data folder itself when folder
// is empty. With create set, missing levels are made on the way down.
std::expected<UniqueFd, DataFolderError> open_data_folder(const fs::path& data, const fs::path& folder, bool create) {
  auto refuse = [](int err) {
    return std::unexpected(DataFolderError{err, std::error_code(err, std::generic_category()).message()});
  };
  if (create) {
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec) return refuse(ec.value());
  }
  UniqueFd dir(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return refuse(errno);
  for (const fs::path& name : folder) {
    if (name.empty() || name == "." || name == "..") return refuse(EINVAL);
    UniqueFd next(::openat(dir.get(), name.c_str(), kFolderFlags));
    if (!next.valid() && errno == ENOENT && create) {
      // EEXIST means that something else made the entry in between; the open that follows still
      // decides whether it is a real folder.
      if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return refuse(errno);
      next.reset(::openat(dir.get(), name.c_str(), kFolderFlags));
    }
    // errno still holds the reason of the last open and is saved before fstatat can overwrite it.
    if (!next.valid()) {
      // With O_DIRECTORY a link answers "not a directory": say what it is.
      const int err = errno;
      struct stat st {};
      if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return refuse(ELOOP);
      return refuse(err);
    }
    dir = std::move(next);
  }
  return dir;
}

// Goes by the extension alone, ignoring case, so a.PNG gives image/png. An unknown or absent
// extension gives the generic binary type.
std::string_view asset_content_type(const fs::path& path) {
  std::string ext = path.extension().string();
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // may hold.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  struct Type {
    std::string_view ext, mime;
  };
  static constexpr Type kTypes[] = {
      {".png", "image/png"},   {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".webp", "image/webp"}, {".bmp", "image/bmp"},   {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},
      {".avif", "image/avif"}, {".mp3", "audio/mpeg"},  {".wav", "audio/wav"},  {".ogg", "audio/ogg"},
      {".m4a", "audio/mp4"},   {".mp4", "video/mp4"},   {".webm", "video/webm"},
  };
  for (const auto& t : kTypes)
    if (t.ext == ext) return t.mime;
  return "application/octet-stream";
}

}  // namespace mirelo
