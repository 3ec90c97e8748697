/*
 * Finds the nearest edge within reach of the pet and reports where the pet would have to go. The
 * four edges of the work area are tried first; only if none is close enough are other windows
 * searched, so a screen edge wins even over a nearer window edge. Both passes share one running
 * best distance, and a later edge must be strictly closer to replace an earlier one. Once the
 * measurements succeed, each outcome also updates or clears the peek candidate.
 */
#include "pet_snap/snap.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "app/context.h"
#include "base/log.h"
#include "pet_peek/peek.h"
#include "platform/physical_window.h"

namespace mirelo {

namespace {

#include "commands/pet/pet_texts.inc"

constexpr std::size_t kSnapTitleUnits = 255;

// Takes 64-bit values so that the difference of two 32-bit coordinates cannot overflow.
std::int64_t dist(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

struct Candidate {
  WindowId id;
  ScreenRect r;
};

// Other applications' visible, titled, non-tool windows, topmost first; the
// program's own windows (titles with "mirelo"/"Mirelo") are left out.
std::vector<Candidate> snap_candidates(WindowSystem& windows) {
  std::vector<Candidate> out;
  for (WindowId id : windows.top_level_windows()) {
    auto facts = windows.window_facts(id);
    if (!facts || !facts->visible || facts->tool) continue;
    std::string title = windows.window_title(id, kSnapTitleUnits);
    if (title.empty() || title.find("mirelo") != std::string::npos || title.find("Mirelo") != std::string::npos)
      continue;
    // Empty or inverted rectangles have no edge to snap to.
    if (facts->rect.right <= facts->rect.left || facts->rect.bottom <= facts->rect.top) continue;
    out.push_back({id, facts->rect});
  }
  return out;
}

}  // namespace

std::expected<EdgeSnapResult, std::string> check_edge_snap(AppContext& ctx, std::int32_t threshold,
                                                           PeekState& peek) {
  if (!ctx.shell.has_window(kPetLabel)) return std::unexpected(std::string(kPetWindowNotFound));
  auto pos = physical_position(ctx.shell, kPetLabel);
  if (!pos) return std::unexpected(pos.error());
  auto size = physical_size(ctx.shell, kPetLabel);
  if (!size) return std::unexpected(size.error());
  auto work = ctx.window_system->work_area();
  if (!work) return std::unexpected(std::string(kNoWorkArea));

  const std::int64_t x = pos->x, y = pos->y, w = size->width, h = size->height;
  // The reach is at least 10, so a zero or negative threshold still snaps.
  const std::int64_t g = std::max<std::int64_t>(threshold, 10);
  const std::int64_t left = dist(work->left, x), right = dist(x + w, work->right), top = dist(work->top, y),
                     bottom = dist(y + h, work->bottom);
  log_info("pet_snap", "pet=({},{} {}x{}) work=({},{},{},{}) dist=(L{} R{} T{} B{}) threshold={}", x, y, w, h,
           work->left, work->top, work->right, work->bottom, left, right, top, bottom, g);

  // One past the reach, so that the strict comparison below accepts a distance equal to it: with a
  // reach of 20, 20 snaps and 21 does not.
  std::int64_t best = g + 1;
  EdgeSnapResult result{false, "none", "none", pos->x, pos->y};
  auto consider = [&](std::int64_t d, const char* edge, std::int64_t sx, std::int64_t sy) {
    // On a tie the edge considered first stays, here in the order left, right, top, bottom.
    if (d >= best) return false;
    best = d;
    result.edge = edge;
    result.snap_x = saturate_coordinate(sx);
    result.snap_y = saturate_coordinate(sy);
    return true;
  };
  consider(left, "left", work->left, y);
  // The result is the pet's top-left corner, so its width is subtracted: a work area ending at
  // 1920 and a pet 200 wide give 1720.
  consider(right, "right", std::int64_t{work->right} - w, y);
  consider(top, "top", x, work->top);
  consider(bottom, "bottom", x, std::int64_t{work->bottom} - h);
  if (best <= g) {
    result.snapped = true;
    result.kind = "screen";
    // Drops a candidate left by an earlier snap, since the pet no longer sits on a window.
    set_peek_candidate(peek, "none", "none", std::nullopt);
    return result;
  }

  best = g + 1;
  result.edge = "none";
  std::optional<PeekCandidate> chosen;
  // Windows come topmost first, so of two equally close edges the upper window's is kept.
  for (const auto& c : snap_candidates(*ctx.window_system)) {
    const ScreenRect& r = c.r;
    // The pet must overlap the window's horizontal span widened by the reach, or a distant window
    // at the right height would match. For a window from 500 to 900, a reach of 20 and a pet 200
    // wide, x must lie between 280 and 920, both excluded.
    bool horizontal = x < std::int64_t{r.right} + g && x + w > std::int64_t{r.left} - g;
    bool vertical = y < std::int64_t{r.bottom} + g && y + h > std::int64_t{r.top} - g;
    auto pick = [&](std::int64_t d, const char* edge, std::int64_t sx, std::int64_t sy) {
      // Updated only when the edge is accepted, so the chosen window always belongs to the edge in
      // the result.
      if (consider(d, edge, sx, sy)) chosen = PeekCandidate{c.id, r.left};
    };
    if (horizontal) {
      // The pet's bottom meets the window's top: a top of 400 and a height of 200 give y 200. The
      // other three edges likewise place the pet outside the window.
      pick(dist(y + h, r.top), "top", x, std::int64_t{r.top} - h);
      pick(dist(y, r.bottom), "bottom", x, r.bottom);
    }
    if (vertical) {
      pick(dist(x + w, r.left), "left", std::int64_t{r.left} - w, y);
      pick(dist(x, r.right), "right", r.right, y);
    }
  }
  if (best <= g) {
    result.snapped = true;
    result.kind = "window";
  } else {
    result = EdgeSnapResult{false, "none", "none", pos->x, pos->y};
    chosen.reset();
  }
  // The window is passed for whichever edge won; set_peek_candidate keeps it only for a top edge
  // and otherwise clears the old one.
  set_peek_candidate(peek, result.kind, result.edge, chosen);
  return result;
}

}  // namespace mirelo
