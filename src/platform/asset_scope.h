// The local-file protocol: a page asks for a file by its absolute path (percent-
// encoded in the URL) and gets it only when the real path, after every link and
// ".." is resolved, is a plain file inside one of the configured folders.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

// The folders of scope patterns such as "$APPDATA/moments/**", with "$APPDATA"
// standing for `app_data`.  Patterns of another form are ignored.
std::vector<std::filesystem::path> asset_scope_roots(std::span<const std::string_view> scope,
                                                     const std::filesystem::path& app_data);

// "%2Fhome%2Fa%20b.png" → "/home/a b.png".  Fails on a broken escape or a NUL.
std::expected<std::string, std::string> percent_decode(std::string_view text);

// The request path of an asset URL ("/" followed by the encoded absolute path)
// resolved to the real path of a regular file inside one of `roots` (which need
// not exist).  The error says why the request is refused.
std::expected<std::filesystem::path, std::string> resolve_asset_request(
    std::string_view url_path, std::span<const std::filesystem::path> roots);

// Content type by file extension for what pages load this way (pictures, sound,
// video); application/octet-stream for anything else.
std::string_view asset_content_type(const std::filesystem::path& path);

}  // namespace mirelo
