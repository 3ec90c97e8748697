/*
 * Counts tickets down under a mutex in shared state that each ticket co-owns, and the last one to
 * arrive wakes the waiters.
 */
#include "base/countdown.h"

#include <utility>

namespace mirelo {

Countdown::Ticket& Countdown::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    done();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Countdown::Ticket::done() {
  if (state_ == nullptr) return;
  bool last = false;
  {
    std::lock_guard lock(state_->mutex);
    last = --state_->left == 0;
  }
  // This ticket's own reference keeps the condition variable alive here, even when the countdown
  // is already destroyed.
  if (last) state_->none_left.notify_all();
  state_.reset();
}

Countdown::Ticket Countdown::add() {
  std::lock_guard lock(state_->mutex);
  ++state_->left;
  return Ticket(state_);
}

bool Countdown::wait(SteadyClock::duration limit) {
  std::unique_lock lock(state_->mutex);
  return state_->none_left.wait_for(lock, limit, [this] { return state_->left == 0; });
}

}  // namespace mirelo
