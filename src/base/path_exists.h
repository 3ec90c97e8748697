// Whether something stands at a path, asked one way by every caller.
#pragma once

#include <filesystem>
#include <system_error>

namespace mirelo {

// True when the path's metadata can be read, following links.  Any error counts
// as absent: a missing file, a dangling link, a folder we may not search.
inline bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  (void)std::filesystem::status(p, ec);
  return !ec;
}

}  // namespace mirelo
