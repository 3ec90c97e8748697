// The back-end's task runtime.  Tasks are plain blocking functions (database
// calls, HTTP requests that may block for a minute or two) run on worker threads.
//
// Workers: the pool keeps `min_workers` threads and starts another one whenever a
// task arrives and no idle worker is waiting for it, up to `max_workers`; extra
// workers retire after `idle_timeout` without work.  So a task never waits behind
// a blocked model call unless the cap is reached.
//
// Timers: one timer thread owns every due time and runs no task itself; at the due
// time it hands the task to the pool like `spawn` does.  A timer therefore fires
// on time even while every existing worker is blocked.
//
// Locks: since tasks are threads, a lock that a task holds across blocking calls
// (one run at a time, a second caller waits) is a plain std::mutex held with
// std::lock_guard; the pool grows past the waiting workers.  `TryGuard` below is
// the "skip when already running" form.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace mirelo {

using SteadyClock = std::chrono::steady_clock;
using Task = std::move_only_function<void()>;

struct RuntimeOptions {
  std::size_t min_workers = 4;    // kept alive while idle
  std::size_t max_workers = 128;  // beyond it, tasks wait in the queue
  SteadyClock::duration idle_timeout = std::chrono::seconds(30);
};

namespace detail {
struct RuntimeState;
struct TimerKey {
  SteadyClock::time_point due;
  std::uint64_t seq;
  auto operator<=>(const TimerKey&) const = default;
};
}  // namespace detail

// Refers to one timer of `spawn_after` / `spawn_at`.  Dropping the handle leaves
// the timer running; copies refer to the same timer.
class TimerHandle {
 public:
  TimerHandle() = default;

  // True when this call stopped the task from ever running; false when it has
  // already been handed to the pool, was cancelled before, or the runtime has shut
  // down.  The task's closure is destroyed before a successful cancel returns.
  bool cancel();

 private:
  friend class Runtime;
  TimerHandle(std::weak_ptr<detail::RuntimeState> state, detail::TimerKey key)
      : state_(std::move(state)), key_(key) {}

  std::weak_ptr<detail::RuntimeState> state_;
  detail::TimerKey key_{};
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();  // shutdown(); must not run on one of this runtime's workers
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` once on a worker, detached.  Any thread may call it.  False (and
  // `task` is dropped unrun) once shutdown has begun.  An exception leaving the task
  // is logged and swallowed.
  bool spawn(Task task);

  // Runs `task` as by `spawn` once the delay has passed / the due time is reached
  // (at once when it already has).  After shutdown has begun the task is dropped
  // and the handle's cancel() answers false.
  TimerHandle spawn_after(SteadyClock::duration delay, Task task);
  TimerHandle spawn_at(SteadyClock::time_point due, Task task);

  // Blocks the calling thread for `d`.  True when the time passed; false at once
  // when the runtime is shutting down (also when that starts during the wait), so
  // a looping task can end.
  bool sleep_for(SteadyClock::duration d);

  // Stops taking work, drops pending timers, wakes sleepers, lets running and
  // already queued tasks finish, and joins every thread.  Idempotent; safe from any
  // thread.  Called from one of this runtime's own tasks it only starts the stop
  // and returns (the destructor joins).
  void shutdown();

  // Live worker threads (started and not yet retired or joined).
  std::size_t worker_count() const;

 private:
  std::shared_ptr<detail::RuntimeState> state_;
};

// Runs `fn` as a task and waits at most `limit` for its result.  Empty when the
// limit passed first or the runtime refused the task; `fn` then goes on running
// on its worker and its result is dropped.  An exception from `fn` that arrives in
// time is rethrown here instead of being logged.
template <typename F>
auto run_with_timeout(Runtime& runtime, SteadyClock::duration limit, F fn)
    -> std::optional<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<T>, "run_with_timeout needs a result");
  std::packaged_task<T()> job(std::move(fn));
  std::future<T> result = job.get_future();
  if (!runtime.spawn([job = std::move(job)]() mutable { job(); })) return std::nullopt;
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// "One run at a time" over a process-wide flag: takes the flag when it is free
// (compare-and-swap false -> true) and gives it back when the guard is destroyed,
// on every way out.  A guard that did not get the flag leaves it alone; its caller
// skips the work.
class TryGuard {
 public:
  explicit TryGuard(std::atomic<bool>& flag) {
    bool expected = false;
    if (flag.compare_exchange_strong(expected, true, std::memory_order_acquire)) flag_ = &flag;
  }
  ~TryGuard() {
    if (flag_ != nullptr) flag_->store(false, std::memory_order_release);
  }
  TryGuard(const TryGuard&) = delete;
  TryGuard& operator=(const TryGuard&) = delete;

  bool owns() const { return flag_ != nullptr; }
  explicit operator bool() const { return owns(); }

 private:
  std::atomic<bool>* flag_ = nullptr;
};

}  // namespace mirelo
