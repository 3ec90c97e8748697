// Files dragged onto a window from outside, as the pages hear of them: the event
// kDragDropEvent, sent to the window under the pointer, with the payload
// {"type": "enter"|"over"|"drop"|"leave", "paths": [absolute paths]} ("paths" on
// enter and drop only).  Event names in the "shell:" namespace belong to the
// hosts; pages cannot emit them.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.h"

namespace mirelo {

inline constexpr std::string_view kDragDropEvent = "shell:drag-drop";
inline constexpr std::string_view kHostEventPrefix = "shell:";

bool is_host_event(std::string_view name);

// The local files of a text/uri-list: "file:" URIs with no host or "localhost",
// percent-decoded, absolute; comments, other schemes and remote hosts are
// skipped, and so is anything that does not decode to a plain path.
std::vector<std::string> file_paths_from_uri_list(std::string_view uri_list);

// The payload of one drag event; `paths` are used for enter and drop only.
Json drag_drop_payload(std::string_view type, const std::vector<std::string>& paths);

// Checks a payload given from outside (the test host's drag action) and returns it
// in the form above, or says what is wrong with it.
std::expected<Json, std::string> read_drag_drop_payload(const Json& given);

}  // namespace mirelo
