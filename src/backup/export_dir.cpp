/*
 * Decides which folder an export may write to and turns paths into displayable text. The choice
 * takes the user's folder or creates the default one, and both pass through the same check against
 * a root list rebuilt from the environment on each call. Folder and roots are compared in
 * canonical form, so the result depends on where links really lead.
 */
#include "backup/export_dir.h"

#include <fmt/core.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/text.h"
#include "platform/asset_scope.h"

namespace mirelo {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> env_dir(const char* name) {
  const char* value = std::getenv(name);
  // A relative value would make a root of whatever the current folder is.
  if (value == nullptr || *value == '\0' || *value != '/') return std::nullopt;
  return fs::path(value);
}

std::vector<fs::path> allowed_roots(const fs::path& default_dir) {
  std::vector<fs::path> roots{default_dir};
  std::optional<fs::path> profile = env_dir("USERPROFILE");
  if (profile) {
    roots.push_back(*profile);
    // These lie under the profile by name, yet matter when one is a link: with Desktop pointing to
    // /data/desk, the folder /data/desk/x is outside the profile once resolved and passes only
    // through this root.
    for (const char* sub : {"Downloads", "Desktop", "Documents"}) roots.push_back(*profile / sub);
  } else if (std::optional<fs::path> home = env_dir("HOME")) {
    roots.push_back(*home);
  }
  return roots;
}

// Whole components: /home/a is inside /home/a and /home, not inside /home/ab.
bool is_inside(const fs::path& inner, const fs::path& root) {
  auto r = root.begin();
  // The root must run out first. Root /home/a accepts /home/a/b after three equal components,
  // while /home ends early and fails; that end test must precede the dereference.
  for (auto i = inner.begin(); r != root.end(); ++i, ++r) {
    if (i == inner.end() || *i != *r) return false;
  }
  return true;
}

}  // namespace

std::expected<fs::path, std::string> validate_export_dir(std::string_view folder, const fs::path& default_dir) {
  std::vector<fs::path> roots = allowed_roots(default_dir);
  const fs::path given{std::string(folder)};
  std::error_code ec;
  // A NUL would cut the path short at the system call and name another folder.
  if (folder.empty() || folder.find('\0') != std::string_view::npos || !fs::is_directory(given, ec))
    return std::unexpected(fmt::format("目标目录不存在或不是目录: {}", folder));
  fs::path canonical = fs::canonical(given, ec);
  if (ec) return std::unexpected(fmt::format("无法解析目标目录 {}: {}", folder, ec.message()));
  for (const fs::path& root : roots) {
    std::error_code root_ec;
    fs::path canonical_root = fs::canonical(root, root_ec);
    // An unresolvable root is passed over without failing the call, since a later root may still
    // match.
    if (root_ec) continue;
    if (is_inside(canonical, canonical_root)) return canonical;
  }
  return std::unexpected(std::string("目标目录不在允许的用户目录范围内"));
}

std::expected<fs::path, std::string> choose_export_folder(const fs::path& app_data,
                                                          const std::optional<std::string>& target) {
  if (target && !trim_ws(*target).empty()) return validate_export_dir(*target, app_data);
  auto exports = make_default_export_folder(app_data);
  if (!exports) return exports;
  // The default folder is checked too, which also makes the returned path canonical.
  return validate_export_dir(exports->native(), app_data);
}

std::expected<fs::path, std::string> make_default_export_folder(const fs::path& app_data) {
  auto opened = open_data_folder(app_data, "exports", true);
  if (!opened) return std::unexpected(std::move(opened.error().text));
  return app_data / "exports";
}

std::string path_text_lossy(const fs::path& path) {
  const std::string& s = path.native();
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t len = static_cast<int32_t>(s.size());
  std::string out;
  out.reserve(s.size());
  int32_t i = 0;
  while (i < len) {
    const int32_t start = i;
    UChar32 c;
    // Moves i past the sequence it read and makes c negative if that was ill-formed. For bytes 61
    // FF 62, the a and b are copied and FF becomes the three-byte replacement.
    U8_NEXT(p, i, len, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(s, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
  return out;
}

}  // namespace mirelo
