#include "platform/paths.h"

#include <fmt/core.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace mirelo {
namespace {

namespace fs = std::filesystem;

// An environment value usable as a base folder: set, non-empty and absolute.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

// The user's home folder: HOME when absolute, else the user database's entry.
std::optional<fs::path> home_dir() {
  if (auto home = absolute_env("HOME")) return *home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
  if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return fs::path(found->pw_dir);
  return std::nullopt;
}

// mkdir -p with mode 0700 for every folder it makes.
std::expected<void, std::string> make_private_dirs(const fs::path& dir) {
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} 不是目录", prefix.string()));
      continue;
    }
    if (errno != ENOENT)
      return std::unexpected(fmt::format("无法访问 {}: {}", prefix.string(), std::strerror(errno)));
    if (::mkdir(prefix.c_str(), 0700) != 0) {
      int err = errno;
      // Someone else may have made it in between; that is fine if it is a folder.
      if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return std::unexpected(fmt::format("创建目录 {} 失败: {}", prefix.string(), std::strerror(err)));
    }
  }
  return {};
}

}  // namespace

std::expected<fs::path, std::string> app_data_dir() {
  fs::path base;
  if (auto xdg = absolute_env("XDG_DATA_HOME")) {
    base = *xdg;
  } else {
    auto home = home_dir();
    if (!home) return std::unexpected(std::string("找不到用户主目录（HOME 未设置）"));
    base = *home / ".local" / "share";
  }
  fs::path dir = (base / kAppIdentifier).lexically_normal();
  if (auto made = make_private_dirs(dir); !made) return std::unexpected(made.error());
  return dir;
}

std::expected<fs::path, std::string> config_dir() {
  fs::path base;
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) {
    base = *xdg;
  } else {
    auto home = home_dir();
    if (!home) return std::unexpected(std::string("无法确定用户配置目录（HOME 未设置）"));
    base = *home / ".config";
  }
  return (base / kAppIdentifier).lexically_normal();
}

}  // namespace mirelo
