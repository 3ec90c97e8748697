// Peek: the pet sits on another window's top edge as if peeking over it (its
// top 35 % of its height above the edge) and follows that window once a second.
// The window comes from the last edge snap onto a window's top edge.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/managed_states.h"

namespace mirelo {

struct AppContext;
class EventSink;

inline constexpr char kPetLabel[] = "pet";

// The payload of pet-peek-update; {false, 0, 0} is the stop value.
struct PeekUpdate {
  bool active = false;
  std::int32_t clip_y = 0;
  std::int32_t target_top = 0;

  static constexpr auto json =
      json_record("PeekUpdate", json_field("active", &PeekUpdate::active), json_field("clipY", &PeekUpdate::clip_y),
                  json_field("targetTop", &PeekUpdate::target_top));
};

// Keeps the window as candidate only for kind "window" and edge "top".
void set_peek_candidate(PeekState& state, std::string_view kind, std::string_view edge,
                        std::optional<PeekCandidate> window);
// Ends the running peek (its pending step is cancelled); the candidate stays.
void clear_peek_state(PeekState& state);
void emit_peek_stop(EventSink& events);
// clear_peek_state when the state is registered, then the stop value.
void stop_peek_and_tell(AppContext& ctx);

// The commands.
std::expected<void, std::string> start_peek(AppContext& ctx, PeekState& state);
void stop_peek(AppContext& ctx, PeekState& state);

// Places the pet for one follow step and emits pet-peek-update.
std::expected<void, std::string> apply_peek_position(AppContext& ctx, std::int32_t top, std::int32_t left,
                                                     std::int32_t x_offset);
// One step of the follow task: false when the peek ended (superseded, or the
// target is gone, hidden or minimised: then the stop value is emitted).
bool peek_follow_step(AppContext& ctx, WindowId target, std::uint64_t generation, std::int32_t x_offset);

}  // namespace mirelo
