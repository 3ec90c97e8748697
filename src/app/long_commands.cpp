/*
 * Makes long commands take turns on one process-wide mutex, held from construction to destruction
 * of a LongCommandTurn.
 */
#include "app/long_commands.h"

#include <utility>

namespace mirelo {

namespace {

std::mutex long_command_lock;

std::mutex hook_mutex;
std::function<void(std::string_view)> hook;

}  // namespace

LongCommandTurn::LongCommandTurn(std::string_view command) : lock(long_command_lock) {
  std::function<void(std::string_view)> call;
  {
    // The hook is copied out and called after hook_mutex is released, so it may replace itself
    // without deadlock.
    std::lock_guard guard(hook_mutex);
    call = hook;
  }
  if (call) call(command);
}

void set_long_command_hook_for_test(std::function<void(std::string_view command)> fn) {
  std::lock_guard guard(hook_mutex);
  hook = std::move(fn);
}

}  // namespace mirelo
