#include "app/dispatcher.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include <fmt/core.h>

#include "app/command_def.h"
#include "app/window_guard.h"
#include "base/log.h"
#include "base/panic.h"

namespace mirelo {

namespace cmd {

std::string state_not_managed(std::string_view key, std::string_view command) {
  return fmt::format("command {} needs the state `{}`, which is not registered", command, key);
}

std::string bytes_payload(std::string_view key, std::string_view command) {
  return fmt::format(
      "invalid args `{}` for command `{}`: a JSON value was expected, but the request carried raw bytes", key,
      command);
}

void add(CommandList& list, std::initializer_list<Declared> commands) {
  for (const Declared& d : commands) list.push_back(d.spec);
}

namespace detail {

std::optional<std::string> gate_refusal(std::uint8_t gates, const CommandCall& call) {
  if ((gates & kMainWindowOnly) != 0) {
    if (auto r = require_main_window(call.window_label); !r) return std::move(r.error());
  }
  if ((gates & kDeveloperOnly) != 0 && !call.ctx.developer_mode.load(std::memory_order_relaxed)) {
    return std::string(kDeveloperOnlyText);
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace cmd

namespace {

std::vector<CommandSpec> build_table() {
  cmd::CommandList list;
  cmd::add_shell_and_storage_commands(list);
  cmd::add_persona_and_chat_commands(list);
  cmd::add_life_and_social_commands(list);
  cmd::add_map_pet_and_update_commands(list);
  std::sort(list.begin(), list.end(),
            [](const CommandSpec& a, const CommandSpec& b) { return a.name < b.name; });
  auto twice = std::adjacent_find(
      list.begin(), list.end(), [](const CommandSpec& a, const CommandSpec& b) { return a.name == b.name; });
  if (twice != list.end()) {
    // A table that names a command twice is a build mistake; refuse to run with it.
    log_error("ipc", "command {} is declared twice", twice->name);
    std::abort();
  }
  return list;
}

}  // namespace

std::span<const CommandSpec> command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  auto table = command_table();
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const CommandSpec& spec, std::string_view n) { return spec.name < n; });
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

std::string command_not_found(std::string_view command) {
  return fmt::format("command {} not found", command);
}

InvokeReply run_command(const CommandSpec& spec, AppContext& ctx, const InvokeRequest& request) {
  CommandCall call{ctx, spec.name, request.window_label, request.body};
  try {
    return spec.run(call, spec.gates);
  } catch (const std::exception& e) {
    // A body that throws must not take the event loop (or a worker) down with it;
    // the panic hook logs it (and reports it when the user opted in).
    std::string text = fmt::format("command {} failed: {}", spec.name, e.what());
    report_panic(Panic{e.what(), std::source_location::current(), "ipc", text});
    return std::unexpected(Json(std::move(text)));
  } catch (...) {
    std::string text = fmt::format("command {} failed", spec.name);
    report_panic(Panic{std::nullopt, std::source_location::current(), "ipc", text});
    return std::unexpected(Json(std::move(text)));
  }
}

bool invoke_handler(AppContext& ctx, InvokeRequest request, Responder respond) {
  const CommandSpec* spec = find_command(request.command);
  if (spec == nullptr) return false;
  if (spec->mode == RunMode::kSync) {
    respond(run_command(*spec, ctx, request));
    return true;
  }
  // The shared state lets the responder answer even when the runtime refuses
  // the task (it is shutting down): the page gets an error, never silence.
  auto job = std::make_shared<std::pair<InvokeRequest, Responder>>(std::move(request), std::move(respond));
  bool started = ctx.runtime.spawn([spec, &ctx, job] { job->second(run_command(*spec, ctx, job->first)); });
  if (!started) {
    job->second(std::unexpected(
        Json(fmt::format("command {} was not started: the application is shutting down", spec->name))));
  }
  return true;
}

}  // namespace mirelo
