/*
 * Plays the owner's side of a pet attachment in tests. The constructor puts a channel and a window
 * into the handle and starts a thread that takes requests, records them and replies. Test code
 * reads the records from its own thread, so a mutex guards them together with the custom answer.
 */
#include "support/attachment_owner.h"

#include <chrono>

namespace mirelo::test {

TestAttachmentOwner::TestAttachmentOwner(PetAttachmentHandle& handle, Shell* window) : handle_(handle) {
  {
    std::lock_guard lock(handle.owner_mutex);
    handle.owner = OwnerClient{channel_, std::make_shared<std::atomic<bool>>(false)};
  }
  {
    std::lock_guard lock(handle.window_mutex);
    handle.window = window;
  }
  // The thread starts last, once the handle is connected and the members it uses exist.
  thread_ = std::thread([this] { serve(); });
}

TestAttachmentOwner::~TestAttachmentOwner() {
  stop_.store(true);
  // The thread is joined before the receiver closes, so nobody is inside receive at that point and
  // no member is destroyed under it.
  thread_.join();
  channel_->close_receiver();
  std::lock_guard lock(handle_.owner_mutex);
  handle_.owner.reset();
}

void TestAttachmentOwner::set_answer(std::function<std::optional<OwnerReply>(const OwnerRequest&)> answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::vector<OwnerRequest> TestAttachmentOwner::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<AttachmentEffect> TestAttachmentOwner::effects() const {
  std::vector<AttachmentEffect> out;
  // The effects are filtered from a copy, so the lock is not held while the list is built.
  for (const auto& r : requests())
    if (auto* e = std::get_if<owner_request::Effect>(&r)) out.push_back(e->effect);
  return out;
}

bool TestAttachmentOwner::wait_effects(std::size_t count, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (effects().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look catches effects that arrived during the final sleep.
  return effects().size() >= count;
}

std::optional<std::size_t> TestAttachmentOwner::wait_effect(AttachmentEffect::Kind kind, std::size_t from,
                                                           std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto all = effects();
    // The index counts effects, not requests. Scanning before the deadline check gives even a zero
    // timeout one look.
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].kind == kind) return i;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void TestAttachmentOwner::serve() {
  while (auto item = channel_->receive(stop_)) {
    auto& [request, slot] = *item;
    std::optional<OwnerReply> reply;
    {
      std::lock_guard lock(mutex_);
      // Recording comes before the reply, so a caller that has its answer will find its request in
      // the list.
      requests_.push_back(request);
      // The callback runs with the mutex held, so it must not call requests(), effects() or
      // set_answer(), which would lock it again.
      if (answer_) reply = answer_(request);
    }
    if (!reply) {
      if (std::holds_alternative<owner_request::GetState>(request)) {
        reply = owner_reply::State{state};
      } else if (std::holds_alternative<owner_request::SetGeometry>(request)) {
        reply = owner_reply::GeometryAccepted{};
      } else if (std::holds_alternative<owner_request::Snapshot>(request)) {
        reply = owner_reply::NotAttached{};
      } else {
        reply = owner_reply::Ok{};
      }
    }
    slot->send(std::move(*reply));
  }
}

}  // namespace mirelo::test
