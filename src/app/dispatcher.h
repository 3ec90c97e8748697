// The IPC dispatcher: every command a page invokes by name enters here.  The
// table is closed (exact, case-sensitive names); each command decodes its
// arguments in its declared order, then makes its window and developer
// refusals, then runs its body, on the calling thread (sync) or as a task of the
// runtime (async).  The request is answered exactly once.
//
// Commands are declared in the commands_*.cpp files (see command_def.h for how
// one is declared and how a body is wired).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/context.h"
#include "base/json_value.h"

namespace mirelo {

// A body sent as raw bytes instead of a JSON value.
struct RawBytes {
  std::string bytes;
};

// The argument body: normally a JSON object keyed by the camelCase argument names.
using InvokeBody = std::variant<Json, RawBytes>;

struct InvokeRequest {
  std::string command;
  InvokeBody body = Json::object();
  std::string window_label;  // the calling window, as the shell knows it
};

// Success with the command's value (null for none), or an error value: the
// error text as a JSON string (a few pet-window commands answer an object).
using InvokeReply = std::expected<Json, Json>;
using Responder = std::move_only_function<void(InvokeReply)>;

inline constexpr std::string_view kDeveloperOnlyText = "调试命令仅开发者模式可用（连点版本号 7 次解锁）";

// Handles one request.  False when the name is not in the table: the request is
// dropped unanswered and the shell answers with command_not_found().  True when
// the request was answered (sync) or handed to a task that will answer it
// (async).  Call it on the event-loop thread, one request at a time.
bool invoke_handler(AppContext& ctx, InvokeRequest request, Responder respond);

// The shell's answer for a name that is not in the table.
std::string command_not_found(std::string_view command);

// --- The table, for the hosts, the tests and the fuzzer ---------------------

enum class RunMode : std::uint8_t { kSync, kAsync };

enum CommandGate : std::uint8_t {
  kNoGate = 0,
  kMainWindowOnly = 1,
  kDeveloperOnly = 2,
};

struct ParamInfo {
  std::string_view key;  // the argument key, or the injected state's key
  std::string type;      // "text", "int32/null", "list of MapChunkWire"; empty when injected
  bool injected = false;
};

struct CommandCall {
  AppContext& ctx;
  std::string_view command;
  std::string_view window_label;
  const InvokeBody& body;
};

struct CommandSpec {
  std::string_view name;
  RunMode mode = RunMode::kSync;
  std::uint8_t gates = kNoGate;
  std::vector<ParamInfo> params;  // in decoding order
  std::function<InvokeReply(const CommandCall&, std::uint8_t gates)> run;
};

// Every command, sorted by name.
std::span<const CommandSpec> command_table();
// Exact lookup; null when the name is not a command.
const CommandSpec* find_command(std::string_view name);

// Decodes, refuses and runs one command on the calling thread (what a sync
// command does inside invoke_handler and an async one inside its task).  Never
// throws: an exception out of a body is answered as an error.
InvokeReply run_command(const CommandSpec& spec, AppContext& ctx, const InvokeRequest& request);

}  // namespace mirelo
