#include "base/async.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/panic.h"

namespace mirelo {
namespace detail {

// Everything the threads share, guarded by one mutex: the work here is handing
// closures around, so contention does not matter and one lock keeps it simple.
struct RuntimeState {
  explicit RuntimeState(RuntimeOptions o) : options(o) {
    options.max_workers = std::max<std::size_t>(options.max_workers, 1);
    options.min_workers = std::min(options.min_workers, options.max_workers);
  }

  RuntimeOptions options;

  mutable std::mutex mu;
  std::condition_variable work_cv;   // a task was queued, or stopping
  std::condition_variable timer_cv;  // the earliest due time changed, or stopping
  std::condition_variable stop_cv;   // stopping (sleepers)
  bool stopping = false;

  std::deque<Task> queue;
  std::size_t idle = 0;              // workers not running a task
  std::list<std::thread> workers;    // live workers
  std::vector<std::thread> retired;  // finished workers, not yet joined

  std::map<TimerKey, Task> timers;
  std::uint64_t next_seq = 0;
  std::thread timer_thread;

  std::mutex join_mu;  // one joiner at a time in shutdown()
};

}  // namespace detail

namespace {

using detail::RuntimeState;

// Which runtime's worker the current thread is, if any.
thread_local const RuntimeState* t_worker_of = nullptr;

// Bounded waits keep far-away deadlines away from the OS's timeout arithmetic;
// callers loop and wait again.
constexpr auto kMaxWaitSlice = std::chrono::hours(24);

SteadyClock::time_point deadline_after(SteadyClock::duration d) {
  const auto now = SteadyClock::now();
  if (d <= SteadyClock::duration::zero()) return now;
  if (d >= SteadyClock::time_point::max() - now) return SteadyClock::time_point::max();
  return now + d;
}

SteadyClock::time_point wait_slice_end(SteadyClock::time_point deadline) {
  const auto now = SteadyClock::now();
  return deadline - now > kMaxWaitSlice ? now + kMaxWaitSlice : deadline;
}

// An exception out of a task ends that task only; it goes to the panic hook.
void run_task(Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    report_panic(Panic{e.what(), std::source_location::current(), "async",
                       fmt::format("后台任务异常结束: {}", e.what())});
  } catch (...) {
    report_panic(Panic{std::nullopt, std::source_location::current(), "async", "后台任务异常结束: 未知异常"});
  }
}

// `idle` counts workers that are not running a task (waiting, or just started):
// the creator counts a new worker before it runs, so a burst of spawns does not
// start more threads than there are tasks.
void worker_loop(RuntimeState* s, std::list<std::thread>::iterator self) {
  t_worker_of = s;
  ensure_alt_signal_stack();
  std::unique_lock lk(s->mu);
  for (;;) {
    if (!s->queue.empty()) {
      Task task = std::move(s->queue.front());
      s->queue.pop_front();
      --s->idle;
      lk.unlock();
      run_task(task);
      task = nullptr;  // the closure dies outside the lock: its destructor may spawn
      lk.lock();
      ++s->idle;
      continue;
    }
    if (s->stopping) break;  // shutdown() joins us
    const bool woke = s->work_cv.wait_for(lk, s->options.idle_timeout,
                                          [s] { return !s->queue.empty() || s->stopping; });
    if (!woke && s->workers.size() > s->options.min_workers) {
      // Retire: hand our own thread object to whoever reaps next.
      s->retired.push_back(std::move(*self));
      s->workers.erase(self);
      break;
    }
  }
  --s->idle;
}

void start_worker_locked(RuntimeState* s) {
  auto it = s->workers.emplace(s->workers.end());
  try {
    *it = std::thread(worker_loop, s, it);
  } catch (...) {
    s->workers.erase(it);
    throw;
  }
  ++s->idle;
}

// Caller holds s->mu and has checked !stopping.
void enqueue_locked(RuntimeState* s, Task task) {
  s->queue.push_back(std::move(task));
  // Every queued task needs a waiting worker of its own; otherwise start one, so a
  // task never waits behind workers that are blocked for a long time.
  if (s->queue.size() > s->idle && s->workers.size() < s->options.max_workers) {
    try {
      start_worker_locked(s);
      return;
    } catch (const std::system_error& e) {
      log_error("async", "无法启动工作线程: {}", e.what());
    }
  }
  s->work_cv.notify_one();
}

std::vector<std::thread> take_retired_locked(RuntimeState* s) {
  std::vector<std::thread> out;
  out.swap(s->retired);
  return out;
}

void join_all(std::vector<std::thread>& threads) {
  for (auto& t : threads) t.join();
}

void timer_loop(RuntimeState* s) {
  std::unique_lock lk(s->mu);
  while (!s->stopping) {
    if (s->timers.empty()) {
      s->timer_cv.wait(lk);
      continue;
    }
    auto first = s->timers.begin();
    if (first->first.due <= SteadyClock::now()) {
      auto node = s->timers.extract(first);
      enqueue_locked(s, std::move(node.mapped()));
      continue;
    }
    s->timer_cv.wait_until(lk, wait_slice_end(first->first.due));
  }
}

}  // namespace

bool TimerHandle::cancel() {
  auto s = state_.lock();
  if (!s) return false;
  std::unique_lock lk(s->mu);
  auto node = s->timers.extract(key_);
  lk.unlock();
  return !node.empty();  // the closure, if any, dies here outside the lock
}

Runtime::Runtime(RuntimeOptions options) : state_(std::make_shared<RuntimeState>(options)) {
  RuntimeState* s = state_.get();
  std::lock_guard lk(s->mu);
  s->timer_thread = std::thread(timer_loop, s);
  for (std::size_t i = 0; i < s->options.min_workers; ++i) start_worker_locked(s);
}

Runtime::~Runtime() {
  if (t_worker_of == state_.get()) {
    log_error("async", "运行时不能在自己的工作线程上销毁");
    std::abort();
  }
  shutdown();
}

bool Runtime::spawn(Task task) {
  RuntimeState* s = state_.get();
  std::vector<std::thread> reaped;
  {
    std::lock_guard lk(s->mu);
    if (s->stopping) return false;
    enqueue_locked(s, std::move(task));
    reaped = take_retired_locked(s);
  }
  join_all(reaped);
  return true;
}

TimerHandle Runtime::spawn_after(SteadyClock::duration delay, Task task) {
  return spawn_at(deadline_after(delay), std::move(task));
}

TimerHandle Runtime::spawn_at(SteadyClock::time_point due, Task task) {
  RuntimeState* s = state_.get();
  std::lock_guard lk(s->mu);
  if (s->stopping) return {};
  detail::TimerKey key{due, s->next_seq++};
  const bool earliest = s->timers.empty() || key < s->timers.begin()->first;
  s->timers.emplace(key, std::move(task));
  if (earliest) s->timer_cv.notify_one();
  return TimerHandle(state_, key);
}

bool Runtime::sleep_for(SteadyClock::duration d) {
  RuntimeState* s = state_.get();
  const auto deadline = deadline_after(d);
  std::unique_lock lk(s->mu);
  while (!s->stopping) {
    if (SteadyClock::now() >= deadline) return true;
    s->stop_cv.wait_until(lk, wait_slice_end(deadline));
  }
  return false;
}

void Runtime::shutdown() {
  RuntimeState* s = state_.get();
  std::map<detail::TimerKey, Task> dropped;
  {
    std::lock_guard lk(s->mu);
    if (!s->stopping) {
      s->stopping = true;
      dropped.swap(s->timers);
      s->work_cv.notify_all();
      s->timer_cv.notify_all();
      s->stop_cv.notify_all();
    }
  }
  dropped.clear();               // closures die outside the lock
  if (t_worker_of == s) return;  // cannot join ourselves; the destructor does

  std::lock_guard join_lk(s->join_mu);
  if (s->timer_thread.joinable()) s->timer_thread.join();
  // Workers drain the queue, then exit.  None is started or retired once stopping
  // is set, so the list is final and can be joined in place without the lock.
  std::vector<std::thread> retired;
  {
    std::lock_guard lk(s->mu);
    retired = take_retired_locked(s);
  }
  join_all(retired);
  for (auto& t : s->workers) {
    if (t.joinable()) t.join();
  }
  std::lock_guard lk(s->mu);
  s->workers.clear();
}

std::size_t Runtime::worker_count() const {
  std::lock_guard lk(state_->mu);
  return state_->workers.size();
}

}  // namespace mirelo
