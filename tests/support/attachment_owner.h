// An attachment owner for tests: it serves the handle's request channel on a
// thread of its own, records every request and answers each kind as the test
// set it (Ok, GeometryAccepted, State, NotAttached by default).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pet_attachment/attachment_state.h"

namespace mirelo::test {

class TestAttachmentOwner {
 public:
  // Connects to the handle (owner slot and window slot) and starts serving.
  TestAttachmentOwner(PetAttachmentHandle& handle, Shell* window);
  ~TestAttachmentOwner();  // stops serving: later requests find the owner gone

  // The reply to every later request for which `answer` gives one; nullopt
  // keeps the default.
  void set_answer(std::function<std::optional<OwnerReply>(const OwnerRequest&)> answer);
  std::vector<OwnerRequest> requests() const;
  // Only the effects, in order.
  std::vector<AttachmentEffect> effects() const;
  // Waits until `count` effects have arrived.
  bool wait_effects(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until an effect of `kind` has arrived at index `from` or later and
  // answers its index; nullopt when none came in time.  A drag moves the window
  // on every tick, so how many moves come first depends on the scheduler.
  std::optional<std::size_t> wait_effect(AttachmentEffect::Kind kind, std::size_t from,
                                         std::chrono::milliseconds timeout) const;
  PetAttachmentState state;

 private:
  void serve();

  PetAttachmentHandle& handle_;
  std::shared_ptr<OwnerChannel> channel_ = std::make_shared<OwnerChannel>();
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<OwnerRequest> requests_;
  std::function<std::optional<OwnerReply>(const OwnerRequest&)> answer_;
  std::thread thread_;
};

}  // namespace mirelo::test
