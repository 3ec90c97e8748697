/*
 * Maps a path to a content type by its last extension, matched without regard to ASCII case
 * against a fixed table. No extension or an unlisted one gives application/octet-stream.
 */
#include "app/asset_mime.h"

#include <array>
#include <utility>

namespace mirelo {

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
      {".webm", "video/webm"},
  }};
  // Only the last path segment is searched, so a dot in a folder name doesn't count:
  // "/v1.2/readme" has no extension.
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string_view ext = name.substr(dot);
  for (const auto& [e, type] : kTypes) {
    // Equal lengths keep ext[i] in range below. The table is lower case, so only the path's
    // letters are folded: ".JS" matches ".js".
    if (e.size() != ext.size()) continue;
    bool same = true;
    for (size_t i = 0; i < e.size() && same; ++i) {
      char c = ext[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == e[i];
    }
    if (same) return type;
  }
  return "application/octet-stream";
}

}  // namespace mirelo
