// Edge snap: where the dropped pet window should go when it lies near an edge
// of the primary display's work area or, failing that, near an edge of another
// application's window.  It moves nothing; a snap onto a window's top edge makes
// that window the peek candidate.  Distances are computed in 64 bits.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "app/managed_states.h"
#include "base/json_record.h"

namespace mirelo {

struct AppContext;

struct EdgeSnapResult {
  bool snapped = false;
  std::string edge = "none";
  std::string kind = "none";
  std::int32_t snap_x = 0;
  std::int32_t snap_y = 0;

  static constexpr auto json = json_record(
      "EdgeSnapResult", json_field("snapped", &EdgeSnapResult::snapped), json_field("edge", &EdgeSnapResult::edge),
      json_field("kind", &EdgeSnapResult::kind), json_field("snap_x", &EdgeSnapResult::snap_x),
      json_field("snap_y", &EdgeSnapResult::snap_y));
};

std::expected<EdgeSnapResult, std::string> check_edge_snap(AppContext& ctx, std::int32_t threshold,
                                                           PeekState& peek);

}  // namespace mirelo
