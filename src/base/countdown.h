// Work counted until each piece of it reaches a point, and a wait for the
// moment none is left.  The start-up counts its background tasks with it until
// they have read what they read; test programs wait for that, the product never
// does, and counting costs a lock per piece.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "base/async.h"

namespace mirelo {

class Countdown {
  struct State {
    std::mutex mutex;
    std::condition_variable none_left;
    std::size_t left = 0;
  };

 public:
  // One piece of work.  It arrives at done() or when the ticket is destroyed,
  // whichever comes first, and only once; an empty ticket counts nothing.  A
  // ticket may outlive its countdown.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket() { done(); }

    void done();

   private:
    friend class Countdown;
    explicit Ticket(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
  };

  Countdown() = default;
  Countdown(const Countdown&) = delete;
  Countdown& operator=(const Countdown&) = delete;

  // Counts one more piece until its ticket arrives.
  Ticket add();

  // Waits at most `limit` until every ticket handed out has arrived; true when
  // they have.
  bool wait(SteadyClock::duration limit);

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace mirelo
