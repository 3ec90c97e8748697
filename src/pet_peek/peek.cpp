/*
 * Keeps the pet peeking over a chosen window by means of a chain of one-shot timers. start_peek
 * turns the stored candidate into an active peek with a fresh generation and schedules the first
 * step; each successful step schedules the next. A step acts only while its window and generation
 * match the active peek, which is how steps of a replaced or stopped peek die out. PeekState is
 * shared between the commands and the timers, so it is touched under its mutex, which is released
 * before windows are queried or events emitted.
 */
#include "pet_peek/peek.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "app/context.h"
#include "platform/physical_window.h"

namespace mirelo {

namespace {

#include "commands/pet/pet_texts.inc"

constexpr std::chrono::seconds kFollowPeriod{1};

// The caller must hold the state's mutex. The window alone is not enough, since a peek may be
// restarted on the same window.
bool is_current(PeekState& state, WindowId window, std::uint64_t generation) {
  return state.active && state.active->window == window && state.active->generation == generation;
}

// Schedules one follow step after `delay` and registers it with the peek while
// the peek is still this one's; a superseded step is cancelled.
void schedule_follow(AppContext& ctx, std::shared_ptr<PeekState> state, WindowId window, std::uint64_t generation,
                     std::int32_t x_offset, std::chrono::steady_clock::duration delay) {
  // The callback shares ownership of the state but refers to ctx, which must outlive pending
  // timers.
  TimerHandle handle = ctx.runtime.spawn_after(delay, [&ctx, state, window, generation, x_offset] {
    if (peek_follow_step(ctx, window, generation, x_offset))
      schedule_follow(ctx, state, window, generation, x_offset, kFollowPeriod);
  });
  std::lock_guard lock(state->mutex);
  if (is_current(*state, window, generation)) {
    // Storing the handle is what lets clear_peek_state cancel the waiting step.
    state->active->task = std::move(handle);
  } else {
    handle.cancel();
  }
}

}  // namespace

void set_peek_candidate(PeekState& state, std::string_view kind, std::string_view edge,
                        std::optional<PeekCandidate> window) {
  std::lock_guard lock(state.mutex);
  if (kind == "window" && edge == "top" && window) {
    state.candidate = window;
  } else {
    state.candidate.reset();
  }
}

void clear_peek_state(PeekState& state) {
  // The peek is taken out under the lock and its task cancelled after the lock is released, so
  // cancelling never runs while holding the mutex that a step also takes.
  std::optional<ActivePeek> active;
  {
    std::lock_guard lock(state.mutex);
    active.swap(state.active);
  }
  if (active && active->task) active->task->cancel();
}

void emit_peek_stop(EventSink& events) { events.emit("pet-peek-update", to_json(PeekUpdate{}), EventTarget::all()); }

void stop_peek_and_tell(AppContext& ctx) {
  if (auto state = ctx.states.peek()) clear_peek_state(*state);
  emit_peek_stop(ctx.shell);
}

// Every check that can fail for lack of a candidate, pet window or position comes before the
// clear, so such a failure leaves a running peek alone.
std::expected<void, std::string> start_peek(AppContext& ctx, PeekState& state) {
  std::optional<PeekCandidate> candidate;
  {
    std::lock_guard lock(state.mutex);
    candidate = state.candidate;
  }
  if (!candidate) return std::unexpected(std::string(kNoPeekCandidate));
  if (!ctx.shell.has_window(kPetLabel)) return std::unexpected(std::string(kPetWindowNotFound));
  auto pos = physical_position(ctx.shell, kPetLabel);
  if (!pos) return std::unexpected(pos.error());
  clear_peek_state(state);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state.mutex);
    // The new number makes steps left over from an earlier peek stale, even for the same window.
    generation = ++state.generation;
    // A start that slipped in after the clear: its task notices at its next check.
    state.active = ActivePeek{candidate->window, generation, std::nullopt};
  }
  auto shared = ctx.states.peek();
  if (shared.get() != &state) return std::unexpected(std::string(kPeekPoisoned));
  // Horizontal distance from the window's left edge as recorded by the snap, kept for the whole
  // peek: pet at 300 and window at 200 give 100, so a window moved to 500 puts the pet at 600.
  std::int32_t x_offset = saturate_coordinate(std::int64_t{pos->x} - candidate->left);
  schedule_follow(ctx, shared, candidate->window, generation, x_offset, std::chrono::steady_clock::duration::zero());
  return {};
}

void stop_peek(AppContext& ctx, PeekState& state) {
  clear_peek_state(state);
  emit_peek_stop(ctx.shell);
}

std::expected<void, std::string> apply_peek_position(AppContext& ctx, std::int32_t top, std::int32_t left,
                                                     std::int32_t x_offset) {
  if (!ctx.shell.has_window(kPetLabel)) return std::unexpected(std::string(kPetWindowNotFound));
  auto size = physical_size(ctx.shell, kPetLabel);
  if (!size) return std::unexpected(size.error());
  auto scale = ctx.shell.scale_factor(kPetLabel);
  // An unreadable scale counts as 1.
  double s = scale ? *scale : 1.0;
  // Physical pixels by which the pet rises above the edge: a height of 200 gives 70, so a window
  // top of 400 puts the pet's top at 330.
  std::int64_t clip = size->height < 1 ? 0 : static_cast<std::int64_t>(std::round(size->height * 0.35));
  ScreenPoint to{saturate_coordinate(std::int64_t{left} + x_offset),
                 saturate_coordinate(std::int64_t{top} - clip)};
  if (auto moved = set_physical_position(ctx.shell, kPetLabel, to); !moved) return std::unexpected(moved.error());
  // The event carries the clip divided by the scale, while the move above used physical pixels: 70
  // at scale 1.25 becomes 56. A scale of zero or less leaves it undivided.
  std::int32_t clip_y = saturate_coordinate(s > 0 ? static_cast<std::int64_t>(std::round(clip / s)) : clip);
  ctx.shell.emit("pet-peek-update", to_json(PeekUpdate{true, clip_y, top}), EventTarget::all());
  return {};
}

bool peek_follow_step(AppContext& ctx, WindowId target, std::uint64_t generation, std::int32_t x_offset) {
  auto state = ctx.states.peek();
  if (state == nullptr) return false;
  {
    std::lock_guard lock(state->mutex);
    // A superseded step leaves silently: a stop event here would end the display of the newer
    // peek.
    if (!is_current(*state, target, generation)) return false;
  }
  auto facts = ctx.window_system->window_facts(target);
  // A failed placement, such as a missing pet window, ends the peek just like a vanished target.
  if (facts && facts->visible && !facts->minimized &&
      apply_peek_position(ctx, facts->rect.top, facts->rect.left, x_offset))
    return true;
  {
    // Checked again because the lock was released during the window calls; a peek started
    // meanwhile must not be reset.
    std::lock_guard lock(state->mutex);
    if (is_current(*state, target, generation)) state->active.reset();
  }
  emit_peek_stop(ctx.shell);
  return false;
}

}  // namespace mirelo
