#include "platform/asset_scope.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace mirelo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppDataPrefix = "$APPDATA/";
constexpr std::string_view kRecursiveSuffix = "/**";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::expected<fs::path, std::string> real_path(const fs::path& p) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
  if (!r) return std::unexpected(std::string(std::strerror(errno)));
  return fs::path(r.get());
}

// True when `path` is `root` or below it, compared by whole components.
bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

std::vector<fs::path> asset_scope_roots(std::span<const std::string_view> scope, const fs::path& app_data) {
  std::vector<fs::path> roots;
  for (std::string_view pattern : scope) {
    if (!pattern.starts_with(kAppDataPrefix) || !pattern.ends_with(kRecursiveSuffix)) continue;
    std::string_view folder =
        pattern.substr(kAppDataPrefix.size(), pattern.size() - kAppDataPrefix.size() - kRecursiveSuffix.size());
    // A folder name only: no wildcards, no climbing out of the data folder.
    if (folder.empty() || folder.find_first_of("*?[") != std::string_view::npos) continue;
    fs::path rel(folder);
    if (rel.is_absolute() || std::any_of(rel.begin(), rel.end(), [](const fs::path& c) { return c == ".."; }))
      continue;
    roots.push_back((app_data / rel).lexically_normal());
  }
  return roots;
}

std::expected<std::string, std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::unexpected("路径编码无效");
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::unexpected("路径编码无效");
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::unexpected("路径含有空字符");
    out.push_back(c);
  }
  return out;
}

std::expected<fs::path, std::string> resolve_asset_request(std::string_view url_path,
                                                           std::span<const fs::path> roots) {
  if (url_path.starts_with('/')) url_path.remove_prefix(1);
  auto decoded = percent_decode(url_path);
  if (!decoded) return std::unexpected(decoded.error());
  fs::path wanted(*decoded);
  if (!wanted.is_absolute()) return std::unexpected(fmt::format("不是绝对路径: {}", *decoded));

  auto real = real_path(wanted);
  if (!real) return std::unexpected(fmt::format("无法读取 {}: {}", *decoded, real.error()));
  struct stat st {};
  if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(fmt::format("不是普通文件: {}", *decoded));
  for (const auto& root : roots) {
    auto real_root = real_path(root);
    if (real_root && is_within(*real, *real_root) && *real != *real_root) return *real;
  }
  return std::unexpected(fmt::format("路径不在允许的范围内: {}", *decoded));
}

std::string_view asset_content_type(const fs::path& path) {
  std::string ext = path.extension().string();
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
