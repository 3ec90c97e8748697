/*
 * Turns files dragged in from outside into the JSON payload pages receive, and checks such
 * payloads when they come from a caller. A text/uri-list is cut into lines and reduced to local
 * absolute paths, which drag_drop_payload wraps with the event type. read_drag_drop_payload
 * validates first and then builds its result through the same function, so both routes give one
 * form.
 */
#include "platform/drag_drop.h"

#include <algorithm>
#include <array>

#include "platform/asset_scope.h"

namespace mirelo {

namespace {

constexpr std::array<std::string_view, 4> kTypes = {"enter", "over", "drop", "leave"};

bool carries_paths(std::string_view type) { return type == "enter" || type == "drop"; }

// "file://" in any letter case.
bool is_file_uri(std::string_view line) {
  constexpr std::string_view kScheme = "file://";
  if (line.size() < kScheme.size()) return false;
  // Only ASCII capitals are folded, so the match does not depend on the locale.
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

bool is_host_event(std::string_view name) { return name.starts_with(kHostEventPrefix); }

std::vector<std::string> file_paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    std::size_t end = uri_list.find_first_of("\r\n");
    std::string_view line = uri_list.substr(0, end);
    // The cut is made at a single character, so "\r\n" leaves an empty line behind, which the next
    // turn skips.
    uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (!is_file_uri(line)) continue;
    std::string_view rest = line.substr(std::string_view("file://").size());
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") continue;
    auto path = percent_decode(rest.substr(slash));
    if (!path || path->empty() || path->front() != '/') continue;
    paths.push_back(std::move(*path));
  }
  return paths;
}

Json drag_drop_payload(std::string_view type, const std::vector<std::string>& paths) {
  Json payload = Json::object();
  payload["type"] = std::string(type);
  if (carries_paths(type)) payload["paths"] = paths;
  return payload;
}

std::expected<Json, std::string> read_drag_drop_payload(const Json& given) {
  if (!given.is_object()) return std::unexpected(std::string("the drag must be a JSON object"));
  auto type = given.find("type");
  if (type == given.end() || !type->is_string() ||
      std::find(kTypes.begin(), kTypes.end(), type->get_ref<const std::string&>()) == kTypes.end())
    return std::unexpected(std::string("type must be enter, over, drop or leave"));
  const std::string& t = type->get_ref<const std::string&>();
  std::vector<std::string> paths;
  if (carries_paths(t)) {
    auto list = given.find("paths");
    if (list == given.end() || !list->is_array()) return std::unexpected(std::string("paths must be an array"));
    for (const Json& p : *list) {
      if (!p.is_string() || p.get_ref<const std::string&>().empty() || p.get_ref<const std::string&>().front() != '/')
        return std::unexpected(std::string("paths must be absolute paths"));
      paths.push_back(p.get<std::string>());
    }
  }
  // Rebuilding the payload drops unknown keys, and any "paths" given with over or leave.
  return drag_drop_payload(t, paths);
}

}  // namespace mirelo
