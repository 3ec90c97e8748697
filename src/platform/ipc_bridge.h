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
#include <functional>
#include <memory>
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

// One reply to a page's request, answered once from whichever thread the command
// ends on: `post` hands the answer to the event-loop thread, where `Pending` (the
// channel's reply object, with the page's script context) sends it with
// send(text) and is released. Dropped unanswered, it says the command gave none.
template <typename Pending>
class IpcReplySlot {
 public:
  using Post = std::function<void(std::function<void()>)>;
  IpcReplySlot(Post post, std::unique_ptr<Pending> pending) : post_(std::move(post)), pending_(std::move(pending)) {}
  IpcReplySlot(IpcReplySlot&&) = default;
  IpcReplySlot& operator=(IpcReplySlot&&) = default;
  ~IpcReplySlot() {
    if (pending_) send(std::unexpected(Json("IPC: 命令没有应答")));
  }
  void operator()(const IpcReply& reply) {
    if (pending_) send(reply);
  }

 private:
  // The posted task is the reply's only owner, so it is released on the
  // event-loop thread once the task ran: never on the thread that answered,
  // where releasing the page's script context would tear it down off the
  // thread that made it (a crash when the event loop ran the task first).
  void send(const IpcReply& reply) {
    post_([pending = std::shared_ptr<Pending>(std::move(pending_)), text = ipc_reply_text(reply)] { pending->send(text); });
  }

  Post post_;
  std::unique_ptr<Pending> pending_;
};

// The user script for a window: the object with its label and the prefix of
// local-file URLs.
std::string ipc_bootstrap_script(std::string_view label, std::string_view asset_base);

// The same object for a page served over loopback HTTP by a test host: requests
// go to POST /ipc with `token` as bearer, events come from /events/stream.
std::string ipc_http_bootstrap_script(std::string_view label, std::string_view token, std::string_view asset_base);

// A script that hands one event to the page's listeners for its name.
std::string ipc_event_script(std::string_view name, const Json& payload);

}  // namespace mirelo
