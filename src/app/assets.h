// The front-end bundle built into the executable, and the serving rules every host
// uses for it: lookup with fallback to the main page, brotli decoding on each
// request, and the content-security policy of each page with fresh nonces.
//
// Nothing here reads the file system: a request can only ever reach an entry of
// the table, whatever its path says.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

struct AssetEntry {
  std::string_view path;    // "/index.html", "/assets/main-AbCd1234.js"
  std::string_view mime;    // content type to answer with
  std::string_view brotli;  // one brotli stream; decoding gives the file byte for byte
};

struct AssetTable {
  std::span<const AssetEntry> entries;          // sorted by path
  std::span<const std::string_view> script_hashes;  // "'sha256-<base64>'" per script file
};

// The table generated from the front-end build.  Empty when the back-end was built
// without a front-end build (unit tests, back-end-only work).
const AssetTable& embedded_assets();

// Exact-path lookup; nullptr when absent.
const AssetEntry* find_asset(const AssetTable& table, std::string_view path);

std::vector<std::string_view> asset_paths(const AssetTable& table);

// The decoded bytes of an entry (decoded on every call; nothing is cached).
std::expected<std::string, std::string> decode_asset(const AssetEntry& entry);

// Placeholders a page may carry in nonce attributes; each occurrence is replaced by a
// fresh nonce that the page's policy then allows.
inline constexpr std::string_view kStyleNoncePlaceholder = "__MIRELO_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__MIRELO_SCRIPT_NONCE__";

// The content-security policy of the pages.
inline constexpr std::string_view kPageCsp =
    "default-src 'self' ipc: http://ipc.localhost; script-src 'self' ipc: http://ipc.localhost; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' asset: http://asset.localhost data: blob:; "
    "media-src 'self' asset: http://asset.localhost blob:; connect-src 'self' ipc: http://ipc.localhost "
    "asset: http://asset.localhost; worker-src 'self' blob:";

// The policy of development builds: also evaluation and web-socket connections.
inline constexpr std::string_view kDevPageCsp =
    "default-src 'self' ipc: http://ipc.localhost; script-src 'self' 'unsafe-eval' ipc: http://ipc.localhost; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' asset: http://asset.localhost data: blob:; "
    "media-src 'self' asset: http://asset.localhost blob:; connect-src 'self' ipc: http://ipc.localhost "
    "asset: http://asset.localhost ws: wss:; worker-src 'self' blob:";

// A fresh nonce: 16 bytes from the CSPRNG in Base64.
std::string new_csp_nonce();

// `policy` with the given sources appended to its style-src and script-src
// directives (script hashes after the script nonces).  A directive that receives
// anything also receives 'self' when it lacks it; one that receives nothing is left
// as it is.
std::string page_policy(std::string_view policy, std::span<const std::string> style_nonces,
                        std::span<const std::string> script_nonces,
                        std::span<const std::string_view> script_hashes);

struct AssetResponse {
  std::string path;  // the entry served, e.g. "/index.html"
  std::string mime;
  std::string body;
  std::string csp;   // the Content-Security-Policy header; empty for non-pages
};

// Answers a request for `url_path` (query and fragment are ignored):
//   "/" or "" → index.html; otherwise the exact entry, then the path + ".html",
//   then the path + "/index.html", then index.html.
// A page (an entry ending in ".html") gets its nonce placeholders replaced with fresh
// nonces and `policy` adjusted for them and for the table's script hashes.
// Fails only when the table has no index.html or an entry does not decode.
std::expected<AssetResponse, std::string> serve_asset(const AssetTable& table, std::string_view url_path,
                                                      std::string_view policy = kPageCsp);

}  // namespace mirelo
