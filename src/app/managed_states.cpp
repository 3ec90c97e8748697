/*
 * Keeps one shared pointer per kind of state, all under a single mutex. Each register method goes
 * through keep_first, so the check for an empty slot and the store happen as one step, and two
 * threads registering the same kind can't both succeed.
 */
#include "app/managed_states.h"

#include <utility>

namespace mirelo {

namespace {

template <typename T, typename U>
bool keep_first(std::mutex& mutex, std::shared_ptr<T>& slot, std::shared_ptr<U> state) {
  std::lock_guard lock(mutex);
  // A null state is refused as well, which leaves the slot open for a later registration.
  if (slot != nullptr || state == nullptr) return false;
  slot = std::move(state);
  return true;
}

}  // namespace

bool ManagedStates::register_db(DbState state) {
  return keep_first(mutex_, db_, std::make_shared<const DbState>(std::move(state)));
}

bool ManagedStates::register_watcher(std::shared_ptr<WatcherState> state) {
  return keep_first(mutex_, watcher_, std::move(state));
}

bool ManagedStates::register_peek(std::shared_ptr<PeekState> state) {
  return keep_first(mutex_, peek_, std::move(state));
}

bool ManagedStates::register_attachment(std::shared_ptr<PetAttachmentHandle> state) {
  return keep_first(mutex_, attachment_, std::move(state));
}

std::shared_ptr<const DbState> ManagedStates::db() const {
  // The lock covers only the copying of the pointer; access to the state itself needs that state's
  // own locking.
  std::lock_guard lock(mutex_);
  return db_;
}

std::shared_ptr<WatcherState> ManagedStates::watcher() const {
  std::lock_guard lock(mutex_);
  return watcher_;
}

std::shared_ptr<PeekState> ManagedStates::peek() const {
  std::lock_guard lock(mutex_);
  return peek_;
}

std::shared_ptr<PetAttachmentHandle> ManagedStates::attachment() const {
  std::lock_guard lock(mutex_);
  return attachment_;
}

}  // namespace mirelo
