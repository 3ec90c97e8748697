// The states the start-up registers once and the commands and window handlers
// look up afterwards.  The start-up sequence registers them before the first
// command is dispatched; a state, once registered, lives until the process
// ends, so holders may keep a reference.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <cstdint>
#include <string>

#include "base/async.h"
#include "base/json_record.h"
#include "db/connection.h"  // DbState
#include "pet_attachment/attachment_state.h"  // PetAttachmentHandle
#include "platform/window_system.h"

namespace mirelo {

// What the user is doing at the desktop, as the window watcher last published it.
struct SceneSnapshot {
  std::string scene_tag = "unknown";
  std::string window_title;
  bool is_idle = false;
  bool is_late_night = false;

  static constexpr auto json =
      json_record("SceneSnapshot", json_field("scene_tag", &SceneSnapshot::scene_tag),
                  json_field("window_title", &SceneSnapshot::window_title),
                  json_field("is_idle", &SceneSnapshot::is_idle),
                  json_field("is_late_night", &SceneSnapshot::is_late_night));
};

// The scene shared between the watcher thread (its only writer) and the commands.
struct WatcherState {
  mutable std::mutex mutex;
  SceneSnapshot scene;

  SceneSnapshot snapshot() const {
    std::lock_guard lock(mutex);
    return scene;
  }
};

// The pet's peek over another window's top edge: the window a top-edge snap
// left as candidate, the running peek and the count of peeks started.  A follow
// task acts only while its (window, generation) pair is the active one.
struct PeekCandidate {
  WindowId window = 0;
  std::int32_t left = 0;  // the window's left edge at the snap, physical pixels
};

struct ActivePeek {
  WindowId window = 0;
  std::uint64_t generation = 0;
  std::optional<TimerHandle> task;  // the pending follow step, once registered
};

struct PeekState {
  std::mutex mutex;
  std::optional<PeekCandidate> candidate;
  std::optional<ActivePeek> active;
  std::uint64_t generation = 0;
};

// The registry.  Registering a kind that is already there keeps the existing
// state (and returns false); lookups give null until the state is registered.
class ManagedStates {
 public:
  bool register_db(DbState state);
  bool register_watcher(std::shared_ptr<WatcherState> state);
  bool register_peek(std::shared_ptr<PeekState> state);
  bool register_attachment(std::shared_ptr<PetAttachmentHandle> state);

  std::shared_ptr<const DbState> db() const;
  std::shared_ptr<WatcherState> watcher() const;
  std::shared_ptr<PeekState> peek() const;
  std::shared_ptr<PetAttachmentHandle> attachment() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const DbState> db_;
  std::shared_ptr<WatcherState> watcher_;
  std::shared_ptr<PeekState> peek_;
  std::shared_ptr<PetAttachmentHandle> attachment_;
};

}  // namespace mirelo
