// Feeds asset request paths to open_asset_request over a temporary data folder
// with the configured scope folders, files inside and outside them, links (to
// files and folders, inside and out, relative, dangling, looping) and a pipe.
// A request is served exactly when its path, without "." and "..", lies below a
// scope folder and every step below the data folder is a real folder and the
// last a regular file (no link anywhere); the descriptor served is that file.
// Names swapped between the route's steps are the unit test's (a hook there).
//
// Input: byte 0 holds flags (see below), the rest is either the request path
// (raw) or one byte per path component chosen from a table.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "app/config.h"
#include "fuzz_check.h"
#include "platform/asset_scope.h"

namespace {

using namespace mirelo;
namespace fs = std::filesystem;

constexpr std::uint8_t kComponents = 1;  // else the rest is the raw request path
constexpr std::uint8_t kEncoded = 2;     // every byte but unreserved ones as %XX
constexpr std::uint8_t kUnderTemp = 4;   // raw paths start at the temporary folder

constexpr std::string_view kTable[] = {
    "app",       "moments",      "rel_images", "chat_images", "sub",         "m1.png",     "r 1.jpg",
    "c.webp",    "mirelo.db",    "moments_evil", "x.png",     "outside.png", "db-link.png", "to-moment.png",
    "up",        "out-dir",      "secret.png", "loop",        "dangling.png", "pipe.png",  "rel-link.png",
    "out-rel.png", "..",         ".",          "",            "//",          "%",          "%2e%2e",
};

void check(bool ok) {
  if (!ok) abort();
}

struct Scope {
  fs::path temp;                 // as created (a real path)
  std::vector<AssetRoot> roots;  // as configured
};

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

const Scope& scope() {
  static const Scope* instance = [] {
    auto* s = new Scope;
    s->temp = fuzz::temp_folder("asset-scope-fuzz");
    fs::path data = s->temp / "app";
    s->roots = asset_scope_roots(app_config().asset_scope, data);
    touch(data / "moments" / "m1.png");
    touch(data / "rel_images" / "sub" / "r 1.jpg");
    touch(data / "chat_images" / "c.webp");
    touch(data / "mirelo.db");
    touch(data / "moments_evil" / "x.png");
    touch(s->temp / "outside.png");
    touch(s->temp / "out-dir" / "secret.png");
    fs::create_symlink(data / "mirelo.db", data / "moments" / "db-link.png");
    fs::create_symlink(data / "moments" / "m1.png", data / "rel_images" / "to-moment.png");
    fs::create_symlink("../moments/m1.png", data / "rel_images" / "rel-link.png");
    fs::create_symlink("../../outside.png", data / "moments" / "out-rel.png");
    fs::create_directory_symlink(s->temp, data / "moments" / "up");
    fs::create_directory_symlink(s->temp / "out-dir", data / "chat_images" / "out-dir");
    fs::create_symlink(s->temp / "out-dir" / "secret.png", data / "chat_images" / "secret.png");
    fs::create_symlink(data / "moments" / "loop", data / "moments" / "loop");
    fs::create_symlink(s->temp / "missing.png", data / "moments" / "dangling.png");
    if (mkfifo((data / "moments" / "pipe.png").c_str(), 0600) != 0) abort();
    if (fs::canonical(s->temp) != s->temp) abort();
    return s;
  }();
  return *instance;
}

bool unreserved(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string encode(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += unreserved(c) ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
  return out;
}

// The request path as the handler should read it: one leading "/" dropped,
// %XX escapes decoded, no NUL.
std::optional<std::string> decode(std::string_view url) {
  if (url.starts_with('/')) url.remove_prefix(1);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '%') {
      out.push_back(url[i]);
      continue;
    }
    if (url.size() - i < 3 || hex(url[i + 1]) < 0 || hex(url[i + 2]) < 0) return std::nullopt;
    out.push_back(static_cast<char>(hex(url[i + 1]) * 16 + hex(url[i + 2])));
    i += 2;
  }
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

// What a link-free walk from the data folder finds at `rel` below it.
bool walk_is_regular_file(const fs::path& data, const fs::path& rel) {
  fs::path at = data;
  std::vector<fs::path> steps(rel.begin(), rel.end());
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].empty() || steps[i] == "." || steps[i] == "..") return false;
    at /= steps[i];
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return false;
    if (i + 1 < steps.size() ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  }
  return true;
}

// The path the request should be served as, if any.
std::optional<std::string> should_serve(std::string_view url) {
  auto path = decode(url);
  if (!path || !path->starts_with('/')) return std::nullopt;
  const std::string wanted = fs::path(*path).lexically_normal().string();
  for (const AssetRoot& root : scope().roots) {
    const std::string base = (root.data / root.folder).string() + "/";
    if (!wanted.starts_with(base) || wanted.size() == base.size()) continue;
    fs::path rel = root.folder / wanted.substr(base.size());
    if (!walk_is_regular_file(root.data, rel)) return std::nullopt;
    return (root.data / rel).string();
  }
  return std::nullopt;
}

void check_percent_decode(std::string_view bytes) {
  auto decoded = percent_decode(bytes);
  if (decoded) {
    size_t escapes = 0;
    for (char c : bytes) escapes += c == '%';
    check(decoded->find('\0') == std::string::npos && decoded->size() == bytes.size() - 2 * escapes);
  }
  auto back = percent_decode(encode(bytes));
  check(back.has_value() == (bytes.find('\0') == std::string_view::npos));
  if (back) check(*back == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Scope& s = scope();
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_percent_decode(rest);

  std::string path;
  if (flags & kComponents) {
    path = s.temp.string();
    for (unsigned char c : rest) {
      path += '/';
      path += kTable[c % std::size(kTable)];
    }
  } else {
    path = (flags & kUnderTemp) ? s.temp.string() + std::string(rest) : std::string(rest);
  }
  std::string url = (flags & kEncoded) ? "/" + encode(path) : path;

  auto served = open_asset_request(url, s.roots);
  auto expected = should_serve(url);
  check(served.has_value() == expected.has_value());
  if (!served) {
    check(!served.error().empty());
    return 0;
  }
  check(served->path.string() == *expected);
  struct stat by_name {}, opened {};
  check(::lstat(served->path.c_str(), &by_name) == 0 && S_ISREG(by_name.st_mode));
  check(::fstat(served->fd.get(), &opened) == 0 && opened.st_dev == by_name.st_dev && opened.st_ino == by_name.st_ino);
  check(served->size == static_cast<std::uint64_t>(by_name.st_size));
  return 0;
}
