// The page side of the desktop IPC: the object a page finds as
// window.__MIRELO_IPC__ (installed by a user script before any page script),
// the text of a request it posts, the text of the reply, and the script that
// delivers an event to the page's listeners.
//
// A request is the JSON text {"command": name, "args": value}; the reply is
// {"ok": value} or {"err": value}.  Texts rather than script values keep the
// message channel free of any conversion rules of its own.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json_value.h"

namespace mirelo {

// The name of the script-message channel the object posts to.
inline constexpr std::string_view kIpcHandlerName = "mireloIpc";

struct IpcRequest {
  std::string command;
  Json args;  // an empty object when the page gave none
};

std::expected<IpcRequest, std::string> parse_ipc_request(std::string_view text);

using IpcReply = std::expected<Json, Json>;
std::string ipc_reply_text(const IpcReply& reply);

// The user script for a window: the object with its label and the prefix of
// local-file URLs.
std::string ipc_bootstrap_script(std::string_view label, std::string_view asset_base);

// The same object for a page served over loopback HTTP by a test host: requests
// go to POST /ipc with `token` as bearer, events come from /events/stream.
std::string ipc_http_bootstrap_script(std::string_view label, std::string_view token, std::string_view asset_base);

// A script that hands one event to the page's listeners for its name.
std::string ipc_event_script(std::string_view name, const Json& payload);

}  // namespace mirelo
