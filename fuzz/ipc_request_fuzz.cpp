// Feeds the text a page posts over the IPC channel to parse_ipc_request and
// checks the request, the reply envelope and the scripts built from its values.
//
// Input: the request text as the page sends it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "base/json_write.h"
#include "platform/ipc_bridge.h"

namespace {

using namespace mirelo;

constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";

void check(bool ok) {
  if (!ok) abort();
}

bool has_line_separator(std::string_view s) {
  return s.find(kLineSeparator) != std::string_view::npos || s.find(kParagraphSeparator) != std::string_view::npos;
}

// The JSON text of a value with U+2028 and U+2029 escaped, as a script literal.
std::string literal(const Json& value) {
  std::string out = write_json(value);
  for (auto [raw, escaped] : {std::pair{kLineSeparator, std::string_view("\\u2028")},
                              std::pair{kParagraphSeparator, std::string_view("\\u2029")}}) {
    for (size_t at = out.find(raw); at != std::string::npos; at = out.find(raw, at + escaped.size()))
      out.replace(at, raw.size(), escaped);
  }
  return out;
}

// A reply envelope reads back as one member holding the value.
void check_envelope(const IpcReply& reply, std::string_view key, const Json& value) {
  auto back = parse_json(ipc_reply_text(reply));
  check(back && back->is_object() && back->size() == 1);
  auto member = back->find(std::string(key));
  check(member != back->end() && *member == value);
}

// The event script hands over exactly the name and the payload: its two
// literals, between the call's parentheses, read back as a JSON pair.
void check_event_script(const std::string& name, const Json& payload) {
  constexpr std::string_view kHead = "window.__MIRELO_IPC_DELIVER__ !== undefined && window.__MIRELO_IPC_DELIVER__(";
  constexpr std::string_view kTail = ");";
  std::string script = ipc_event_script(name, payload);
  check(!has_line_separator(script));
  check(script.starts_with(kHead) && script.ends_with(kTail));
  std::string_view call(script);
  call.remove_prefix(kHead.size());
  call.remove_suffix(kTail.size());
  auto pair = parse_json("[" + std::string(call) + "]");
  check(pair && pair->size() == 2 && (*pair)[0] == Json(name) && (*pair)[1] == payload);
}

// The values put into the bootstrap land whole in their own places.
void check_bootstrap(const std::string& label, const std::string& asset_base) {
  std::string expected =
      "label: " + literal(Json(label)) + ",\n    assetBase: " + literal(Json(asset_base)) + ",\n";
  for (const std::string& script :
       {ipc_bootstrap_script(label, asset_base), ipc_http_bootstrap_script(label, "0123abcd", asset_base)}) {
    check(!has_line_separator(script));
    check(script.find(expected) != std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = parse_ipc_request(text);

  // The request is exactly the JSON object with a non-empty command name.
  auto json = parse_json(text);
  bool well_formed = json && json->is_object() && json->contains("command") && (*json)["command"].is_string() &&
                     !(*json)["command"].get_ref<const std::string&>().empty();
  check(request.has_value() == well_formed);
  if (!request) {
    check(!request.error().empty());
    return 0;
  }
  check(Json(request->command) == (*json)["command"]);
  check(request->args == (json->contains("args") ? (*json)["args"] : Json::object()));

  check_envelope(request->args, "ok", request->args);
  check_envelope(std::unexpected(request->args), "err", request->args);
  check_event_script(request->command, request->args);
  check_bootstrap(request->command, request->args.is_string() ? request->args.get<std::string>() : "");
  return 0;
}
