/*
 * Exercises a worker-pool runtime with timers, a helper that bounds a call by a timeout, and a
 * scope guard over an atomic flag. Tests typically hand the runtime a closure that sets a promise
 * or bumps an atomic, while the test thread waits on the matching future with a bound, so a hang
 * becomes a failure. Where workers must be busy, tasks park on a shared future and a latch tells
 * the test that they really run. Timer checks that depend on registering or cancelling before a
 * due time run in rounds with a growing margin. Shared results are mostly read after shutdown(),
 * when no task can touch them.
 */
#include "base/async.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;

// Bound for "it happened rather than hung"; never a speed claim.  Generous, since
// a loaded machine running the sanitizer build can stall a thread for seconds.
constexpr auto kNoHang = 30s;

// Leaves the future unconsumed. A stored exception counts as ready too, and a timeout gives false
// instead of blocking the test for good.
bool wait_ready(std::future<void>& f) { return f.wait_for(kNoHang) == std::future_status::ready; }

// Polls until `pred` holds or kNoHang passes.
template <typename Pred>
bool eventually(Pred pred) {
  // The deadline is looked at only after `pred` has failed, so `pred` runs at least once and a
  // late success still counts.
  const auto end = SteadyClock::now() + kNoHang;
  while (!pred()) {
    if (SteadyClock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Runs `round(margin)` with a growing margin until a round reports that the
// machine kept up with it.  A timer test needs its set-up done before a due time
// a margin ahead; on a machine stalled past that margin the round proves nothing
// and is repeated with more room instead of failing.  A round that kept up makes
// all of its checks.
template <typename Round>
void with_growing_margin(Round round) {
  // Gives at most four rounds, with margins of 50ms, 200ms, 800ms and 3.2s; the next, 12.8s, is
  // over the limit. Each round must build its own runtime and state, since nothing is reset
  // between them.
  for (SteadyClock::duration margin = 50ms; margin <= 4s; margin *= 4) {
    if (round(margin)) return;
  }
  ADD_FAILURE() << "the machine did not keep up even with the largest margin";
}

// Each task owns one counter, so a lost task shows as 0 and a task run twice as 2.
TEST(Runtime, SpawnFromManyThreadsRunsEveryTaskOnce) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 400;
  // Sized once up front because atomics can be neither copied nor moved; 8 * 400 gives 3200
  // counters, all starting at 0.
  std::vector<std::atomic<int>> runs(kThreads * kPerThread);
  {
    Runtime rt({.min_workers = 2, .max_workers = 16});
    std::vector<std::thread> spawners;
    for (int t = 0; t < kThreads; ++t) {
      // `t` is copied since the loop changes it while the threads already run. The rest may go by
      // reference, because the threads are joined before those objects end.
      spawners.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          // Gives every (t, i) pair its own index, for example t = 2 and i = 5 give 805.
          const int slot = t * kPerThread + i;
          EXPECT_TRUE(rt.spawn([&runs, slot] { runs[slot].fetch_add(1); }));
        }
      });
    }
    // Must come before shutdown(): a spawn made after it is refused and would fail the check in
    // the spawner.
    for (auto& s : spawners) s.join();
    rt.shutdown();  // accepted tasks all run before it returns
  }
  for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
}

TEST(Runtime, TasksSpawnedFromTasksRun) {
  Runtime rt({.min_workers = 1, .max_workers = 4});
  std::promise<void> done;
  auto fut = done.get_future();
  // The inner result is not checked here; a refused inner spawn shows up as `done` never being
  // set.
  ASSERT_TRUE(rt.spawn([&] { rt.spawn([&] { done.set_value(); }); }));
  EXPECT_TRUE(wait_ready(fut));
}

// The pool grows past blocked workers, and a timer is handed to a fresh worker.
TEST(Runtime, TimerFiresWhileEveryWorkerIsBlocked) {
  // Lies between min_workers and max_workers, so all six can run together only if the pool grows,
  // and it has room to do so.
  constexpr int kBlocked = 6;
  Runtime rt({.min_workers = 2, .max_workers = 32});
  std::latch started(kBlocked);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < kBlocked; ++i) {
    // Each task holds its own copy of the shared future, which lets several threads wait on the
    // same state without sharing one future object.
    ASSERT_TRUE(rt.spawn([&started, released] {
      started.count_down();
      released.wait();
    }));
  }
  // No task can finish before `release` is set, so passing the latch proves that six workers exist
  // at the same time.
  started.wait();  // more tasks than the initial workers are blocked at once
  EXPECT_GE(rt.worker_count(), static_cast<std::size_t>(kBlocked));

  std::promise<void> fired;
  auto fut = fired.get_future();
  rt.spawn_after(50ms, [&] { fired.set_value(); });
  EXPECT_TRUE(wait_ready(fut));

  // Plain tasks have to get through as well as timers while the six are still parked.
  std::promise<void> ran;
  auto ran_fut = ran.get_future();
  ASSERT_TRUE(rt.spawn([&] { ran.set_value(); }));
  EXPECT_TRUE(wait_ready(ran_fut));
  release.set_value();
}

// Two parked tasks use up the cap. A third must be accepted and queued, without a new worker, and
// run once one of the two is free.
TEST(Runtime, AtTheCapTasksWaitForAFreeWorker) {
  Runtime rt({.min_workers = 1, .max_workers = 2});
  std::latch started(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(rt.spawn([&started, released] {
      started.count_down();
      released.wait();
    }));
  }
  started.wait();
  std::promise<void> third;
  auto third_fut = third.get_future();
  ASSERT_TRUE(rt.spawn([&] { third.set_value(); }));
  EXPECT_EQ(rt.worker_count(), 2u);
  // A slow machine cannot make this fail: the third task has no worker until `release` is set, so
  // the wait runs out however long it takes.
  EXPECT_EQ(third_fut.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(wait_ready(third_fut));
}

TEST(Runtime, ExtraWorkersRetireWhenIdle) {
  // The short idle_timeout lets surplus workers leave within the test; min_workers is the floor
  // that the count must come back to.
  Runtime rt({.min_workers = 1, .max_workers = 8, .idle_timeout = 20ms});
  std::latch started(5);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(rt.spawn([&started, released] {
      started.count_down();
      released.wait();
    }));
  }
  started.wait();
  // Exact, since each of the five parked tasks holds a worker and nothing else asks for one.
  EXPECT_EQ(rt.worker_count(), 5u);
  release.set_value();
  // Polled because workers leave on their own some time after going idle, not at the moment
  // `release` is set.
  EXPECT_TRUE(eventually([&] { return rt.worker_count() == 1; }));

  // The runtime still works with the remaining worker, and grows again on demand.
  std::promise<void> ran;
  auto fut = ran.get_future();
  ASSERT_TRUE(rt.spawn([&] { ran.set_value(); }));
  EXPECT_TRUE(wait_ready(fut));
}

TEST(Runtime, TimersFireInDueOrder) {
  with_growing_margin([](SteadyClock::duration margin) {
    Runtime rt({.min_workers = 1, .max_workers = 1});  // one worker: hand-off order is run order
    std::mutex mu;
    std::vector<int> order;
    std::promise<void> done;
    auto fut = done.get_future();
    // In the first round the timers are due 70ms, 50ms and 60ms after this point, in the order
    // they are registered below. Registration order would give 3, 1, 2 and so cannot pass for due
    // order.
    const auto base = SteadyClock::now() + margin;
    // The timer due last sets `done`, so in a correct run the other two have pushed their numbers
    // before the test wakes.
    rt.spawn_at(base + 20ms, [&] {
      std::lock_guard lk(mu);
      order.push_back(3);
      done.set_value();
    });
    rt.spawn_at(base, [&] {
      std::lock_guard lk(mu);
      order.push_back(1);
    });
    rt.spawn_at(base + 10ms, [&] {
      std::lock_guard lk(mu);
      order.push_back(2);
    });
    // All three must be registered before the first is due, or the order shows nothing.
    const bool kept_up = SteadyClock::now() < base;
    // Waits even in a round that fell behind, since the closures refer to this round's locals.
    EXPECT_TRUE(wait_ready(fut));
    rt.shutdown();  // every timer has run: nothing touches `order` any more
    if (!kept_up) return false;
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    return true;
  });
}

// Covers both ways to be late: an absolute time one hour ago and a negative delay. Neither may be
// refused or wait.
TEST(Runtime, DueTimeInThePastRunsAtOnce) {
  Runtime rt({.min_workers = 1});
  std::promise<void> a, b;
  auto fa = a.get_future(), fb = b.get_future();
  rt.spawn_at(SteadyClock::now() - 1h, [&] { a.set_value(); });
  rt.spawn_after(-5s, [&] { b.set_value(); });
  EXPECT_TRUE(wait_ready(fa));
  EXPECT_TRUE(wait_ready(fb));
}

TEST(Runtime, CancelledTimerNeverFires) {
  with_growing_margin([](SteadyClock::duration margin) {
    // Declared outside the runtime's block, so a closure that still runs while the runtime is torn
    // down writes to a live flag.
    std::atomic<bool> cancelled_ran{false};
    // A token for the closure's lifetime: once the local pointer is reset, the closure holds the
    // only strong reference and `watch` expires exactly when the closure is destroyed.
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    {
      Runtime rt({.min_workers = 1});
      const auto start = SteadyClock::now();
      TimerHandle h = rt.spawn_after(margin, [&, alive] { cancelled_ran = true; });
      alive.reset();
      // Copies name the same timer, so cancelling through `h` must make the copy answer false as
      // well.
      TimerHandle copy = h;
      const bool cancelled = h.cancel();
      // A cancel that came after the due time may rightly find the timer gone.
      if (!cancelled && SteadyClock::now() - start >= margin) return false;
      EXPECT_TRUE(cancelled);
      EXPECT_TRUE(watch.expired()) << "a cancelled timer must not keep its closure";
      EXPECT_FALSE(h.cancel());
      EXPECT_FALSE(copy.cancel());

      // A later timer as a fence: once it fired, the cancelled one's due time passed.
      std::promise<void> fence;
      auto fut = fence.get_future();
      // Its delay starts later and is 100ms longer than the cancelled one's, so it is due after it
      // in every round.
      rt.spawn_after(margin + 100ms, [&] { fence.set_value(); });
      EXPECT_TRUE(wait_ready(fut));
      rt.shutdown();  // anything already handed off has run by now
    }
    EXPECT_FALSE(cancelled_ran.load());
    return true;
  });
}

TEST(Runtime, CancelAfterFiringAnswersFalse) {
  Runtime rt({.min_workers = 1});
  std::promise<void> fired;
  auto fut = fired.get_future();
  TimerHandle h = rt.spawn_after(1ms, [&] { fired.set_value(); });
  ASSERT_TRUE(wait_ready(fut));
  // cancel() answers true only when it stopped a pending timer; here the closure has already run.
  EXPECT_FALSE(h.cancel());
  // A default-made handle names no timer, and cancelling it is allowed.
  EXPECT_FALSE(TimerHandle{}.cancel());
}

// The sum tells which closures ran: 10 is the second alone, 1 the first alone, 11 both and 0
// neither. Due time alone must therefore not identify a timer.
TEST(Runtime, CancelOneOfTwoTimersWithTheSameDueTime) {
  with_growing_margin([](SteadyClock::duration margin) {
    Runtime rt({.min_workers = 1, .max_workers = 1});
    std::atomic<int> which{0};
    std::promise<void> fence;
    auto fut = fence.get_future();
    const auto due = SteadyClock::now() + margin;
    TimerHandle first = rt.spawn_at(due, [&] { which += 1; });
    rt.spawn_at(due, [&] { which += 10; });
    // Due after both and run by the same single worker, so it cannot overtake them.
    rt.spawn_at(due + 10ms, [&] { fence.set_value(); });
    const bool cancelled = first.cancel();
    // Read after the cancel, so a true value proves that the cancel also came before the due time.
    const bool kept_up = SteadyClock::now() < due;
    EXPECT_TRUE(wait_ready(fut));
    rt.shutdown();  // both timers have run or been dropped
    // A cancel that came after the due time may rightly find the timer gone.
    if (!cancelled && !kept_up) return false;
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(which.load(), 10);
    return true;
  });
}

// The answer true means that the sleep was not cut short by shutdown, and it holds for zero and
// negative lengths too. ShutdownLetsRunningAndQueuedTasksFinish relies on this to probe for
// shutdown with a zero sleep.
TEST(Runtime, SleepRunsItsTimeOutsideShutdown) {
  Runtime rt({.min_workers = 1});
  const auto start = SteadyClock::now();
  EXPECT_TRUE(rt.sleep_for(20ms));
  EXPECT_GE(SteadyClock::now() - start, 20ms);
  EXPECT_TRUE(rt.sleep_for(0ms));
  EXPECT_TRUE(rt.sleep_for(-1s));
}

TEST(Runtime, SleepEndsEarlyOnShutdown) {
  Runtime rt({.min_workers = 1});
  std::latch sleeping(1);
  std::promise<bool> result;
  auto fut = result.get_future();
  ASSERT_TRUE(rt.spawn([&] {
    sleeping.count_down();
    result.set_value(rt.sleep_for(1h));
  }));
  // The latch drops just before the sleep starts, so shutdown may arrive shortly before or during
  // it. The task must get false either way.
  sleeping.wait();
  const auto start = SteadyClock::now();
  rt.shutdown();
  EXPECT_LT(SteadyClock::now() - start, kNoHang);
  // No waiting is allowed here: shutdown() has returned, so the task must already have delivered
  // its answer.
  ASSERT_EQ(fut.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(fut.get());
  EXPECT_FALSE(rt.sleep_for(1h)) << "sleeping after shutdown must not block";
  // The largest duration cannot be added to the current time without overflow, which makes it
  // worth its own check.
  EXPECT_FALSE(rt.sleep_for(SteadyClock::duration::max()));
}

TEST(Runtime, ShutdownDropsPendingTimersAndRefusesWork) {
  std::atomic<int> ran{0};
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  Runtime rt({.min_workers = 1});
  TimerHandle pending = rt.spawn_after(1h, [&, alive] { ++ran; });
  // A due time at the very end of the clock's range must neither fire early through overflow nor
  // hold up shutdown.
  rt.spawn_at(SteadyClock::time_point::max(), [&] { ++ran; });
  alive.reset();
  const auto start = SteadyClock::now();
  rt.shutdown();
  EXPECT_LT(SteadyClock::now() - start, kNoHang);
  EXPECT_TRUE(watch.expired()) << "dropped timers release their closures";
  EXPECT_FALSE(pending.cancel());

  EXPECT_FALSE(rt.spawn([&] { ++ran; }));
  // After shutdown a timer request still returns a handle, but one with nothing to cancel.
  TimerHandle late = rt.spawn_after(1ms, [&] { ++ran; });
  EXPECT_FALSE(late.cancel());
  rt.shutdown();  // idempotent
  EXPECT_EQ(ran.load(), 0);
  // Shutdown goes below min_workers, which only holds while the runtime is running.
  EXPECT_EQ(rt.worker_count(), 0u);
}

TEST(Runtime, ShutdownLetsRunningAndQueuedTasksFinish) {
  // With a single worker, the three tasks spawned later have to stay queued behind the parked one.
  Runtime rt({.min_workers = 1, .max_workers = 1});
  std::latch started(1);
  std::promise<void> release;
  auto released = release.get_future();
  std::atomic<int> finished{0};
  std::atomic<bool> spawn_during_shutdown{true};
  ASSERT_TRUE(rt.spawn([&] {
    started.count_down();
    released.wait();
    // Shutdown has begun by now: the sleep says so, and new work is refused.
    EXPECT_FALSE(rt.sleep_for(1h));
    spawn_during_shutdown = rt.spawn([] {});
    ++finished;
  }));
  started.wait();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rt.spawn([&] { ++finished; }));  // queued at the cap

  // shutdown() blocks until the accepted tasks are done, and the first one waits for `release`, so
  // it needs a thread of its own.
  std::thread stopper([&] { rt.shutdown(); });
  // A zero sleep answers true until shutdown begins. Releasing the task before that would let it
  // sleep its full hour and have its spawn accepted.
  ASSERT_TRUE(eventually([&] { return !rt.sleep_for(0ms); }));  // stop has begun
  release.set_value();
  stopper.join();
  // One running task plus three queued ones; the refused spawn adds nothing.
  EXPECT_EQ(finished.load(), 4);
  EXPECT_FALSE(spawn_during_shutdown.load());
}

TEST(Runtime, ShutdownFromOwnTaskDoesNotDeadlock) {
  auto rt = std::make_unique<Runtime>(RuntimeOptions{.min_workers = 2});
  std::promise<void> done;
  auto fut = done.get_future();
  ASSERT_TRUE(rt->spawn([&] {
    // Runs on one of the runtime's own workers, and a thread cannot join itself, so the call has
    // to return without waiting for this worker.
    rt->shutdown();
    done.set_value();
  }));
  ASSERT_TRUE(wait_ready(fut));
  EXPECT_FALSE(rt->spawn([] {}));
  rt.reset();  // joins from outside
}

TEST(Runtime, ExceptionInTaskIsLoggedAndRuntimeKeepsWorking) {
  // Declared before the runtime, so it is still there for anything a worker logs until the runtime
  // is gone.
  test::LogCapture capture;
  Runtime rt({.min_workers = 1, .max_workers = 1});  // the same worker must survive
  ASSERT_TRUE(rt.spawn([] { throw std::runtime_error("boom"); }));
  // An int carries no what() text, so this takes the path that logs the generic message.
  ASSERT_TRUE(rt.spawn([] { throw 42; }));
  std::promise<void> ran;
  auto fut = ran.get_future();
  rt.spawn_after(1ms, [] { throw std::logic_error("timer boom"); });
  // Due after the throwing timer and run by the same worker, so once `ran` is set all three throws
  // have been dealt with.
  rt.spawn_after(5ms, [&] { ran.set_value(); });
  ASSERT_TRUE(wait_ready(fut));
  rt.shutdown();

  for (const char* want : {"[async] 后台任务异常结束: boom", "[async] 后台任务异常结束: 未知异常",
                           "[async] 后台任务异常结束: timer boom"}) {
    // Stays false both when the text is missing and when it was logged at a level other than
    // error.
    bool logged_as_error = false;
    for (const auto& line : capture.lines())
      if (line.text == want) logged_as_error = line.is_error;
    EXPECT_TRUE(logged_as_error) << want;
  }
}

TEST(Runtime, MoveOnlyTasksAreAccepted) {
  Runtime rt({.min_workers = 1});
  auto value = std::make_unique<int>(7);
  std::promise<int> got;
  auto fut = got.get_future();
  // The captured unique_ptr makes the closure impossible to copy, so the runtime must move it all
  // the way to the worker.
  ASSERT_TRUE(rt.spawn([v = std::move(value), &got] { got.set_value(*v); }));
  ASSERT_EQ(fut.wait_for(kNoHang), std::future_status::ready);
  EXPECT_EQ(fut.get(), 7);
}

TEST(RunWithTimeout, ReturnsTheResultInTime) {
  Runtime rt({.min_workers = 1});
  auto r = run_with_timeout(rt, kNoHang, [] { return std::string("向量"); });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "向量");
}

TEST(RunWithTimeout, GivesUpOnASlowCallAndLeavesItRunning) {
  Runtime rt({.min_workers = 1});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> finished;
  auto finished_fut = finished.get_future();
  // This closure outlives the call that started it, so `finished` must stay alive until the
  // closure ends; the last wait below sees to that.
  auto r = run_with_timeout(rt, 30ms, [released, &finished] {
    released.wait();
    finished.set_value();
    return 1;
  });
  EXPECT_FALSE(r.has_value());
  release.set_value();
  EXPECT_TRUE(wait_ready(finished_fut));  // the abandoned call ends on its own
}

TEST(RunWithTimeout, RethrowsTheTasksException) {
  Runtime rt({.min_workers = 1});
  // A failure in the call reaches the caller as its own exception and is not turned into the empty
  // result that stands for a timeout.
  EXPECT_THROW(run_with_timeout(rt, kNoHang, []() -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
}

TEST(RunWithTimeout, EmptyAfterShutdown) {
  Runtime rt({.min_workers = 1});
  rt.shutdown();
  bool ran = false;
  // The refused closure must not run on the calling thread as a fallback either.
  auto r = run_with_timeout(rt, kNoHang, [&] {
    ran = true;
    return 1;
  });
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(ran);
}

TEST(TryGuard, RefusesASecondTakerAndReleasesOnScopeExit) {
  std::atomic<bool> flag{false};
  {
    TryGuard first(flag);
    ASSERT_TRUE(first);
    {
      TryGuard second(flag);
      EXPECT_FALSE(second);
    }
    EXPECT_TRUE(flag.load()) << "a guard that lost must not release the winner's flag";
    // Taken after the losing guard has ended, so it would succeed if that guard had cleared the
    // flag.
    TryGuard third(flag);
    EXPECT_FALSE(third.owns());
  }
  EXPECT_FALSE(flag.load());
  TryGuard again(flag);
  EXPECT_TRUE(again);
}

TEST(TryGuard, ReleasesWhenTheWorkThrows) {
  std::atomic<bool> flag{false};
  EXPECT_THROW(
      {
        TryGuard g(flag);
        ASSERT_TRUE(g);
        throw std::runtime_error("db");
      },
      std::runtime_error);
  // Stack unwinding destroys the guard, which gives the flag back without any catch in the working
  // code.
  EXPECT_FALSE(flag.load());
}

TEST(TryGuard, AtMostOneHolderAcrossThreads) {
  std::atomic<bool> flag{false};
  std::atomic<int> holders{0};
  std::atomic<int> max_holders{0};
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        TryGuard g(flag);
        // A loser moves on at once instead of waiting, so the wins may be far fewer than the 16000
        // attempts.
        if (!g) continue;
        ++wins;
        // Counts this thread too, so any value above 1 means that two guards held the flag
        // together.
        const int now = ++holders;
        int seen = max_holders.load();
        // Raises the maximum without a lock. A failed exchange reloads `seen`, and the loop ends
        // once this value is stored or another thread has stored one at least as large.
        while (now > seen && !max_holders.compare_exchange_weak(seen, now)) {
        }
        // Must happen before `g` is destroyed at the end of the pass; otherwise the next winner
        // could count 2 although only one guard holds the flag.
        --holders;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(max_holders.load(), 1);
  // Keeps the test from passing when no thread ever got the flag.
  EXPECT_GT(wins.load(), 0);
  EXPECT_FALSE(flag.load());
}

}  // namespace
}  // namespace mirelo
