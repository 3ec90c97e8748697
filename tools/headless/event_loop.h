// The test host's event-loop thread: the start-up, synchronous commands, window
// and tray actions all run here, one at a time, as in the desktop program.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace mirelo::headless {

class EventLoop {
 public:
  // Queues `job`; false (and the job dropped) once the loop has stopped.
  bool post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
  }

  // Runs jobs on the calling thread until stop(); jobs still queued then are
  // dropped unrun.
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
        if (stopped_) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(jobs_);
    }
  }

  // Any thread; the job running now finishes first.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopped_ = false;
};

}  // namespace mirelo::headless
