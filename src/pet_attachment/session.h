// Pointer sessions: a press on the pet starts one; while the primary button is
// held a tick thread samples the cursor, the pet window and the target window
// every 16 ms, advances the session and sends the effects to the owner one by
// one.  A pet released over a window's top edge attaches and then follows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "base/json_value.h"
#include "pet_attachment/attachment_state.h"

namespace mirelo {

struct AppContext;

struct Pressed {
  ScreenPoint press;
  ScreenPoint grab;
};
struct Dragging {
  ScreenPoint grab;
};
struct PressedWhileAttached {
  ScreenPoint press;
  ScreenPoint grab;
  AttachedSnapshot saved;
};
struct Attached {
  AttachedSnapshot snapshot;
};
struct Ended {};
using SessionPhase = std::variant<Pressed, Dragging, PressedWhileAttached, Attached, Ended>;

struct PointerSession {
  SessionPhase phase = Ended{};
  SessionKey key;
  std::int32_t mount_x = 0, mount_y = 0;
  std::int32_t pet_width = 0, pet_height = 0;
  ScreenRect pet;
  std::uint32_t expected_dpi = 96;
  std::int64_t drag_threshold = 6;
};

// round(dpi × 6 / 96), at least 1.
std::int64_t drag_threshold_for(std::uint32_t dpi);
// round(scale × 96) saturated to 32 unsigned bits.
std::uint32_t expected_dpi_for(double window_scale_factor);

// The pointer step for a sampled cursor and button (Dragging with the button up
// is the attach step, which the caller runs instead).
std::vector<AttachmentEffect> pointer_step(PointerSession& s, ScreenPoint cursor, bool button_down);

// The attach step with the chosen candidate (or none).
std::vector<AttachmentEffect> attach_step(PointerSession& s, const std::optional<AttachedSnapshot>& target);

// What the follow step sees of the target on one tick.
struct TargetSample {
  bool changed_process = false;  // the window now belongs to another process
  ScreenRect rect;
  std::uint32_t dpi = 0;
};
std::vector<AttachmentEffect> follow_step(PointerSession& s, const TargetSample& sample);

// Sends the effects in order; on a rejection sends one Abort for that effect's
// key and drops the rest.
std::expected<void, AttachmentError> send_attachment_effects(const OwnerClient& client,
                                                             const std::vector<AttachmentEffect>& effects);

// The body of begin_pet_pointer_session: {"session": id} or the error text.
std::expected<Json, std::string> begin_pet_pointer_session(AppContext& ctx, PetAttachmentHandle& handle);

}  // namespace mirelo
