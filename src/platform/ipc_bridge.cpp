#include "platform/ipc_bridge.h"

#include <fmt/core.h>

#include <initializer_list>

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
// JSON, fetch or the channel later cannot change how its requests are sent.  The
// transport part defines `send` (request text and command name → promise of the
// reply text) and `ready` (settled once events reach `deliver`), or returns when
// it has no way to reach the host.
constexpr std::string_view kBootstrap = R"JS((() => {
  "use strict";
  if (window.__MIRELO_IPC__ !== undefined) return;
  const parse = JSON.parse, stringify = JSON.stringify;
  const hasOwn = Object.prototype.hasOwnProperty;
  const transport = (e) => "IPC: " + (e && e.message ? e.message : String(e));
  const fixed = (value) => ({ value, enumerable: false, configurable: false, writable: false });
  const listeners = new Map();
  const deliver = (event, payload) => {
    for (const [id, l] of Array.from(listeners)) {
      if (l.event !== event || !listeners.has(id)) continue;
      try { l.handler({ event, payload }); }
      catch (e) { console.error("[ipc] listener for " + event + " failed:", e); }
    }
  };
{transport}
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
      return send(text, String(command)).then((reply) => {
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
      return ready.then(() => id);
    },
    unlisten(id) { listeners.delete(id); },
  });
  Object.defineProperty(window, "__MIRELO_IPC__", fixed(ipc));
})();
)JS";

// The desktop web view: a script-message channel with replies; the host delivers
// events by running ipc_event_script.
constexpr std::string_view kMessageTransport = R"JS(
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[{handler}];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const send = (text) => post(text);
  const ready = Promise.resolve();
  Object.defineProperty(window, "__MIRELO_IPC_DELIVER__", fixed(deliver));
)JS";

// Loopback HTTP: requests are POSTed to /ipc with the window's token, events come
// from the window's server-sent stream, which resumes by itself after a break.
// The stream numbers the host's events and tells the page how far it has come,
// also past events meant for other windows; __MIRELO_IPC_TRAFFIC__ lets a test
// wait until the page has taken every event up to a number and the work those
// events set off is done.
constexpr std::string_view kHttpTransport = R"JS(
  const token = {token};
  const httpFetch = window.fetch.bind(window);
  let heard = 0;  // the number of the last event the stream brought
  // The work an event sets off: its listeners, then the requests they send and
  // what the page does with the answers, one after another. Work lasts while
  // frames follow each other with some of it in them (three frames after the
  // listeners ran or an answer of that work came in); a request sent meanwhile
  // is that event's work.
  let working = 0;  // the number of the event whose work goes on, or 0
  let turn = 0;
  const nextFrame = (step) => {
    let done = false;
    const go = () => { if (!done) { done = true; step(); } };
    requestAnimationFrame(go);
    setTimeout(go, 50);
  };
  const workOn = (seq) => {
    if (seq > working) working = seq;
    const mine = ++turn;
    let left = 3;
    const step = () => {
      if (turn !== mine) return;
      if (--left > 0) nextFrame(step);
      else working = 0;
    };
    nextFrame(step);
  };
  const open = new Map();  // request number → { command, of: the event whose work sent it, or 0 }
  let sent = 0;
  const send = (text, command) => {
    const n = ++sent;
    const of = working;
    open.set(n, { command, of });
    const answered = () => {
      open.delete(n);
      if (of > 0) workOn(of);
    };
    return httpFetch("/ipc", {
      method: "POST",
      headers: { "Authorization": "Bearer " + token, "Content-Type": "application/json" },
      body: text,
      cache: "no-store",
    }).then((r) => {
      if (!r.ok) throw new Error("HTTP " + r.status);
      return r.text();
    }).then((reply) => { answered(); return reply; }, (e) => { answered(); throw e; });
  };
  const stream = new EventSource("/events/stream?token=" + encodeURIComponent(token));
  const ready = new Promise((resolve) => stream.addEventListener("open", () => resolve(), { once: true }));
  stream.addEventListener("message", (m) => {
    let e;
    try { e = parse(m.data); } catch (err) { return; }
    if (e === null || typeof e !== "object") return;
    const seq = typeof e.seq === "number" ? e.seq : heard;
    if (typeof e.event === "string") {
      workOn(seq);
      deliver(e.event, e.payload);
    }
    if (seq > heard) heard = seq;
  });
  Object.defineProperty(window, "__MIRELO_IPC_TRAFFIC__", fixed(Object.freeze({
    // How far the page has come: the last event's number; whether the work of an
    // event after `after` goes on, with the commands of its requests not answered
    // yet; and the commands of all requests not answered yet.
    since(after) {
      const caused = [];
      const waiting = [];
      for (const r of open.values()) {
        waiting.push(r.command);
        if (r.of > after) caused.push(r.command);
      }
      return { heard, working: working > after, caused, waiting };
    },
  })));
)JS";

struct Slot {
  std::string_view key;  // "{name}"
  std::string_view value;
};

// The template with every slot key replaced by its value in one pass, so a value
// that happens to contain a key is never replaced in turn.
std::string fill(std::string_view tmpl, std::initializer_list<Slot> slots) {
  std::string out;
  out.reserve(tmpl.size());
  while (!tmpl.empty()) {
    const Slot* hit = nullptr;
    for (const Slot& slot : slots) {
      if (tmpl.starts_with(slot.key)) hit = &slot;
    }
    if (hit != nullptr) {
      out += hit->value;
      tmpl.remove_prefix(hit->key.size());
    } else {
      out.push_back(tmpl.front());
      tmpl.remove_prefix(1);
    }
  }
  return out;
}

std::string bootstrap_with(std::string_view transport, std::string_view label, std::string_view asset_base) {
  return fill(kBootstrap, {{"{transport}", transport},
                           {"{label}", script_literal(Json(std::string(label)))},
                           {"{asset_base}", script_literal(Json(std::string(asset_base)))}});
}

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
  std::string handler = script_literal(Json(std::string(kIpcHandlerName)));
  return bootstrap_with(fill(kMessageTransport, {{"{handler}", handler}}), label, asset_base);
}

std::string ipc_http_bootstrap_script(std::string_view label, std::string_view token, std::string_view asset_base) {
  std::string literal = script_literal(Json(std::string(token)));
  return bootstrap_with(fill(kHttpTransport, {{"{token}", literal}}), label, asset_base);
}

std::string ipc_event_script(std::string_view name, const Json& payload) {
  return fmt::format(
      "window.__MIRELO_IPC_DELIVER__ !== undefined && window.__MIRELO_IPC_DELIVER__({}, {});",
      script_literal(Json(std::string(name))), script_literal(payload));
}

}  // namespace mirelo
