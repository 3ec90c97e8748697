/*
 * Stores emitted events in one mutex-guarded list that readers get copies from, so nothing outside
 * refers into it. An emit also wakes threads blocked in wait_for, which then count the matching
 * events again from the start.
 */
#include "platform/events.h"

namespace mirelo {

void RecordingEventSink::emit(std::string_view name, const Json& payload,
                              const EventTarget& target) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), payload, target});
  }
  changed_.notify_all();
}

std::vector<RecordedEvent> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingEventSink::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

void RecordingEventSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::optional<RecordedEvent> RecordingEventSink::wait_for(std::string_view name,
                                                          std::chrono::milliseconds timeout,
                                                          size_t count) const {
  if (count == 0) count = 1;
  std::unique_lock lock(mutex_);
  std::optional<RecordedEvent> found;
  // The predicate runs with the lock held and copies its match into `found`. With events a, b, a
  // recorded, waiting for the second "a" gives the third entry.
  auto ready = [&] {
    size_t seen = 0;
    for (const auto& e : events_) {
      if (e.name == name && ++seen == count) {
        found = e;
        return true;
      }
    }
    return false;
  };
  changed_.wait_for(lock, timeout, ready);
  return found;
}

}  // namespace mirelo
