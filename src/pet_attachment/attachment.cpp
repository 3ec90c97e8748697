/*
 * Carries the pet window's attachment commands to the owner and turns its replies into results or
 * error texts. A command copies the client out of the handle, queues a request together with a
 * reply slot, wakes the receiver and blocks until the slot is answered or closed. The channel and
 * each slot have their own mutex, and neither is held while the other is taken. State kept in the
 * handle, such as the switch and the stored geometry, changes only after the owner has accepted
 * the request.
 */
#include "pet_attachment/attachment.h"

#include <cmath>
#include <limits>

#include "app/context.h"

namespace mirelo {

namespace {

constexpr char kRejectedPrefix[] = "pet attachment owner rejected the request: ";

const AttachmentError kUnavailable{AttachmentErrorKind::kOwnerUnavailable};

bool finite_positive(double v) { return std::isfinite(v) && v > 0; }

// round half away from zero, saturated to 32 bits, NaN as 0.
std::int32_t physical(double v) {
  // Finite inputs can still multiply to infinity, and infinity times a zero mount point is NaN, so
  // this case is reachable after validation.
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  // The limits are tested before the cast because converting a double outside the 32-bit range is
  // undefined behaviour.
  if (r <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (r >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

std::string rejected(const AttachmentError& e) { return kRejectedPrefix + attachment_error_name(e); }

// Success means exactly the one reply type the command waits for. For example, Ok in answer to
// SetGeometry is an error, since that command expects GeometryAccepted.
template <class Expected>
std::expected<void, std::string> expect_reply(const OwnerReply& reply) {
  if (std::holds_alternative<Expected>(reply)) return {};
  return std::unexpected(rejection_text(reply));
}

}  // namespace

std::string_view geometry_error_name(GeometryError e) {
  switch (e) {
    case GeometryError::kInvalidBounds:
      return "InvalidBounds";
    case GeometryError::kWrongOc:
      return "WrongOc";
    case GeometryError::kWrongDpi:
      return "WrongDpi";
    case GeometryError::kStaleGeneration:
      return "StaleGeneration";
  }
  // Reached only by a value outside the enumeration. Without a default label the compiler can warn
  // when a new kind has no case.
  return "";
}

std::string attachment_error_name(const AttachmentError& e) {
  switch (e.kind) {
    case AttachmentErrorKind::kOwnerUnavailable:
      return "OwnerUnavailable";
    case AttachmentErrorKind::kDisabled:
      return "Disabled";
    case AttachmentErrorKind::kGeometryUnavailable:
      return "GeometryUnavailable";
    case AttachmentErrorKind::kGeometry:
      return "Geometry(" + std::string(geometry_error_name(e.geometry)) + ")";
    case AttachmentErrorKind::kStaleSession:
      return "StaleSession";
    case AttachmentErrorKind::kCandidateUnavailable:
      return "CandidateUnavailable";
    case AttachmentErrorKind::kCandidateChanged:
      return "CandidateChanged";
  }
  return "";
}

Json pet_attachment_state_json(const PetAttachmentState& s) {
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json j = Json::object();
  j["generation"] = s.generation;
  j["phase"] = s.phase;
  j["edge"] = opt(s.edge);
  j["mode"] = opt(s.mode);
  j["clipY"] = s.clip_y && std::isfinite(*s.clip_y) ? Json(*s.clip_y) : Json(nullptr);
  j["enabled"] = s.enabled;
  j["renderer"] = to_json(s.renderer);
  j["direction"] = opt(s.direction);
  return j;
}

// The reply is stored under the mutex, so a waiter cannot miss it between testing its condition
// and going to sleep. Notifying after the unlock lets the woken thread take the mutex at once.
void ReplySlot::send(OwnerReply r) {
  {
    std::lock_guard lock(mutex);
    reply = std::move(r);
  }
  ready.notify_all();
}

// Wakes the waiter without a reply. A reply that was sent earlier stays valid, because the caller
// looks at the reply and not at this flag.
void ReplySlot::close() {
  {
    std::lock_guard lock(mutex);
    closed = true;
  }
  ready.notify_all();
}

std::optional<std::pair<OwnerRequest, std::shared_ptr<ReplySlot>>> OwnerChannel::receive(
    const std::atomic<bool>& stop) {
  std::unique_lock lock(mutex);
  while (queue.empty()) {
    // The stop flag is looked at only while the queue is empty, so requests already queued are
    // still handed out after it is set.
    if (stop.load()) return std::nullopt;
    // Setting the flag does not signal the condition variable, so the wait is cut into 20 ms
    // slices to notice it.
    changed.wait_for(lock, std::chrono::milliseconds(20));
  }
  auto item = std::move(queue.front());
  queue.pop_front();
  return item;
}

// Clearing the alive flag and emptying the queue happen under one lock. A request is therefore
// either refused by the sender's check or found here and closed, and no queued caller is left
// waiting. The slots are closed after the unlock, so the two mutexes never nest.
void OwnerChannel::close_receiver() {
  std::deque<std::pair<OwnerRequest, std::shared_ptr<ReplySlot>>> left;
  {
    std::lock_guard lock(mutex);
    receiver_alive = false;
    left.swap(queue);
  }
  for (auto& [request, slot] : left) slot->close();
}

// Returns a copy so that the owner mutex is free during the blocking call. The copied shared
// pointers keep the channel alive even if the handle's client is replaced meanwhile.
std::expected<OwnerClient, std::string> attachment_owner_sender(PetAttachmentHandle& handle) {
  std::lock_guard lock(handle.owner_mutex);
  if (!handle.owner) return std::unexpected(std::string(kOwnerUnavailable));
  return *handle.owner;
}

OwnerReply call_attachment_owner(const OwnerClient& client, OwnerRequest request) {
  // A client without a closed flag is accepted here, and the channel's own alive flag then
  // decides.
  if (client.owner_closed && client.owner_closed->load()) return owner_reply::Rejected{kUnavailable};
  auto slot = std::make_shared<ReplySlot>();
  {
    std::lock_guard lock(client.channel->mutex);
    if (!client.channel->receiver_alive) return owner_reply::Rejected{kUnavailable};
    client.channel->queue.emplace_back(std::move(request), slot);
  }
  client.channel->changed.notify_all();
  std::unique_lock lock(slot->mutex);
  // This wait has no time limit: whoever takes the request off the queue must send to its slot or
  // close it, or the calling thread hangs.
  slot->ready.wait(lock, [&] { return slot->reply.has_value() || slot->closed; });
  if (!slot->reply) return owner_reply::Rejected{kUnavailable};
  return std::move(*slot->reply);
}

// A reply of an unexpected type carries no error, so it is reported as OwnerUnavailable.
std::string rejection_text(const OwnerReply& reply) {
  if (auto* r = std::get_if<owner_reply::Rejected>(&reply)) return rejected(r->error);
  return rejected(kUnavailable);
}

std::expected<ValidatedGeometry, GeometryError> validate_attachment_geometry(
    const ipc::AttachmentGeometryInput& in) {
  const auto& vb = in.visible_bounds;
  // Sizes and scales must be above zero, while the mount point and the bounds' origin need only be
  // finite and may be negative.
  if (!finite_positive(in.canvas_width) || !finite_positive(in.canvas_height) || !finite_positive(in.user_scale) ||
      !finite_positive(in.window_scale_factor) || !std::isfinite(in.mount_x) || !std::isfinite(in.mount_y) ||
      !std::isfinite(vb.x) || !std::isfinite(vb.y) || !finite_positive(vb.width) || !finite_positive(vb.height))
    return std::unexpected(GeometryError::kInvalidBounds);
  // Physical pixels take both scales, the heights below only the user's. With user scale 1.5 and
  // window scale 2 the factor is 3, so a mount x of 10.5 becomes 31.5 and rounds to 32.
  double s = in.user_scale * in.window_scale_factor;
  ValidatedGeometry g;
  g.oc_id = in.oc_id;
  g.generation = in.generation;
  g.renderer = in.renderer;
  g.window_scale_factor = in.window_scale_factor;
  g.visible_bounds = vb;
  // Shimeji measures its base height down to the mount point, the other renderers over the whole
  // canvas.
  double base = in.renderer == ipc::PublicRenderer::kShimeji ? in.mount_y : in.canvas_height;
  g.scaled_base_height = base * in.user_scale;
  g.scaled_mount_height = in.mount_y * in.user_scale;
  g.mount_x = physical(in.mount_x * s);
  g.mount_y = physical(in.mount_y * s);
  g.visible_left = physical(vb.x * s);
  g.visible_top = physical(vb.y * s);
  // The far edge is rounded from the sum, not from a rounded width. At factor 1, x 10.3 and width
  // 20.3 give 10 and 31, a width of 21 pixels.
  g.visible_right = physical((vb.x + vb.width) * s);
  g.visible_bottom = physical((vb.y + vb.height) * s);
  return g;
}

// The tick is moved out under the lock and joined outside it, so the join never holds the mutex
// and a second call finds nothing to stop. It must not be called from the tick thread, which
// cannot join itself.
void stop_attachment_tick(PetAttachmentHandle& handle) {
  std::optional<RunningTick> tick;
  {
    std::lock_guard lock(handle.tick_mutex);
    tick.swap(handle.tick);
  }
  if (!tick) return;
  tick->stop->store(true);
  if (tick->thread.joinable()) tick->thread.join();
}

std::expected<Json, std::string> get_pet_attachment_state(PetAttachmentHandle& handle) {
  auto owner = attachment_owner_sender(handle);
  if (!owner) return std::unexpected(owner.error());
  auto reply = call_attachment_owner(*owner, owner_request::GetState{});
  if (auto* s = std::get_if<owner_reply::State>(&reply)) return pet_attachment_state_json(s->state);
  return std::unexpected(rejection_text(reply));
}

std::expected<void, std::string> set_pet_attachment_enabled(PetAttachmentHandle& handle, bool enabled) {
  // The tick ends before the owner is asked, so it stops even when the owner is unavailable or
  // refuses; the switch then keeps its old value.
  if (!enabled) stop_attachment_tick(handle);
  auto owner = attachment_owner_sender(handle);
  if (!owner) return std::unexpected(owner.error());
  auto ok = expect_reply<owner_reply::Ok>(call_attachment_owner(*owner, owner_request::SetEnabled{enabled}));
  if (ok) handle.enabled = enabled;
  return ok;
}

std::expected<void, std::string> set_pet_attachment_geometry(PetAttachmentHandle& handle,
                                                             const ipc::AttachmentGeometryInput& input) {
  auto geometry = validate_attachment_geometry(input);
  if (!geometry)
    return std::unexpected("pet attachment geometry is invalid: " + std::string(geometry_error_name(geometry.error())));
  auto owner = attachment_owner_sender(handle);
  if (!owner) return std::unexpected(owner.error());
  // The request gets a copy, because the same geometry is moved into the store once accepted. A
  // refusal leaves the previously stored geometry untouched.
  auto ok = expect_reply<owner_reply::GeometryAccepted>(
      call_attachment_owner(*owner, owner_request::SetGeometry{*geometry}));
  if (!ok) return ok;
  std::lock_guard lock(handle.geometry->mutex);
  handle.geometry->geometry = std::move(*geometry);
  return {};
}

std::expected<void, std::string> set_pet_attachment_overlay(PetAttachmentHandle& handle,
                                                            ipc::AttachmentOverlayInput overlay, bool open) {
  auto owner = attachment_owner_sender(handle);
  if (!owner) return std::unexpected(owner.error());
  return expect_reply<owner_reply::Ok>(call_attachment_owner(*owner, owner_request::SetOverlay{overlay, open}));
}

// Detaching takes two requests in order, Detach and then DetachCommit; a failure of the first
// returns before the commit is sent.
std::expected<void, std::string> detach_pet_attachment(PetAttachmentHandle& handle) {
  stop_attachment_tick(handle);
  auto owner = attachment_owner_sender(handle);
  if (!owner) return std::unexpected(owner.error());
  if (auto ok = expect_reply<owner_reply::Ok>(call_attachment_owner(*owner, owner_request::Detach{})); !ok) return ok;
  // The client is fetched again because the handle's owner may have been replaced or cleared while
  // the first request was waiting.
  owner = attachment_owner_sender(handle);
  if (!owner) return std::unexpected(owner.error());
  return expect_reply<owner_reply::Ok>(call_attachment_owner(*owner, owner_request::DetachCommit{true}));
}

void detach_if_enabled(AppContext& ctx) {
  auto handle = ctx.states.attachment();
  if (handle && handle->enabled) (void)detach_pet_attachment(*handle);
}

}  // namespace mirelo
