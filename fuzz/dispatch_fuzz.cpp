// Feeds command names and argument bytes to the IPC dispatcher of a started
// application (headless shell, real database in a temporary folder).
//
// Input: byte 0 holds flags (see below), then, when the name comes from the
// table, one byte choosing it; the rest is the argument body.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "app/context.h"
#include "app/dispatcher.h"
#include "app/setup.h"
#include "base/json_read.h"
#include "base/log.h"
#include "fuzz_check.h"
#include "platform/headless_shell.h"

namespace {

using namespace mirelo;

constexpr std::uint8_t kNameFromTable = 1;   // else the name is the bytes up to a 0 byte
constexpr std::uint8_t kRawBytes = 2;        // the body is raw bytes, not JSON
constexpr std::uint8_t kKeyedFragments = 4;  // the body is built from the command's own keys
constexpr std::uint8_t kDeveloper = 8;
// Bits 4-5: the calling window.
constexpr std::string_view kLabels[] = {"main", "pet", "toast", "goose"};

// Commands that read or write files at a path the caller names: fuzzing them
// would scatter archives over the machine.  Their argument decoding is the
// same machinery the other commands exercise.
constexpr std::string_view kOutsidePaths[] = {"export_backup",   "import_backup",   "export_histories_markdown",
                                              "export_relgraph", "import_relgraph", "export_dorarudar",
                                              "import_dorarudar", "import_vrm_model", "export_diagnostic"};

bool touches_outside_paths(std::string_view name) {
  for (std::string_view n : kOutsidePaths) {
    if (n == name) return true;
  }
  return false;
}

struct App {
  HeadlessShell shell;
  Runtime runtime;
  AppContext ctx{shell, runtime};
};

void quiet(void*, bool, std::string_view) {}

App& app() {
  static App* instance = [] {
    set_log_sink(&quiet, nullptr);
    const std::string dir = fuzz::temp_folder("dispatch-fuzz").string();
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    auto* a = new App;
    if (!setup_app(a->ctx)) abort();
    return a;
  }();
  return *instance;
}

// The argument object from 0-separated fragments, one per keyed parameter in
// order: a fragment that is JSON is used as such, any other as a string; an
// empty one leaves the key out.
Json keyed_body(const CommandSpec& spec, std::string_view rest) {
  Json args = Json::object();
  for (const ParamInfo& p : spec.params) {
    if (p.injected) continue;
    std::size_t end = rest.find('\0');
    std::string_view fragment = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (fragment.empty()) continue;
    auto value = parse_json(fragment);
    args[std::string(p.key)] = value ? *value : Json(std::string(fragment));
  }
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  App& a = app();
  if (size < 2) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::uint8_t flags = data[0];
  input.remove_prefix(1);

  auto table = command_table();
  InvokeRequest request;
  const CommandSpec* spec = nullptr;
  if (flags & kNameFromTable) {
    spec = &table[static_cast<std::uint8_t>(input[0]) % table.size()];
    request.command = std::string(spec->name);
    input.remove_prefix(1);
  } else {
    std::size_t end = input.find('\0');
    request.command = std::string(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    spec = find_command(request.command);
  }
  if (touches_outside_paths(request.command)) return 0;
  request.window_label = std::string(kLabels[(flags >> 4) & 3]);
  if (flags & kRawBytes) {
    request.body = RawBytes{std::string(input)};
  } else if ((flags & kKeyedFragments) && spec != nullptr) {
    request.body = keyed_body(*spec, input);
  } else {
    auto body = parse_json(input);
    if (!body) return 0;
    request.body = std::move(*body);
  }
  a.ctx.developer_mode.store((flags & kDeveloper) != 0);

  auto replies = std::make_shared<std::atomic<int>>(0);
  auto reply = std::make_shared<std::promise<void>>();
  auto answered = reply->get_future();
  bool found = invoke_handler(a.ctx, std::move(request), [replies, reply](InvokeReply r) {
    // Every reply is a value or an error value; an error is text or an object.
    if (!r && !r.error().is_string() && !r.error().is_object()) abort();
    if (replies->fetch_add(1) != 0) abort();  // answered twice
    reply->set_value();
  });
  if (found != (spec != nullptr)) abort();
  if (!found) {
    if (replies->load() != 0) abort();
    return 0;
  }
  if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) abort();
  return 0;
}
