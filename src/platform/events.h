// Events sent from the back-end to the windows: a name, a JSON payload and a
// target, which is every window or the one with a given label.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_value.h"

namespace mirelo {

struct EventTarget {
  std::string label;  // empty = all windows

  static EventTarget all() { return {}; }
  static EventTarget window(std::string label) { return {std::move(label)}; }
  bool is_all() const { return label.empty(); }
  bool operator==(const EventTarget&) const = default;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const Json& payload, const EventTarget& target) = 0;
};

struct RecordedEvent {
  std::string name;
  Json payload;
  EventTarget target;
};

// Keeps every emitted event in order, for tests and the headless shell.  Safe to
// emit from any thread; a test of a background task waits with wait_for().
class RecordingEventSink final : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload, const EventTarget& target) override;

  // A copy of everything recorded so far, oldest first.
  std::vector<RecordedEvent> events() const;
  // The recorded events with this name, oldest first.
  std::vector<RecordedEvent> events_named(std::string_view name) const;
  void clear();

  // Waits until at least `count` events named `name` have been recorded (counting
  // those already there; a count of 0 counts as 1) and returns the count-th of
  // them; nullopt on time-out.
  std::optional<RecordedEvent> wait_for(std::string_view name, std::chrono::milliseconds timeout,
                                        size_t count = 1) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace mirelo
