#include "base/panic.h"

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/log.h"

namespace mirelo {

namespace {

void default_hook(const Panic& panic) { log_line(true, panic.log_tag, panic.log_text); }

std::mutex g_hook_mutex;
std::shared_ptr<const PanicHook> g_hook;  // null: default_hook

// The thread's own alternate stack, if it made one; unset and freed at exit.
struct AltStack {
  void* memory = nullptr;
  std::size_t size = 0;
  ~AltStack() {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(memory);
  }
};

}  // namespace

PanicHook current_panic_hook() {
  std::lock_guard lock(g_hook_mutex);
  if (g_hook == nullptr) return default_hook;
  return *g_hook;
}

void set_panic_hook(PanicHook hook) {
  auto next = std::make_shared<const PanicHook>(std::move(hook));
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(next);
}

void report_panic(const Panic& panic) {
  std::shared_ptr<const PanicHook> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  try {
    if (hook != nullptr && *hook) {
      (*hook)(panic);
    } else {
      default_hook(panic);
    }
  } catch (...) {
    // A hook that fails must not turn a caught exception into a dead process.
  }
}

void ensure_alt_signal_stack() {
  thread_local AltStack mine;
  if (mine.memory != nullptr) return;
  stack_t current{};
  // A stack set by someone else (a sanitizer runtime sets its own) stays theirs.
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  constexpr std::size_t kSize = 64 * 1024;
  void* memory = std::malloc(kSize);
  if (memory == nullptr) return;
  stack_t next{};
  next.ss_sp = memory;
  next.ss_size = kSize;
  if (sigaltstack(&next, nullptr) != 0) {
    std::free(memory);
    return;
  }
  mine.memory = memory;
  mine.size = kSize;
}

}  // namespace mirelo
