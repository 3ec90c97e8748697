/*
 * Turns a press on the pet into a session and drives it from a background thread.
 * begin_pet_pointer_session takes one sample, claims an id, builds a PointerSession and hands a
 * copy to attachment_tick_loop, which from then on alone advances that copy. The step functions
 * touch no window: they change the session and return effects, which the loop passes to the owner
 * in order and which must be answered Ok for the thread to go on. The thread shares the geometry
 * store, read under its mutex, and an atomic stop flag with the rest of the program. A stale DPI
 * pauses stepping until a geometry of a higher generation arrives.
 */
#include "pet_attachment/session.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "app/context.h"
#include "pet_attachment/attachment.h"
#include "pet_attachment/candidates.h"
#include "pet_peek/peek.h"
#include "platform/physical_window.h"

namespace mirelo {

namespace {

using namespace std::chrono_literals;
using Kind = AttachmentEffect::Kind;

constexpr auto kTickPeriod = 16ms;
// Longest wait for a new geometry after a DPI change; when it runs out the session is aborted.
constexpr auto kGeometryWait = 750ms;
// Largest move of the target on either axis between two follow steps that still counts as the same
// window being moved.
constexpr std::int64_t kMaxJump = 2048;

AttachmentEffect effect(Kind kind, SessionKey key) {
  AttachmentEffect e;
  e.kind = kind;
  e.key = key;
  return e;
}

AttachmentEffect set_phase(SessionKey key, PublishedPhase phase) {
  auto e = effect(Kind::kSetPhase, key);
  e.phase = phase;
  return e;
}

AttachmentEffect move_window(SessionKey key, ScreenRect r) {
  auto e = effect(Kind::kMoveWindow, key);
  e.rect = r;
  return e;
}

// Larger of the two axis distances, so the drag threshold bounds a square: (6, 6) is distance 6,
// not 8.5. The 64-bit difference cannot overflow for 32-bit coordinates.
std::int64_t chebyshev(ScreenPoint a, ScreenPoint b) {
  return std::max(std::llabs(std::int64_t{a.x} - b.x), std::llabs(std::int64_t{a.y} - b.y));
}

// Keeps the grabbed point of the pet under the cursor: cursor x 500 with grab x 30 gives left 470,
// and a width of 200 gives right 670. Each sum is made in 64 bits and then saturated.
ScreenRect rect_at(const PointerSession& s, ScreenPoint cursor, ScreenPoint grab) {
  std::int32_t left = saturate_coordinate(std::int64_t{cursor.x} - grab.x);
  std::int32_t top = saturate_coordinate(std::int64_t{cursor.y} - grab.y);
  return {left, top, saturate_coordinate(std::int64_t{left} + s.pet_width),
          saturate_coordinate(std::int64_t{top} + s.pet_height)};
}

// Ends following when the target can no longer be trusted to be the same window. The drop carries
// the pet's last rectangle and goes out before the phase change; the loop sees Ended on its next
// tick and returns.
std::vector<AttachmentEffect> lost(PointerSession& s) {
  s.phase = Ended{};
  auto drop = effect(Kind::kDrop, s.key);
  drop.rect = s.pet;
  return {drop, set_phase(s.key, PublishedPhase::kFree)};
}

struct PointerSample {
  ScreenPoint cursor;
  ScreenRect pet;
  std::uint32_t dpi = 0;
  bool swapped = false;
  bool primary_down = false;
};

// All or nothing: if the pointer, position, size or DPI cannot be read there is no sample, and the
// tick loop counts a failure instead of stepping with partial data.
std::optional<PointerSample> sample_pointer(AppContext& ctx) {
  auto pointer = ctx.window_system->pointer();
  auto pos = physical_position(ctx.shell, kPetLabel);
  auto size = physical_size(ctx.shell, kPetLabel);
  std::uint32_t dpi = ctx.window_system->dpi();
  if (!pointer || !pos || !size || dpi == 0) return std::nullopt;
  PointerSample s;
  s.cursor = pointer->position;
  s.pet = {pos->x, pos->y, saturate_coordinate(std::int64_t{pos->x} + size->width),
           saturate_coordinate(std::int64_t{pos->y} + size->height)};
  s.dpi = dpi;
  s.swapped = pointer->buttons_swapped;
  // With swapped buttons the physical right button is the primary one.
  s.primary_down = s.swapped ? pointer->right_down : pointer->left_down;
  return s;
}

// Everything the thread needs, held by value or shared ownership except ctx, which is a plain
// pointer: the AppContext has to outlive the thread.
struct TickContext {
  AppContext* ctx;
  OwnerClient owner;
  std::shared_ptr<GeometryStore> geometry;
  std::shared_ptr<std::atomic<bool>> stop;
  PointerSession session;
  double window_scale_factor;
  WindowId pet_window;  // left out of the window candidates (0: unknown)
};

// Adopts a newer geometry; true when one was adopted.
bool adopt_newer_geometry(TickContext& t) {
  std::lock_guard lock(t.geometry->mutex);
  // Equal generations are refused too, so a geometry is adopted once and geometry_wait cannot be
  // satisfied by the one already in use.
  if (!t.geometry->geometry || t.geometry->geometry->generation <= t.session.key.generation) return false;
  const auto& g = *t.geometry->geometry;
  t.session.key.generation = g.generation;
  t.window_scale_factor = g.window_scale_factor;
  // Scale, expected DPI and mount point change together under the lock, so a step never mixes two
  // geometries. The new generation also goes into the key of later effects.
  t.session.expected_dpi = expected_dpi_for(g.window_scale_factor);
  t.session.mount_x = g.mount_x;
  t.session.mount_y = g.mount_y;
  return true;
}

void send_abort(TickContext& t) {
  (void)call_attachment_owner(t.owner, owner_request::Effect{effect(Kind::kAbort, t.session.key)});
}

// Waits for the front-end's answer to a DPI change; false ends the thread.
bool geometry_wait(TickContext& t) {
  auto deadline = std::chrono::steady_clock::now() + kGeometryWait;
  for (;;) {
    // Stop and deadline are tested before the geometry, so a stop request wins even when a new
    // geometry has just arrived.
    if (t.stop->load() || std::chrono::steady_clock::now() >= deadline) {
      send_abort(t);
      return false;
    }
    if (adopt_newer_geometry(t)) return true;
    std::this_thread::sleep_for(kTickPeriod);
  }
}

// Has three outcomes: a usable rectangle and DPI, a changed process, or no value when the window
// cannot be inspected or is excluded. The last is only a failed tick, so a brief gap does not end
// the attachment.
std::optional<TargetSample> sample_target(TickContext& t, const AttachedSnapshot& snap) {
  WindowSystem& windows = *t.ctx->window_system;
  auto facts = windows.window_facts(snap.target);
  // A window id can be reused after its window closes, so the process id is compared as well. The
  // zero DPI here is harmless because follow_step tests changed_process first.
  if (facts && facts->pid && *facts->pid != snap.target_pid) return TargetSample{true, {}, 0};
  auto rec = inspect_window(windows, snap.target, snap.target_pid, {}, static_cast<std::uint32_t>(::getpid()));
  if (!rec || rec->exclusion != Exclusion::kNone) return std::nullopt;
  return TargetSample{false, rec->rect, rec->dpi};
}

// One tick checks the stop flag, adopts geometry, compares the DPI, runs a single step for the
// current phase and sends its effects. Returning is the only way the thread ends.
void attachment_tick_loop(TickContext t) {
  int failures = 0;
  for (;;) {
    if (t.stop->load()) return;
    adopt_newer_geometry(t);
    std::uint32_t dpi = t.ctx->window_system->dpi();
    // Mount point and sizes only fit the DPI they were made for, so no step runs while the two
    // differ. An expected DPI of 0, from an unusable scale, also lands here.
    if (dpi == 0 || dpi != t.session.expected_dpi) {
      auto e = effect(Kind::kDpiChanged, t.session.key);
      e.dpi = t.ctx->window_system->dpi();
      if (!std::holds_alternative<owner_reply::Ok>(call_attachment_owner(t.owner, owner_request::Effect{e}))) return;
      if (!geometry_wait(t)) return;
      // Starts the tick over so that the DPI is read again and compared with the newly adopted
      // geometry.
      continue;
    }
    // No value means the sample failed; an empty list is a successful step with nothing to send,
    // such as a press still within the drag threshold.
    std::optional<std::vector<AttachmentEffect>> effects;
    if (std::holds_alternative<Ended>(t.session.phase)) return;
    if (auto* a = std::get_if<Attached>(&t.session.phase)) {
      if (auto sample = sample_target(t, a->snapshot)) effects = follow_step(t.session, *sample);
    } else if (auto sample = sample_pointer(*t.ctx)) {
      // pointer_step handles every case but a release while dragging, which needs the window list
      // and so takes the branch below.
      if (sample->primary_down || !std::holds_alternative<Dragging>(t.session.phase)) {
        effects = pointer_step(t.session, sample->cursor, sample->primary_down);
      } else {
        // Screen position of the mount point, the spot on the pet that is matched against top
        // edges: pet left 470 with mount_x 100 gives 570.
        ScreenPoint anchor{saturate_coordinate(std::int64_t{t.session.pet.left} + t.session.mount_x),
                           saturate_coordinate(std::int64_t{t.session.pet.top} + t.session.mount_y)};
        auto candidates = list_attach_candidates(*t.ctx->window_system, t.pet_window, anchor.x, anchor.y,
                                                 std::numeric_limits<std::int32_t>::max(),
                                                 static_cast<std::uint32_t>(::getpid()));
        // Stays empty when no top edge fits, which makes attach_step end the session with the pet
        // left free.
        std::optional<AttachedSnapshot> target;
        if (auto c = pick_top_edge_candidate(candidates, anchor.x, anchor.y)) {
          double ratio = attach_ratio(anchor.x, c->rect);
          target = AttachedSnapshot{ratio, c->window, c->pid,
                                    place_on_top_edge(c->rect, ratio, t.session.mount_x, t.session.mount_y,
                                                      t.session.pet_width, t.session.pet_height),
                                    c->rect};
        }
        effects = attach_step(t.session, target);
      }
    }
    if (!effects) {
      // Two failed samples in a row are tolerated and the third aborts. A completed tick resets
      // the count.
      if (++failures >= 3) {
        send_abort(t);
        return;
      }
      std::this_thread::sleep_for(kTickPeriod);
      continue;
    }
    // No abort is needed here, since send_attachment_effects has already sent one for the refused
    // effect.
    if (!send_attachment_effects(t.owner, *effects)) return;
    bool dpi_changed = std::any_of(effects->begin(), effects->end(),
                                   [](const AttachmentEffect& e) { return e.kind == Kind::kDpiChanged; });
    // follow_step reports a DPI change of the target as an effect; it needs the same wait for
    // geometry as a change found at the top of the tick.
    if (dpi_changed) {
      if (!geometry_wait(t)) return;
    } else {
      std::this_thread::sleep_for(kTickPeriod);
    }
    failures = 0;
  }
}

}  // namespace

// 96 DPI gives 6 and 144 gives 9; the floor of 1 keeps a tiny DPI from yielding 0.
std::int64_t drag_threshold_for(std::uint32_t dpi) { return std::max<std::int64_t>(std::llround(dpi * 6.0 / 96.0), 1); }

std::uint32_t expected_dpi_for(double scale) {
  double v = std::round(scale * 96.0);
  // Written as a negation so that NaN is caught along with zero and negative values. The result 0
  // matches no usable DPI.
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

std::vector<AttachmentEffect> pointer_step(PointerSession& s, ScreenPoint cursor, bool down) {
  // The grab is taken by value because assigning the phase destroys the alternative it was read
  // from.
  auto start_drag = [&](ScreenPoint grab) -> std::vector<AttachmentEffect> {
    s.phase = Dragging{grab};
    s.pet = rect_at(s, cursor, grab);
    return {set_phase(s.key, PublishedPhase::kPreview), move_window(s.key, s.pet)};
  };
  if (auto* p = std::get_if<Pressed>(&s.phase)) {
    // Released before passing the threshold: a click, so the session ends without having moved the
    // pet.
    if (!down) {
      s.phase = Ended{};
      return {effect(Kind::kRelease, s.key)};
    }
    // The distance must exceed the threshold: at 96 DPI a move of 6 is still a press and 7 starts
    // the drag.
    if (chebyshev(cursor, p->press) <= s.drag_threshold) return {};
    return start_drag(p->grab);
  }
  if (auto* d = std::get_if<Dragging>(&s.phase)) {
    if (!down) return {};
    s.pet = rect_at(s, cursor, d->grab);
    return {move_window(s.key, s.pet)};
  }
  if (auto* pa = std::get_if<PressedWhileAttached>(&s.phase)) {
    if (!down) {
      // Copied out first, because assigning the phase destroys the object pa points to. The
      // session returns to Attached, so the same thread resumes following.
      AttachedSnapshot saved = pa->saved;
      s.phase = Attached{saved};
      return {effect(Kind::kRelease, s.key)};
    }
    if (chebyshev(cursor, pa->press) <= s.drag_threshold) return {};
    return start_drag(pa->grab);
  }
  return {};
}

// Acts only on a dragging session; in another phase it changes nothing and returns no effects.
std::vector<AttachmentEffect> attach_step(PointerSession& s, const std::optional<AttachedSnapshot>& target) {
  if (!std::holds_alternative<Dragging>(s.phase)) return {};
  if (!target) {
    s.phase = Ended{};
    return {set_phase(s.key, PublishedPhase::kFree)};
  }
  s.phase = Attached{*target};
  s.pet = target->pet;
  auto attach = effect(Kind::kAttach, s.key);
  attach.rect = target->pet;
  attach.attach = *target;
  // The attachment precedes the published phase: if the owner refuses it, the rest is dropped and
  // kAttached is never announced.
  return {attach, set_phase(s.key, PublishedPhase::kAttached)};
}

std::vector<AttachmentEffect> follow_step(PointerSession& s, const TargetSample& sample) {
  auto* a = std::get_if<Attached>(&s.phase);
  if (a == nullptr) return {};
  if (sample.changed_process) return lost(s);
  // Neither the snapshot nor the pet is changed here, so following picks up from the last good
  // position once the geometry fits.
  if (sample.dpi != s.expected_dpi) {
    auto e = effect(Kind::kDpiChanged, s.key);
    e.dpi = sample.dpi;
    return {e};
  }
  const ScreenRect& last = a->snapshot.target_rect;
  // A left edge going from 100 to 2148 moves by 2048 and is followed; 2149 counts as lost.
  if (std::llabs(std::int64_t{sample.rect.left} - last.left) > kMaxJump ||
      std::llabs(std::int64_t{sample.rect.top} - last.top) > kMaxJump)
    return lost(s);
  a->snapshot.pet = place_on_top_edge(sample.rect, a->snapshot.ratio, s.mount_x, s.mount_y, s.pet_width, s.pet_height);
  // The stored rectangle advances with each follow step, so the jump limit applies to one step and
  // not to the whole distance since attaching.
  a->snapshot.target_rect = sample.rect;
  s.pet = a->snapshot.pet;
  return {move_window(s.key, s.pet)};
}

std::expected<void, AttachmentError> send_attachment_effects(const OwnerClient& client,
                                                             const std::vector<AttachmentEffect>& effects) {
  for (const auto& e : effects) {
    auto reply = call_attachment_owner(client, owner_request::Effect{e});
    if (std::holds_alternative<owner_reply::Ok>(reply)) continue;
    // Used for a reply that is neither Ok nor Rejected; a rejection brings its own error.
    AttachmentError error{AttachmentErrorKind::kOwnerUnavailable};
    if (auto* r = std::get_if<owner_reply::Rejected>(&reply)) error = r->error;
    (void)call_attachment_owner(client, owner_request::Effect{effect(Kind::kAbort, e.key)});
    return std::unexpected(error);
  }
  return {};
}

std::expected<Json, std::string> begin_pet_pointer_session(AppContext& ctx, PetAttachmentHandle& handle) {
  if (!handle.enabled) return std::unexpected(std::string("pet attachment is disabled"));
  // Held to the end so that two starts cannot interleave their owner calls and thread replacement.
  std::lock_guard gate(handle.begin_gate);
  std::optional<ValidatedGeometry> geometry;
  {
    std::lock_guard lock(handle.geometry->mutex);
    // Copied so that the geometry mutex is not held during the owner calls that follow.
    geometry = handle.geometry->geometry;
  }
  if (!geometry) return std::unexpected(std::string("pet attachment geometry is unavailable"));
  WindowId pet_window = 0;
  {
    std::lock_guard lock(handle.window_mutex);
    if (handle.window == nullptr || !handle.window->has_window(kPetLabel))
      return std::unexpected(std::string("pet attachment window is unavailable"));
    pet_window = handle.window->native_window_id(kPetLabel).value_or(0);
  }
  auto owner = attachment_owner_sender(handle);
  if (!owner) return std::unexpected(owner.error());
  auto snapshot = call_attachment_owner(*owner, owner_request::Snapshot{});
  std::optional<AttachedSnapshot> attached;
  if (auto* a = std::get_if<owner_reply::Attached>(&snapshot)) {
    attached = a->snapshot;
  } else if (!std::holds_alternative<owner_reply::NotAttached>(snapshot)) {
    return std::unexpected(rejection_text(snapshot));
  }
  auto sample = sample_pointer(ctx);
  if (!sample) return std::unexpected(std::string("pet attachment initial sample is unavailable"));
  // The press is already over and the pet is attached: the running follow thread stays untouched
  // and the current counter value is returned instead of a new id.
  if (attached && !sample->primary_down) return Json{{"session", handle.session_counter.load()}};

  // Saturating increment. A failed exchange reloads id; on success id still holds the old value,
  // so a counter of 4 becomes 5 and id is raised to 5 afterwards. At the maximum both stay there.
  std::uint64_t id = handle.session_counter.load();
  while (id != std::numeric_limits<std::uint64_t>::max() &&
         !handle.session_counter.compare_exchange_weak(id, id + 1)) {
  }
  if (id != std::numeric_limits<std::uint64_t>::max()) ++id;
  if (auto r = call_attachment_owner(*owner, owner_request::BeginSession{id}); !std::holds_alternative<owner_reply::Ok>(r))
    return std::unexpected(rejection_text(r));
  // Comes after BeginSession is accepted, so a refused start leaves the earlier thread running.
  stop_attachment_tick(handle);

  PointerSession s;
  s.key = {id, geometry->generation};
  s.mount_x = geometry->mount_x;
  s.mount_y = geometry->mount_y;
  s.pet = sample->pet;
  s.pet_width = saturate_coordinate(std::int64_t{sample->pet.right} - sample->pet.left);
  s.pet_height = saturate_coordinate(std::int64_t{sample->pet.bottom} - sample->pet.top);
  s.expected_dpi = expected_dpi_for(geometry->window_scale_factor);
  s.drag_threshold = drag_threshold_for(sample->dpi);
  // Offset of the cursor inside the pet, fixed for the whole session: cursor x 530 over a pet at
  // 500 gives 30.
  ScreenPoint grab{saturate_coordinate(std::int64_t{sample->cursor.x} - sample->pet.left),
                   saturate_coordinate(std::int64_t{sample->cursor.y} - sample->pet.top)};
  std::vector<AttachmentEffect> initial;
  if (attached) {
    s.phase = PressedWhileAttached{sample->cursor, grab, *attached};
  } else if (sample->primary_down) {
    s.phase = Pressed{sample->cursor, grab};
  } else {
    // The button went up before the sample, so the release is reported at once and no thread is
    // started.
    s.phase = Ended{};
    initial.push_back(effect(Kind::kRelease, s.key));
  }
  if (auto sent = send_attachment_effects(*owner, initial); !sent)
    return std::unexpected("pet attachment owner rejected the request: " + attachment_error_name(sent.error()));
  if (sample->primary_down) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    TickContext t{&ctx, *owner, handle.geometry, stop, s, geometry->window_scale_factor, pet_window};
    std::thread thread(attachment_tick_loop, std::move(t));
    std::lock_guard lock(handle.tick_mutex);
    // Assigning over a joinable std::thread would terminate the program, so a leftover one is
    // detached first.
    if (handle.tick && handle.tick->thread.joinable()) handle.tick->thread.detach();
    handle.tick = RunningTick{stop, std::move(thread)};
  }
  return Json{{"session", id}};
}

}  // namespace mirelo
