// The client side of the pet attachment: the handle that the commands, the
// pointer sessions and the tick share, the request protocol spoken with the
// attachment owner, and the records that travel over it.
//
// The owner is a second component that holds the pet window's published
// attachment and applies the effects that this side computes.  The product
// creates none, so every request that needs it answers "pet attachment owner is
// unavailable"; tests connect one (tests/support/attachment_owner.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "app/ipc_args.h"
#include "base/json_record.h"
#include "platform/window_system.h"

namespace mirelo {

class Shell;

enum class GeometryError { kInvalidBounds, kWrongOc, kWrongDpi, kStaleGeneration };

enum class AttachmentErrorKind {
  kOwnerUnavailable,
  kDisabled,
  kGeometryUnavailable,
  kGeometry,
  kStaleSession,
  kCandidateUnavailable,
  kCandidateChanged,
};

struct AttachmentError {
  AttachmentErrorKind kind = AttachmentErrorKind::kOwnerUnavailable;
  GeometryError geometry = GeometryError::kInvalidBounds;  // meaningful for kGeometry
};

// "OwnerUnavailable", "Geometry(WrongDpi)", ...
std::string attachment_error_name(const AttachmentError& e);
std::string_view geometry_error_name(GeometryError e);

// The geometry the front-end sent, checked and converted to physical pixels.
struct ValidatedGeometry {
  std::string oc_id;
  std::uint64_t generation = 0;
  ipc::PublicRenderer renderer = ipc::PublicRenderer::kPixel;
  double window_scale_factor = 1;
  ipc::LogicalRect visible_bounds;  // logical
  double scaled_base_height = 0;    // logical
  double scaled_mount_height = 0;   // logical
  std::int32_t mount_x = 0, mount_y = 0;
  std::int32_t visible_left = 0, visible_top = 0, visible_right = 0, visible_bottom = 0;
};

// What the owner publishes; the client side only passes it on.
struct PetAttachmentState {
  std::uint64_t generation = 0;
  std::string phase = "free";
  std::optional<std::string> edge;
  std::optional<std::string> mode;
  std::optional<double> clip_y;  // written as null when absent or not finite
  bool enabled = true;
  ipc::PublicRenderer renderer = ipc::PublicRenderer::kPixel;
  std::optional<std::string> direction;
};
Json pet_attachment_state_json(const PetAttachmentState& s);

struct SessionKey {
  std::uint64_t session = 0;
  std::uint64_t generation = 0;
  bool operator==(const SessionKey&) const = default;
};

struct AttachedSnapshot {
  double ratio = 0;
  WindowId target = 0;
  std::uint32_t target_pid = 0;
  ScreenRect pet;
  ScreenRect target_rect;
};

enum class PublishedPhase { kFree, kPreview, kAttached };

struct AttachmentEffect {
  enum class Kind { kMoveWindow, kSetPhase, kAttach, kDrop, kRelease, kDpiChanged, kAbort };
  Kind kind = Kind::kAbort;
  SessionKey key;
  ScreenRect rect;  // MoveWindow, Drop: where the pet goes; Attach: the pet rectangle
  PublishedPhase phase = PublishedPhase::kFree;
  AttachedSnapshot attach;  // Attach
  std::uint32_t dpi = 0;    // DpiChanged
};

namespace owner_request {
struct GetState {};
struct Snapshot {};
struct SetGeometry {
  ValidatedGeometry geometry;
};
struct SetEnabled {
  bool enabled;
};
struct SetOverlay {
  ipc::AttachmentOverlayInput overlay;
  bool open;
};
struct BeginSession {
  std::uint64_t session;
};
struct Effect {
  AttachmentEffect effect;
};
struct Detach {};
struct DetachCommit {
  bool commit;
};
}  // namespace owner_request

using OwnerRequest =
    std::variant<owner_request::GetState, owner_request::Snapshot, owner_request::SetGeometry,
                 owner_request::SetEnabled, owner_request::SetOverlay, owner_request::BeginSession,
                 owner_request::Effect, owner_request::Detach, owner_request::DetachCommit>;

namespace owner_reply {
struct Ok {};
struct Rejected {
  AttachmentError error;
};
struct State {
  PetAttachmentState state;
};
struct GeometryAccepted {};
struct NotAttached {};
struct Attached {
  AttachedSnapshot snapshot;
};
}  // namespace owner_reply

using OwnerReply = std::variant<owner_reply::Ok, owner_reply::Rejected, owner_reply::State,
                                owner_reply::GeometryAccepted, owner_reply::NotAttached, owner_reply::Attached>;

// A one-shot reply channel.
struct ReplySlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<OwnerReply> reply;
  bool closed = false;  // dropped without a reply

  void send(OwnerReply r);
  void close();
};

// The request channel; the owner takes requests off it.
struct OwnerChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<OwnerRequest, std::shared_ptr<ReplySlot>>> queue;
  bool receiver_alive = true;

  // The owner's side: the next request, or nullopt once `stop` is set.
  std::optional<std::pair<OwnerRequest, std::shared_ptr<ReplySlot>>> receive(const std::atomic<bool>& stop);
  // The owner stops receiving: queued requests' reply slots close.
  void close_receiver();
};

// What a caller holds to talk to the owner.
struct OwnerClient {
  std::shared_ptr<OwnerChannel> channel;
  std::shared_ptr<std::atomic<bool>> owner_closed;
};

struct GeometryStore {
  std::mutex mutex;
  std::optional<ValidatedGeometry> geometry;
};

struct RunningTick {
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;
};

struct PetAttachmentHandle {
  // The application's shell through which the pet window is found; the product
  // never fills it.
  std::mutex window_mutex;
  Shell* window = nullptr;
  std::shared_ptr<GeometryStore> geometry = std::make_shared<GeometryStore>();
  std::mutex owner_mutex;
  std::optional<OwnerClient> owner;
  std::atomic<std::uint64_t> session_counter{0};
  std::mutex tick_mutex;
  std::optional<RunningTick> tick;
  std::mutex begin_gate;
  // Read and written on the event-loop thread only.
  bool enabled = true;
};

}  // namespace mirelo
