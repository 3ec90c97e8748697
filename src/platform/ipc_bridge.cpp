#include "platform/ipc_bridge.h"

#include <fmt/core.h>

#include "base/json_read.h"
#include "base/json_write.h"

namespace mirelo {

namespace {

// JSON text that is also a safe script literal: U+2028 and U+2029 end a line
// in older script grammars, so they are escaped.
std::string script_literal(const Json& value) {
  std::string text = write_json(value);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The built-ins are taken before any page script runs, so a page that replaces
// JSON or the channel later cannot change how its requests are sent.
constexpr std::string_view kBootstrap = R"JS((() => {
  "use strict";
  if (window.__MIRELO_IPC__ !== undefined) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[{handler}];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse, stringify = JSON.stringify;
  const hasOwn = Object.prototype.hasOwnProperty;
  const transport = (e) => "IPC: " + (e && e.message ? e.message : String(e));
  const listeners = new Map();
  let nextId = 1;
  const ipc = Object.freeze({
    label: {label},
    assetBase: {asset_base},
    invoke(command, args) {
      let text;
      try {
        text = stringify({ command: String(command), args: args === undefined ? {} : args });
      } catch (e) {
        return Promise.reject(transport(e));
      }
      return post(text).then((reply) => {
        let r;
        try { r = parse(reply); } catch (e) { throw transport(e); }
        if (r !== null && typeof r === "object" && hasOwn.call(r, "ok")) return r.ok;
        if (r !== null && typeof r === "object" && hasOwn.call(r, "err")) throw r.err;
        throw transport("malformed reply");
      }, (e) => { throw transport(e); });
    },
    listen(event, handler) {
      if (typeof handler !== "function") return Promise.reject("IPC: listener is not a function");
      const id = nextId++;
      listeners.set(id, { event: String(event), handler });
      return Promise.resolve(id);
    },
    unlisten(id) { listeners.delete(id); },
  });
  const deliver = (event, payload) => {
    for (const [id, l] of Array.from(listeners)) {
      if (l.event !== event || !listeners.has(id)) continue;
      try { l.handler({ event, payload }); }
      catch (e) { console.error("[ipc] listener for " + event + " failed:", e); }
    }
  };
  const fixed = (value) => ({ value, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__MIRELO_IPC__", fixed(ipc));
  Object.defineProperty(window, "__MIRELO_IPC_DELIVER__", fixed(deliver));
})();
)JS";

}  // namespace

std::expected<IpcRequest, std::string> parse_ipc_request(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return std::unexpected(json.error());
  if (!json->is_object()) return std::unexpected("IPC request is not an object");
  auto command = json->find("command");
  if (command == json->end() || !command->is_string() || command->get_ref<const std::string&>().empty())
    return std::unexpected("IPC request without a command name");
  IpcRequest request{command->get<std::string>(), Json::object()};
  if (auto args = json->find("args"); args != json->end()) request.args = std::move(*args);
  return request;
}

std::string ipc_reply_text(const IpcReply& reply) {
  Json envelope = Json::object();
  if (reply) {
    envelope["ok"] = *reply;
  } else {
    envelope["err"] = reply.error();
  }
  return write_json(envelope);
}

std::string ipc_bootstrap_script(std::string_view label, std::string_view asset_base) {
  std::string s(kBootstrap);
  auto put = [&s](std::string_view key, const std::string& value) {
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
      s.replace(at, key.size(), value);
  };
  put("{handler}", script_literal(Json(std::string(kIpcHandlerName))));
  put("{label}", script_literal(Json(std::string(label))));
  put("{asset_base}", script_literal(Json(std::string(asset_base))));
  return s;
}

std::string ipc_event_script(std::string_view name, const Json& payload) {
  return fmt::format(
      "window.__MIRELO_IPC_DELIVER__ !== undefined && window.__MIRELO_IPC_DELIVER__({}, {});",
      script_literal(Json(std::string(name))), script_literal(payload));
}

}  // namespace mirelo
